// server/service_binding.cpp: the hub service threads and the request callback. serviceLock orders
// the creation of a service against the stop, so a stop that arrives while a hub thread is still
// creating its service cannot leave that service listening.
#include "server/service_binding.h"

#include <pthread.h>
#include <string.h>

#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/cnt1.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "request/hub.h"
#include "server/file_server.h"
#include "server/kdh_server.h"
#include "server/query_dispatch.h"
#include "server/server_start.h"
#include "server/service_description_reply.h"

RAS1_DEFINE_UNIT(kshssrv);

namespace {

BSS1_Lock serviceLock = {PTHREAD_MUTEX_INITIALIZER};
bool stopRequested = false;  // guarded by serviceLock

const size_t kNameSize = 256;
const size_t kMaxNameRoom = 253;

// Creates the hub's service unless the server is stopping. The daemon status.
KDH1_stc_t createService(WSQL_Hub* hub) {
  BSS1_GetLock(&serviceLock);
  KDH1_stc_t rc = stopRequested
                      ? KDH1_BAD_STATE
                      : KDH1_New(&hub->_serviceHandle, hub->_service, default_service, hub, 0, 0);
  BSS1_ReleaseLock(&serviceLock);
  return rc;
}

KDH1_stc_t serveHub(WSQL_Hub* hub) {
  KDH1_stc_t rc = createService(hub);
  if (rc != 0) return rc;
  // default_service keeps to KDH1_MustNotWait: a quick SOAP request is answered on the I/O thread.
  (void)KDH1_TryOnIoThread(hub->_serviceHandle);
  char name[kNameSize];
  WSQL_PublishedName(hub, name, sizeof name);
  const char* title = BSS1_GetEnv("KSH_SERVICETITLE", "Norvane Varenta Monitoring Web Services");
  if (strcmp(title, "*") == 0) title = nullptr;
  (void)KDH1_PublishService(hub->_serviceHandle, 0, 0, title, 0, name, 0);
  RAS1_TRACE(RAS1_FLOW, "Listening for requests for %s", hub->_alias);
  return KDH1_Listen(hub->_serviceHandle, 0);
}

void cleanupHubThread(void* hub) {
  cleanupServer(static_cast<WSQL_Hub*>(hub));
}

}  // namespace

STC1_ WSQL_RouteRequest(WSQL_HttpServer* connection, WSQL_Hub* hub) {
  const char* method = connection->getRequestMethod();
  if (strcmp(method, "POST") == 0) return WSQL_ParsePostRequest(connection, hub);
  // Only a SOAP request can be told quick before it runs (once parsed); the others may wait.
  if (connection->mustNotWait()) return KSH_ON_WORKER;
  if ((strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0) &&
      WSQL_IsDescriptionQuery(connection->getQueryString()))
    return WSQL_ServeServiceDescription(connection, hub);
  if (strncmp(connection->getQueryString(), "action", 6) == 0)
    return WSQL_ParseRequest(connection, hub);
  return WSQL_FileServer::serveFile(connection, hub);
}

void WSQL_PublishedName(const WSQL_Hub* hub, char* name, size_t size) {
  const char* id = BSS1_GetEnv("KSH_SERVICEID", "qmx");
  const char* point = BSS1_GetEnv("KSH_SERVICEPOINT", hub->_qmxName);
  size_t idLength = strlen(id);
  size_t room = idLength < kMaxNameRoom ? kMaxNameRoom - idLength : 0;
  char pointBuffer[kNameSize] = "";
  if (point != nullptr && strlen(point) < room) {
    (void)WSQL_CopyField(pointBuffer, sizeof pointBuffer, point);
  } else if (room > 0 && BSS1_Info(BSS1_INFO_SERVICE_POINT, pointBuffer, room) == 0) {
    pointBuffer[0] = '\0';
  }
  char* underscore = strrchr(pointBuffer, '_');
  if (underscore != nullptr && strcmp(underscore + 1, "ms") == 0) *underscore = '\0';
  snprintf(name, size, "%s%s%s", pointBuffer, pointBuffer[0] != '\0' ? "_" : "", id);
}

