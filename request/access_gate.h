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
  WSQL_EFFECT_READ_AUDIT = 4,   // reads the audit trail (O4SRV.TAUDIT, object Audit_Log)
};

// True for the effects that change something (the hub, files, the world outside): those the
// audit trail records.
inline bool WSQL_EffectChanges(WSQL_Effect effect) {
  return effect == WSQL_EFFECT_CHANGE || effect == WSQL_EFFECT_WRITE_FILES ||
         effect == WSQL_EFFECT_CALL_OUT;
}

// The effect of a data request about to run with action: the state-changing methods, the
// insert, update and delete actions and a read of a command table (which runs the command) change
// the hub; client SQL (CT_SQL, the "sql" element or pair) is what the data server's parser reads
// it as, and a text it cannot read counts as a change.
// A read of the audit trail (its table or object named, or its table named in the SQL) needs the
// Update list as a change does: who changed what is for those who may change.
WSQL_Effect WSQL_RecordEffect(const WSQL_Request_t* req, const char* action);

// "read", "change the hub", "write files", "call out", "read the audit trail".
const char* WSQL_EffectName(WSQL_Effect effect);

// 0 when user (a field of at most 16 characters; null or empty for none) may have effect on hub.
// The decision is told to the audit scope open on the calling thread (audit_trail.h), so that
// every change let through or refused here is on the hub's audit trail. Otherwise one error trace,
// the client fault "Hub User Access List Validation Failed." on conn (when given), and KSH_REFUSED;
// nothing has run.
STC1_ WSQL_CheckAccess(WSQL_HttpServer* conn, WSQL_Hub* hub, const char* user, WSQL_Effect effect);

#endif
