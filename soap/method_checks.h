// soap/method_checks.h: the checks a SOAP request of a state-changing CT method must pass before it
// runs, followed by the method's defaults. Called by the SOAP start once the method is known and
// the credentials are checked. Request thread only.
#ifndef KSH_SOAP_METHOD_CHECKS_H
#define KSH_SOAP_METHOD_CHECKS_H

#include "foundation/status.h"
#include "soap/request_record.h"

class WSQL_HttpServer;
class WSQL_Hub;

// For the method value of req: CT_Alert, CT_Acknowledge, CT_Reset, CT_Resurface, CT_Activate,
// CT_Deactivate, CT_WTO and CT_Thresholds are checked (the first failure records its client fault
// and gives 400), their user must be allowed to change the hub (the hub's Update list, or no lists;
// otherwise "Hub User Access List Validation Failed.", 400), and then WSQL_SetupMethodDefaults
// completes req into buffer (size bytes, zero-filled; it must live as long as req), whose result
// is returned. Every other method value (CT_Get among them: the caller runs its own setup) returns
// 0 and leaves req unchanged.
// True for the eight methods above, which WSQL_CheckSoapMethod checks and completes.
bool WSQL_HasMethodDefaults(uint32_t method);

STC1_ WSQL_CheckSoapMethod(WSQL_HttpServer* conn, WSQL_Hub* hub, WSQL_Request_t* req, char* buffer,
                           int size);

#endif
