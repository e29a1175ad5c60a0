// soap/method_defaults.h: completes a parsed request of a CT method that changes the hub's state
// (the status methods, CT_Activate/CT_Deactivate, CT_WTO, CT_Thresholds) with the table, columns,
// values, alert text, time stamps and sub-request SQL that the client leaves out. Runs on the
// request's thread; reads the catalog and the hub's node cache, which lock themselves.
#ifndef KSH_SOAP_METHOD_DEFAULTS_H
#define KSH_SOAP_METHOD_DEFAULTS_H

#include "foundation/status.h"
#include "soap/request_record.h"

class WSQL_HttpServer;
class WSQL_Hub;

enum : int { WSQL_METHOD_DEFAULTS_SIZE = 4096 };  // the buffer the SOAP start provides

// Completes req for the method value method (methods & WSQL_METHOD_VALUE_MASK). Every text it
// creates is stored in buffer (size bytes, zero-filled by the caller), which must live as long as
// req. Returns 0 (also for a method without defaults), 1 for an invalid alert attribute, 7 when
// the buffer or the record's arrays are full, 400 for an invalid CT_Thresholds element, a value
// the SQL or the threshold XML cannot carry, or 8 for a fault caught inside. The fault of every
// failure is recorded on conn. What was added before a failure stays in req.
STC1_ WSQL_SetupMethodDefaults(WSQL_HttpServer* conn, WSQL_Hub* hub, WSQL_Request_t* req,
                               char* buffer, int size, unsigned method);

#endif