void cleanupServer(WSQL_Hub* hub) {
  hub->_serviceHandle = 0;
}

void* WSQL_KDH_StartServer(void* argument) {
  WSQL_Hub* hub = static_cast<WSQL_Hub*>(argument);
  kglercm();
  KDH1_stc_t rc = 0;
  pthread_cleanup_push(cleanupHubThread, hub);
  rc = PFM1_Guard(&RAS1__unit, __LINE__, "hub service", KSH_FAULT, [&] { return serveHub(hub); });
  if (gAnchor != nullptr)
    RAS1_TRACE(RAS1_DETAIL, "anchor = %p anchor->parm[0] = %s", static_cast<void*>(gAnchor),
               gAnchor->parm);
  // A clean stop is no error: only a thread that ends on a failure reaches the error level.
  RAS1_TRACE(rc != 0 ? RAS1_ERROR : RAS1_FLOW, "Thread for hub %s is exiting with status %x",
             hub->_alias, rc);
  kglerdm();
  pthread_cleanup_pop(1);
  return nullptr;
}

int WSQL_StartHubThread(WSQL_Hub* hub) {
  return WSQL_StartThread(&hub->_thread, WSQL_KDH_StartServer, hub);
}

int WSQL_KDH_StartServers() {
  WSQL_HubListLock();
  if (gHubList != nullptr) {
    LinkedListIter iter(gHubList);
    while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(iter.Next())) {
      int rc = WSQL_StartHubThread(hub);
      if (rc != 0) RAS1_TRACE(RAS1_ERROR, "Error: can't start new hub thread; rc(%d)", rc);
    }
  }
  WSQL_HubListUnlock();
  return 0;
}

int WSQL_KDH_StopServer() {
  BSS1_GetLock(&serviceLock);
  stopRequested = true;
  BSS1_ReleaseLock(&serviceLock);
  LinkedList* list = nullptr;
  WSQL_Hub* current = nullptr;
  STC1_ rc = PFM1_Guard(&RAS1__unit, __LINE__, "stop server", KSH_FAULT, [&]() -> STC1_ {
    WSQL_HubListLock();
    list = gHubList;
    STC1_ last = KSH_NO_ELEMENT;
    if (list != nullptr) {
      LinkedListIter iter(list);
      while ((current = static_cast<WSQL_Hub*>(iter.Next())) != nullptr)
        last = current->_serviceHandle != 0 ? KDH1_Delete(current->_serviceHandle) : 0;
    }
    WSQL_HubListUnlock();
    return last;
  });
  if (rc == KSH_FAULT)
    RAS1_TRACE(RAS1_ERROR, "Stop Server fault. list = %p hub = %p", static_cast<void*>(list),
               static_cast<void*>(current));
  return static_cast<int>(rc);
}

KDH1_stc_t default_service(KDH1_request_struct* request) {
  WSQL_Hub* hub = static_cast<WSQL_Hub*>(request->userData);
  kglercm();
  const char* pathInfo = "";
  bool dispatching = false;
  STC1_ rc = PFM1_Guard(&RAS1__unit, __LINE__, "request", KSH_FAULT, [&]() -> STC1_ {
    RAS1_TRACE(RAS1_FLOW, "Processing request for %s", hub->_alias);
    WSQL_KDHServer connection(request);
    pathInfo = connection.getPathInfo();
    dispatching = true;
    STC1_ status = WSQL_RouteRequest(&connection, hub);
    dispatching = false;
    unsigned fault = (connection.faultFlags & WSQL_CLIENT_FAULT)   ? KDH1_FAULT_CLIENT
                     : (connection.faultFlags & WSQL_SERVER_FAULT) ? KDH1_FAULT_SERVER
                                                                   : KDH1_FAULT_NONE;
    (void)KDH1_SetMetricLabels(request, connection.methodLabel, fault);
    return status;
  });
  if (rc == KSH_FAULT && dispatching)
    RAS1_TRACE(RAS1_ERROR, "System Error Request %s for %s", pathInfo, hub->_alias);
  kglerdm();
  return rc == KSH_ON_WORKER && KDH1_MustNotWait(request) ? KDH1_RUN_ON_WORKER : rc;
}
