// soap/get_setup.h: completes and checks a CT_Get request against the catalog before it runs.
// Runs on the request's thread; the catalog is only read.
#ifndef KSH_SOAP_GET_SETUP_H
#define KSH_SOAP_GET_SETUP_H

#include "foundation/status.h"
#include "soap/request_record.h"

class WSQL_HttpServer;

// Gives a CT_Get without a target every managed system (parm NODELIST=*ALL and the all-systems
// option), then, when the request names columns or filters, refuses a table, object, column,
// attribute or filter the catalog does not know. Attribute names of columns and filters are
// converted to their column-name form in place. Records its own fault on conn. Returns 0, 7 (no
// room for the default parm), 400 (something not found) or 8 (fault caught).
STC1_ WSQL_SetupGetMethod(WSQL_HttpServer* conn, WSQL_Request_t* req);

#endif
