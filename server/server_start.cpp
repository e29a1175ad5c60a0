// server/server_start.cpp: kshstart and kshstop, the server's main thread, and the hub list.
// gHubList is guarded by hubListLock for every walk and change; the main thread joins hub threads
// without holding it, so request threads can still add hubs while it waits.
#include "server/server_start.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/ras1.h"
#include "request/hub.h"
#include "server/service_binding.h"
#include "server/startup_steps.h"

RAS1_DEFINE_UNIT(kshstrt);

WSQL_Anchor* gAnchor = nullptr;
LinkedList* gHubList = nullptr;

namespace {

BSS1_Lock hubListLock = {PTHREAD_MUTEX_INITIALIZER};
const char* fileDirectory = nullptr;

const unsigned kStopWaitSeconds = 120;

unsigned roundUp(unsigned value, unsigned multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// The stack of every server thread, in bytes: the platform minimum in KiB rounded to 128, or the
// configured value in KiB rounded to 64 when larger, times 4096.
unsigned computeStackSize() {
  long minimum = sysconf(_SC_THREAD_STACK_MIN);
  if (minimum <= 0) minimum = PTHREAD_STACK_MIN;
  unsigned kib = roundUp(static_cast<unsigned>(minimum), 1024) / 1024;
  if (kib == 0) kib = 1;
  unsigned size = roundUp(kib, 128);
  // A configured size counts only above the least one; 0 is never such a size.
  long configured = BSS1_GetEnvNumber("ZQM_THREADSTACKSIZE=KDC_TASK_STACK_SIZE=KDS_THREADSTACKSIZE",
                                      0, static_cast<long>(size) + 1, (1L << 20) - 1);
  if (configured != 0) size = roundUp(static_cast<unsigned>(configured), 64);
  return size * 4096;
}

// Joins every hub thread in list order, hubs appended meanwhile included; returns the count. The
// hubs are deleted once all have ended: until then a request of another hub may still hold one
// that searchHubList gave it.
int waitForHubs() {
  int ended = 0;
  LinkedList retired(static_cast<WSQL_Lock*>(nullptr), nullptr);
  for (;;) {
    WSQL_HubListLock();
    LinkedListIter iter(gHubList);
    WSQL_Hub* hub = static_cast<WSQL_Hub*>(iter.Next());
    WSQL_HubListUnlock();
    if (hub == nullptr) break;
    RAS1_TRACE(RAS1_DETAIL, "Waiting for hub %s %s termination.", hub->_alias, hub->_name);
    if (hub->_thread != 0) (void)pthread_join(hub->_thread, nullptr);  // 0: never started
    RAS1_TRACE(RAS1_DETAIL, "Hub %s %s terminated.", hub->_alias, hub->_name);
    WSQL_HubListLock();
    (void)gHubList->RemoveEntry(hub);
    WSQL_HubListUnlock();
    (void)retired.AppendEntry(hub);
    ++ended;
  }
  while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(retired.RemoveFirst())) delete hub;
  return ended;
}

void startServer(WSQL_Anchor* anchor) {
  (void)WSQL_GetFileDirectory();
  gAnchor = anchor;
  if (anchor != nullptr) {
    anchor->stackSize = computeStackSize();
    RAS1_TRACE(RAS1_FLOW, "ksh http listen stack size %dK", anchor->stackSize / 1024);
  }
  WSQL_InitializeServices();
  LinkedList* list = WSQL_build_hub_list(anchor);
  WSQL_HubListLock();
  gHubList = list;
  WSQL_HubListUnlock();
  if (list != nullptr) {
    WSQL_KDH_StartServers();
    int ended = waitForHubs();
    WSQL_HubListLock();
    delete gHubList;
    gHubList = nullptr;
    WSQL_HubListUnlock();
    if (ended > 0)
      RAS1_TRACE(RAS1_DETAIL, "%d hubs have been terminated.", ended);
    else
      RAS1_TRACE(RAS1_ERROR, "Error : No hubs on hub list");
  } else {
    RAS1_TRACE(RAS1_ERROR, "Error : No hub list");
  }
  RAS1_TRACE(RAS1_FLOW, "main thread is terminating");
  if (anchor != nullptr && (anchor->flags & WSQL_ANCHOR_STARTED))
    EventRecord_Post(&anchor->done, 1);
  else
    BSS1_Sleep(5);
}

void stopServer(WSQL_Anchor* anchor) {
  WSQL_TerminateRequests();
  (void)WSQL_KDH_StopServer();
  if (anchor != nullptr && (anchor->flags & WSQL_ANCHOR_STARTED)) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kStopWaitSeconds;
    int code = 0;
    int rc = kglvmtwf(&anchor->done, &code, &deadline);
    if (rc == ETIMEDOUT) rc = KSH_TIMED_OUT;
    errno = rc;
    RAS1_TRACE(RAS1_FLOW, "Wait Complete for Server main thread rc = %d", rc);
  }
}

