// soap/answers_at_once.h: tells the SOAP requests that may run on an I/O thread, where nothing
// may wait, from those that need a worker. Callable from any thread; reads the record only.
#ifndef KSH_SOAP_ANSWERS_AT_ONCE_H
#define KSH_SOAP_ANSWERS_AT_ONCE_H

#include "soap/request_record.h"

class WSQL_Hub;

// True for a parsed request that is answered without waiting on anything: a plain CT_Get
// (action start) of hub's own data, neither persisted nor continuing a persisted request, with
// no sub-request, whose log-on the data server answers at once (see
// DS_SQLRequest::logonAnswersAtOnce). Everything else may wait long: a forwarded call, a remote
// hub, rows awaited, the events action, a first log-on that hashes its password, a throttled one.
bool WSQL_AnswersAtOnce(WSQL_Hub* hub, const WSQL_Request_t* req, const char* action);

// False when no request to hub can be answered at once, whatever it asks (see
// DS_SQLRequest::hubAnswersAtOnce): such a request goes to a worker before its body is parsed.
bool WSQL_HubAnswersAtOnce(WSQL_Hub* hub);

#endif
