// request/hub.h: the record of one hub the web service fronts: its names, how its data server is
// reached (server path, shared global path, validation level and flag) and who may use it (the
// Query and Update user lists). _lock guards the path fields (_serverPath, _qmxName, _validation,
// _hubFlags, _globalPathOpen, _globalPath, _nodeStatusSelect; _validation is also read without it);
// the names and access lists are set before the hub is shared and only read afterwards.
#ifndef KSH_REQUEST_HUB_H
#define KSH_REQUEST_HUB_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "foundation/linked_list.h"
#include "platform/bss1.h"
#include "platform/sql1.h"

class DS_SQLSelect;
class Node;
class SitTemplate;

enum : int {
  WSQL_VALIDATION_UNKNOWN = 0,
  WSQL_VALIDATION_OFF = 1,  // logons are not validated
  WSQL_VALIDATION_UNDETERMINED = 2,
  WSQL_VALIDATION_ON = 3,           // logons are validated
  WSQL_HUB_VALIDATION_FLAG = 0x10,  // _hubFlags: the hub accepts the logon settings
};

// verifyUser results.
enum : int { WSQL_USER_QUERY = 1, WSQL_USER_UPDATE = 2, WSQL_USER_REFUSED = 3 };

// The path texts of the hub's data server.
#define WSQL_LOCAL_SERVER_PATH "CT/DS:{SERVER=SRVR01 USER=KSH}"
#define WSQL_REMOTE_SERVER_PATH \
  "NCS:{SOCKET=%s} CT/DS:{SERVER=SRVR01 USER=KSH TERMPATH=INVOWNER OWNER=KSH}"

class WSQL_Hub {
 public:
  // name becomes "name[qualifier]" when a qualifier is given; service is lower-cased. Null texts
  // are taken as empty.
  WSQL_Hub(const char* name, const char* service, const char* alias, const char* qualifier);
  WSQL_Hub(const WSQL_Hub&) = delete;
  WSQL_Hub& operator=(const WSQL_Hub&) = delete;
  // Frees the global path, the texts, the access lists and the caches of the hub.
  virtual ~WSQL_Hub();

  // Records how the data server is reached: the local form when the server anchor's local server
  // record names serverName, otherwise the remote form over address. Returns the path's length.
  // The caller holds _lock when the hub is already shared.
  int setServerPath(const char* address, const char* serverName);
  // 2 (may change) when the hub has no access lists or user is on the Update list, 1 (may read)
  // when user is on the Query list, 3 (refused) otherwise, also for a null user with lists.
  int verifyUser(const char* user);
  // Reports a data-server status; a communication failure (150..199) drops the global path, the
  // server path and the validation level, so that the next logon rebuilds them. Takes _lock.
  // Always 0.
  int setGlobalPathStatus(int status);

  // The hub cache (request/hub_cache.h): every call takes the cache lock; the objects returned
  // stay owned by the hub, and their fields are read under that lock.
  // The cached node named name (loading *ALL_QMX on first use), else lookupNode(name).
  Node* lookupCachedNode(const char* name);
  // Reads a node or node list from TNODELST and caches it with its members; null on failure.
  Node* lookupNode(const char* name);
  // Refreshes the online state of the list's members at most every 120 seconds. 0 or a status.
  int refreshCachedNodeStatus(const char* nodeListName);
  // The templates of a situation (cached, also when it has none); null when none.
  LinkedList* getCachedTempsForSit(const char* situation);
  LinkedList* getTempsForSit(const char* situation);
  // Merges new templates into the template cache; the templates that have managed objects.
  LinkedList* getCachedTemplates(LinkedList* templates);
  // Reads a template's managed objects and their nodes; their number.
  uint16_t getMOsForTemp(SitTemplate* temp);

  char* _name;
  char* _service;
  char* _alias;
  int _serviceHandle;
  pthread_t _thread;
  char* _serverPath;
  char* _qmxName;
  // Written under _lock; read without it on every request, hence atomic.
  std::atomic<int> _validation;
  int _hubFlags;
  int _globalPathOpen;
  SQL1_Handle _globalPath;
  BSS1_Lock _lock;
  DS_SQLSelect* _nodeStatusSelect;
  LinkedList* _situations;  // of Situation*
  LinkedList* _templates;   // of SitTemplate*
  LinkedList* _nodes;       // of Node*
  // Of malloc'd char*; unlocked, never changed once the hub is loaded, searched only by Find.
  LinkedList* _queryUsers;
  LinkedList* _updateUsers;
  std::vector<char*> _retiredNames;  // earlier _qmxName texts, freed with the hub
};

// Deletes the cached nodes, templates and situations of a hub with their lists (and nulls the
// three fields). Defined by the hub cache.
void WSQL_DeleteHubCaches(WSQL_Hub* hub);

#endif
