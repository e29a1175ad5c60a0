// request/access_gate.h: the one access check every request passes before it runs (SOAP, query
// string, meta sub-requests, executed and redirected requests, hub list pages). What a user may
// do follows from what the request does, not from the method it names: reading needs a user the
// hub knows; changing the hub, writing files and calling out need a user on its Update list (or a
// hub without lists). Reentrant; reads only the hub's lists, which are fixed after start.
#ifndef KSH_REQUEST_ACCESS_GATE_H
#define KSH_REQUEST_ACCESS_GATE_H

#include "foundation/status.h"
#include "soap/request_record.h"

class WSQL_HttpServer;
class WSQL_Hub;

enum WSQL_Effect {
  WSQL_EFFECT_READ = 0,         // selects of any form
  WSQL_EFFECT_CHANGE = 1,       // any insert, update or delete, however it is reached
  WSQL_EFFECT_WRITE_FILES = 2,  // export files, hub file edits
  WSQL_EFFECT_CALL_OUT = 3,     // redirect, mail, warehouse
};

// The effect of a data request about to run with action: the state-changing methods, the
// insert, update and delete actions and a read of a command table (which runs the command) change
// the hub; client SQL (CT_SQL, the "sql" element or pair) is what the data server's parser reads
// it as, and a text it cannot read counts as a change.
WSQL_Effect WSQL_RecordEffect(const WSQL_Request_t* req, const char* action);

// "read", "change the hub", "write files", "call out".
const char* WSQL_EffectName(WSQL_Effect effect);

// 0 when user (a field of at most 16 characters; null or empty for none) may have effect on hub.
// Otherwise one error trace, the client fault "Hub User Access List Validation Failed." on conn
// (when given), and KSH_REFUSED; nothing has run.
STC1_ WSQL_CheckAccess(WSQL_HttpServer* conn, WSQL_Hub* hub, const char* user, WSQL_Effect effect);

#endif
