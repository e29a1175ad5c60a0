// request/audit_trail.h: what a hub's audit trail records of each request that asks to change
// the hub, write files or call out. An entry point opens a scope for its request; the access gate
// (access_gate.h), which every request passes, tells the scope open on its thread what it decided.
// A change the gate lets through writes its audit row with the change itself, in the data
// server's transaction; what leaves no hub row (a refusal, a file, a mail, a redirect, a request
// that failed before it changed anything) gets its row when the scope ends. One row a scope.
// A scope belongs to the thread that opened it; scopes nest (a meta request's sub-requests).
#ifndef KSH_REQUEST_AUDIT_TRAIL_H
#define KSH_REQUEST_AUDIT_TRAIL_H

#include <string>

#include "foundation/status.h"
#include "platform/sql1.h"
#include "request/access_gate.h"
#include "soap/request_record.h"

class WSQL_HttpServer;
class WSQL_Hub;

class WSQL_AuditScope {
 public:
  // For a data or method request: its method, target and detail are read from req (and the
  // action *action, when given) each time the gate decides, as the record stands then.
  // conn: where the request came from (its peer is the row's client); may be null.
  WSQL_AuditScope(WSQL_HttpServer* conn, const WSQL_Request_t* req, const char* const* action);
  // For a request described in words (hub list edits).
  WSQL_AuditScope(WSQL_HttpServer* conn, const char* method, std::string target,
                  std::string detail);
  // Ends the scope as finish() would with the status the request left (0 when none was given).
  ~WSQL_AuditScope();
  WSQL_AuditScope(const WSQL_AuditScope&) = delete;
  WSQL_AuditScope& operator=(const WSQL_AuditScope&) = delete;

  // The request ended with status. Writes the scope's row unless a change already did: its
  // result is KSH_REFUSED when the gate refused, else status, else the fault the reply carries
  // (KSH_MESSAGE_ERROR for a client fault, KSH_FAULT for a server fault), else 0.
  void finish(STC1_ status);

  // The gate's decision for user on hub (see WSQL_CheckAccess), told to the innermost open scope.
  static void gateDecided(WSQL_Hub* hub, const char* user, WSQL_Effect effect, bool allowed);
  // What the request does in the end, when it is more precise than what the scope was opened
  // with (the file an export writes, the endpoint of a redirect): told to the innermost scope.
  static void describe(const char* method, const std::string& target, const std::string& detail);

 private:
  void decided(WSQL_Hub* hub, const char* user, WSQL_Effect effect, bool allowed);
  void fillFromRequest();
  void pointRecord();
  int result(STC1_ status) const;

  WSQL_HttpServer* _conn;
  const WSQL_Request_t* _req;
  const char* const* _action;
  WSQL_AuditScope* _outer;
  SQL1_Audit* _previousRecord = nullptr;
  bool _installed = false, _finished = false, _refused = false;
  bool _changes = false;  // the gate was asked for a change, file write or call-out
  WSQL_Hub* _hub = nullptr;
  std::string _user, _client, _method, _target, _detail;
  bool _described = false;  // describe() set method, target and detail
  SQL1_Audit _record{};
};

// address without the "user:password@" a URL may carry: what the audit trail names a peer by.
std::string WSQL_WithoutUserInfo(const char* address);

#endif
