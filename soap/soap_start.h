// soap/soap_start.h: the SOAP request start shared by the POST entry and the execute meta request,
// and the CT_Get setup it calls. Each runs on the HTTP thread of its connection.
#ifndef KSH_SOAP_SOAP_START_H
#define KSH_SOAP_SOAP_START_H

#include "foundation/status.h"
#include "soap/request_record.h"

class WSQL_HttpServer;
class WSQL_Hub;

// Runs one SOAP request. req must be zero-filled and *action null on entry; both are filled by
// the parse. Returns the status of the request that ran (0 when a check refused it: the refusal
// is the fault recorded on conn).
STC1_ WSQL_StartSoapRequest(WSQL_HttpServer* conn, WSQL_Hub* hub, char* body, unsigned long* length,
                            WSQL_Request_t* req, const char** action);

#endif
