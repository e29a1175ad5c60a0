// server/server_start.h: the server anchor, the hub list and the entries that start and stop the
// web-services server. gHubList is shared by every thread: walk or change it only under
// WSQL_HubListLock / WSQL_HubListUnlock.
#ifndef KSH_SERVER_SERVER_START_H
#define KSH_SERVER_SERVER_START_H

#include <stddef.h>
#include <stdio.h>

#include "foundation/event_wait.h"
#include "foundation/linked_list.h"
#include "platform/hsv1.h"

class WSQL_Hub;

enum : int {
  WSQL_ANCHOR_STARTED = 0x10000000,       // started with START; the completion event is initialised
  WSQL_ANCHOR_VALIDATE = 0x8000000,       // user validation is on (VALIDATE is YES)
  WSQL_ANCHOR_LOCAL_IN_FILE = 0x2000000,  // the hub file holds the entry of the local service
};

enum : unsigned { WSQL_ANCHOR_PARM_SIZE = 48 };

// The server anchor: the host allocates it and fills flags, parmCount and parm; the server fills
// the rest.
struct WSQL_Anchor {
  int flags;
  int parmCount;                     // 0 = no parameter
  char parm[WSQL_ANCHOR_PARM_SIZE];  // the first parameter ("START", "test")
  char hostData[8];                  // filled by the hosting server's start call
  HSV1_LocalServer* localServer;     // filled by the hosting server's start call
  EventRecord done;                  // posted by the main thread when every hub has ended
  unsigned int stackSize;            // stack size in bytes of every thread the server starts
};

// The anchor of the running server; null before start.
extern WSQL_Anchor* gAnchor;
// The hubs the server fronts, in file order, then the local hub, then hubs added at run time. The
// list does not own the hubs.
extern LinkedList* gHubList;

void WSQL_HubListLock();
void WSQL_HubListUnlock();

extern "C" {
// Starts the server and blocks until every hub thread has ended. Always 0.
int kshstart(WSQL_Anchor* anchor);
// Stops the server started with anchor, from another thread. Always 0.
int kshstop(WSQL_Anchor* anchor);
// Looks the hub up by alias, ignoring case. Returns the hub, or null when none matches.
// Walks gHubList under its lock; callable from any request thread.
WSQL_Hub* searchHubList(const char* alias);
}

// The file directory every server file is relative to (KSH_DIRECTORY, default "HTML").
const char* WSQL_GetFileDirectory();
// The hub file's name in the file directory (KSH_HUB_FILE, default "kshxhubs.xml").
const char* WSQL_GetHubFileName();

// Starts a new hub and records it in the hub file. 0, the thread creation status, or the status of
// the rewrite (non-zero = the file is unchanged or only the backup holds the old content).
int WSQL_Add_New_Hub(const char* name, const char* service, const char* alias,
                     const char* qualifier);
// Records a hub in the hub file, before the root's end tag, without starting it. 0, 8 when the
// files cannot be opened or written, 5 when the file has no root end tag (it is written back as
// is), or the rename status.
int WSQL_Record_New_Hub(const char* name, const char* service, const char* alias);
// Removes the HUB entries numbered in list ("#2#5", ascending) from the hub file. 0 when saved,
// -1 when the files cannot be opened, else the rename status.
int WSQL_Remove_Hubs(const char* list);
// The same for the hub list page, checked under the rewrite lock first: every numbered entry must
// exist and must not be the local hub, and when nameCount > 0 the i-th number must name the entry
// whose QMX_Name is names[i] (a page showing an older file must not remove another hub). 0 when
// removed (removed: their names, ","-separated); 1 with the reason in why (the file untouched);
// else the status of WSQL_Remove_Hubs.
int WSQL_Remove_Checked_Hubs(const char* list, const char* const* names, int nameCount, char* why,
                             size_t whySize, char* removed, size_t removedSize);

// Builds the hub list from the hub file, plus the local or the default hub. Null when none.
LinkedList* WSQL_build_hub_list(WSQL_Anchor* anchor);
// Reads the hub entries of an open hub file. Null on a parse failure or without HUB elements.
LinkedList* WSQL_process_hub_file(WSQL_Anchor* anchor, FILE* file);
// Opens name in directory (null = the file directory); mode "read" reads, anything else writes.
FILE* WSQL_open_file(const char* name, const char* directory, const char* mode);
// Replaces file by newFile, keeping the old content as backup. The last rename's status.
int WSQL_Backup_and_Save(const char* file, const char* backup, const char* newFile);

// Creates a thread running function(argument) with the anchor's stack size (when there is an
// anchor). 0 or the creation status.
int WSQL_StartThread(pthread_t* thread, void* (*function)(void*), void* argument);

extern "C" {
// Host helper: the alias and name of the hub whose HTTP service is service (ignoring case), each
// copied with its size bound. 0, or 5 when no hub has that service.
int WSQL_DescribeServiceHub(const char* service, char* alias, size_t aliasSize, char* name,
                            size_t nameSize);
}

#endif
