// meta/meta_start.h: the door from the SOAP start to the meta requests, and the identity and
// nesting state a meta request hands to the requests it runs on the same thread.
#ifndef KSH_META_META_START_H
#define KSH_META_META_START_H

#include "foundation/status.h"
#include "soap/request_record.h"

class KSH_XML;
class WSQL_HttpServer;
class WSQL_Hub;

// Runs the meta request of req's method (CT_Affinity, CT_Email, CT_Export, CT_Redirect,
// CT_Execute, tested in that order) on document: on a hub that validates logons, the message's
// "userid" and "password" must log on first (client fault otherwise), and every request it runs
// on this thread runs as that user. Returns the meta request's status; 0 when a check refused it
// (the fault is recorded on conn).
STC1_ WSQL_StartMetaRequest(WSQL_HttpServer* conn, WSQL_Hub* hub, KSH_XML* document,
                            WSQL_Request_t* req);

// Called by the SOAP start after the parse: inside a meta request, gives req the meta request's
// user id and password (as if the client had sent them). Nothing outside a meta request.
void WSQL_ApplyMetaIdentity(WSQL_Request_t* req);

// Nesting of execute files and redirects on this thread and across forwarded envelopes.
// Enter: 0, or 5 when KSH_EXECUTE_DEPTH (default 8) would be passed, the server stops or the
// client has gone. The first such refusal ends the whole request: it records one client fault
// and writes one trace line, and every later Enter or Charge of the request returns 5 at once.
// An Enter that succeeds and a Charge that succeeds each count one sub-request in the metrics.
STC1_ WSQL_EnterMetaNesting(WSQL_HttpServer* conn);
void WSQL_LeaveMetaNesting();
// The current nesting depth on this thread.
int WSQL_MetaNestingDepth();
// Counts one sub-request (a "request" element run by a meta request) against the budget the
// outermost request and all its sub-requests share (KSH_EXECUTE_BUDGET, default 256). 0, or 5 as
// for Enter when the budget is spent, the server stops or the client has gone.
STC1_ WSQL_ChargeSubRequest(WSQL_HttpServer* conn);
// The budget a forwarded envelope carries to the next server (taken from this request's own).
int WSQL_HandOverBudget();
// True once a refusal ended the current request's sub-requests.
bool WSQL_SubRequestsEnded();

// The user the access gate checks the current meta request's own steps for ("" when none).
const char* WSQL_MetaGateUser();

// The attributes of a forwarded envelope that carry the nesting depth and the sub-request budget
// to the next server.
extern const char WSQL_DepthAttribute[];
extern const char WSQL_BudgetAttribute[];

#endif
