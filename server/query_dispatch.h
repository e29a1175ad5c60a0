// server/query_dispatch.h: the query-string entry, its action table, and the handlers of the
// browser pages (log-on, hub list). Each call runs on the HTTP thread of its connection.
#ifndef KSH_SERVER_QUERY_DISPATCH_H
#define KSH_SERVER_QUERY_DISPATCH_H

#include "foundation/status.h"

class WSQL_HttpServer;
class WSQL_Hub;

// GET entry: dispatches the "action" of the query string through the action table.
STC1_ WSQL_ParseRequest(WSQL_HttpServer* conn, WSQL_Hub* hub);
// POST entry: one SOAP request.
STC1_ WSQL_ParsePostRequest(WSQL_HttpServer* conn, WSQL_Hub* hub);
// Query-string data request ("start", "insert", "delete", "update", "events").
STC1_ WSQL_StartRequest(WSQL_HttpServer* conn, WSQL_Hub* hub);
// Log-on page: logs the query's userid and password on to the hub, then serves the page.
STC1_ WSQL_QMX_Login(WSQL_HttpServer* conn, WSQL_Hub* hub);
// Hub list pages: add one hub, remove numbered hubs. Both need a user who may change the hub.
STC1_ WSQL_AddHub(WSQL_HttpServer* conn, WSQL_Hub* hub);
STC1_ WSQL_DeleteHub(WSQL_HttpServer* conn, WSQL_Hub* hub);

// Logs user and password on to the hub's data server with a private path. 0 when accepted, else
// the log-on status (1 for a user id or password longer than 16 characters).
STC1_ WSQL_LogonUser(WSQL_Hub* hub, const char* user, const char* password);

#endif
