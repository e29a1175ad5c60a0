// server/service_binding.h: one HTTP service per hub, each in a thread of its own, and the request
// callback that routes every request of a hub. Callable from any thread.
#ifndef KSH_SERVER_SERVICE_BINDING_H
#define KSH_SERVER_SERVICE_BINDING_H

#include "platform/kdh1.h"

#include "foundation/status.h"

class WSQL_Hub;
class WSQL_HttpServer;

// Starts one service thread per hub of gHubList. Always 0.
int WSQL_KDH_StartServers();
// Starts the service thread of one hub, keeping its identifier in the hub. 0 or the creation
// status.
int WSQL_StartHubThread(WSQL_Hub* hub);
// Thread function: serves one hub until its service is deleted. Returns null.
void* WSQL_KDH_StartServer(void* hub);
// Deletes the service of every hub that has one. The last delete's status, 0 when the last hub had
// no service, 2 for an empty list. Hubs whose service is still being created are stopped as soon
// as it exists.
int WSQL_KDH_StopServer();
// Cleanup of a hub thread: the hub no longer has a service.
void cleanupServer(WSQL_Hub* hub);
// Routes one request of hub's service: a POST to the SOAP entry, "?wsdl" to the service
// description, an action query to the query-string entry, anything else to the file server. The
// handler's status.
STC1_ WSQL_RouteRequest(WSQL_HttpServer* connection, WSQL_Hub* hub);
// The daemon's request callback for every hub.
KDH1_stc_t default_service(KDH1_request_struct* request);

// The service's published name for a hub ("HUB_qmx"), written into name (size bytes).
void WSQL_PublishedName(const WSQL_Hub* hub, char* name, size_t size);

#endif