// START mode: the hosting server's start call, then the validation setting.
bool startHosted(WSQL_Anchor* anchor) {
  if (HSV1_Start(anchor->hostData, &anchor->localServer, nullptr) != 0) return false;
  anchor->flags |= WSQL_ANCHOR_STARTED;
  if (HSV1_ConfigTest("VALIDATE", "YES") == 0)
    anchor->flags |= WSQL_ANCHOR_VALIDATE;
  else if (HSV1_ConfigTest("VALIDATE", "NO") == 0)
    anchor->flags &= ~WSQL_ANCHOR_VALIDATE;
  EventRecord_Init(&anchor->done);
  return true;
}

}  // namespace

void WSQL_HubListLock() {
  BSS1_GetLock(&hubListLock);
}
void WSQL_HubListUnlock() {
  BSS1_ReleaseLock(&hubListLock);
}

const char* WSQL_GetFileDirectory() {
  if (fileDirectory == nullptr) fileDirectory = BSS1_GetEnv("KSH_DIRECTORY", "HTML");
  return fileDirectory;
}

const char* WSQL_GetHubFileName() {
  return BSS1_GetEnv("KSH_HUB_FILE", "kshxhubs.xml");
}

int WSQL_StartThread(pthread_t* thread, void* (*function)(void*), void* argument) {
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc != 0) return rc;
  if (gAnchor != nullptr && gAnchor->stackSize != 0)
    (void)pthread_attr_setstacksize(&attributes, gAnchor->stackSize);  // default stack if refused
  rc = pthread_create(thread, &attributes, function, argument);
  pthread_attr_destroy(&attributes);
  return rc;
}

extern "C" int kshstart(WSQL_Anchor* anchor) {
  const char* parm = (anchor != nullptr && anchor->parmCount != 0) ? anchor->parm : nullptr;
  if (anchor == nullptr || parm == nullptr || WSQL_CaseCompare(parm, "test") == 0) {
    startServer(anchor);
  } else if (WSQL_CaseCompare(parm, "START") == 0) {
    if (startHosted(anchor)) startServer(anchor);
  } else {
    RAS1_TRACE(RAS1_ERROR, "*** Error *** Unsupported parm '%s'", parm);
  }
  return 0;
}

extern "C" int kshstop(WSQL_Anchor* anchor) {
  stopServer(anchor);
  if (anchor != nullptr && (anchor->flags & WSQL_ANCHOR_STARTED))
    EventRecord_Destroy(&anchor->done);
  return 0;
}

extern "C" WSQL_Hub* searchHubList(const char* alias) {
  if (alias == nullptr) return nullptr;
  WSQL_Hub* found = nullptr;
  WSQL_HubListLock();
  if (gHubList != nullptr) {
    LinkedListIter iter(gHubList);
    while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(iter.Next())) {
      RAS1_TRACE(RAS1_FLOW, "Search alias: \"%s\"", hub->_alias);
      if (WSQL_CaseCompare(hub->_alias, alias) == 0) {
        found = hub;
        break;
      }
    }
  }
  WSQL_HubListUnlock();
  return found;
}

extern "C" int WSQL_DescribeServiceHub(const char* service, char* alias, size_t aliasSize,
                                       char* name, size_t nameSize) {
  int rc = KSH_NOT_FOUND;
  WSQL_HubListLock();
  if (gHubList != nullptr && service != nullptr) {
    LinkedListIter iter(gHubList);
    while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(iter.Next())) {
      if (WSQL_CaseCompare(hub->_service, service) != 0) continue;
      (void)WSQL_CopyField(alias, aliasSize, hub->_alias);
      (void)WSQL_CopyField(name, nameSize, hub->_name);
      rc = 0;
      break;
    }
  }
  WSQL_HubListUnlock();
  return rc;
}
