// server/service_description_reply.h: the service description answered on a hub's service URL
// with the query string "wsdl". Each call runs on the HTTP thread of its connection.
#ifndef KSH_SERVER_SERVICE_DESCRIPTION_REPLY_H
#define KSH_SERVER_SERVICE_DESCRIPTION_REPLY_H

#include <stddef.h>

#include "foundation/status.h"

class WSQL_HttpServer;
class WSQL_Hub;

// True when a GET's query string asks for the service description: "wsdl", in any case.
bool WSQL_IsDescriptionQuery(const char* query);

// The SOAP endpoint a client reached: scheme "://" host "/" service "/", where service is the
// first segment of path. A host that is not a name or address with an optional port (a client
// may send anything) becomes "localhost" with listenPort (when above 0); a first segment with
// characters a service name never has becomes fallbackService. Cut to size - 1 bytes.
void WSQL_ServiceAddress(const char* scheme, const char* host, const char* path,
                         const char* fallbackService, int listenPort, char* address, size_t size);

// Sends the description (text/xml, not cached) naming the endpoint this request reached.
// Always 0; without memory the reply is the "Request Failed" page.
STC1_ WSQL_ServeServiceDescription(WSQL_HttpServer* conn, WSQL_Hub* hub);

#endif
