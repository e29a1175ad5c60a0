// meta/meta_start.cpp: the start of a meta request from the SOAP start: the log-on of its user on
// a validating hub, the identity and nesting depth handed to the requests it runs on this
// thread, and the object for its method.
#include "meta/meta_start.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "meta/meta_request.h"
#include "meta/xslt.h"
#include "platform/bss1.h"
#include "platform/metrics.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "request/access_gate.h"
#include "request/audit_trail.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/request.h"
#include "server/http_server.h"
#include "soap/meta_hook.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshmtst);

const char WSQL_DepthAttribute[] = "kshDepth";
const char WSQL_BudgetAttribute[] = "kshBudget";

namespace {

struct MetaIdentity {
  bool set;
  char userid[WSQL_FIELD_WIDTH + 1];
  char password[WSQL_FIELD_WIDTH + 1];
};

thread_local MetaIdentity identity = {false, {0}, {0}};
// The user the access gate checks every step of the outermost meta request for: the logged-on
// user, or on a hub that does not validate log-ons the user id the message names.
thread_local char gateUser[WSQL_FIELD_WIDTH + 1] = {0};
thread_local int nestingDepth = 0;

// What the outermost request and all its sub-requests may still run on this thread. Once one
// refusal (depth, budget, the client gone, the server stopping) ended it, every later sub-request
// ends at once, without another fault or trace line.
struct SubRequestBudget {
  int limit;
  int used;
  bool ended;
};
thread_local SubRequestBudget budget = {0, 0, false};

int nestingLimit() {
  return static_cast<int>(BSS1_GetEnvNumber("KSH_EXECUTE_DEPTH", 8, 1, 1000));
}

int budgetLimit() {
  return static_cast<int>(BSS1_GetEnvNumber("KSH_EXECUTE_BUDGET", 256, 0, 1000000));
}

STC1_ endSubRequests(WSQL_HttpServer* conn, const char* text) {
  budget.ended = true;
  RAS1_TRACE(RAS1_ERROR, "%s", text);
  conn->setRequestError(true, text, nullptr, 0);
  return KSH_NOT_FOUND;
}

// Whether the request may go on at all: not once it ended, the server stops or its client left.
STC1_ mayGoOn(WSQL_HttpServer* conn) {
  if (budget.ended) return KSH_NOT_FOUND;
  if (WSQL_Request::stopRequested())
    return endSubRequests(conn, "Request ended: the server is stopping.");
  if (conn->clientGone()) return endSubRequests(conn, "Request ended: the client has gone.");
  return 0;
}

void resetOutermost() {
  memset(&identity, 0, sizeof identity);  // the password leaves memory with the request
  memset(gateUser, 0, sizeof gateUser);
  nestingDepth = 0;
  budget = SubRequestBudget{0, 0, false};
}

bool isMetaMethodName(const char* name) {
  static const char* const kNames[] = {"CT_Affinity", "CT_Email",    "CT_EMail",
                                       "CT_Export",   "CT_Redirect", "CT_Execute"};
  for (const char* candidate : kNames)
    if (strcmp(name, candidate) == 0) return true;
  return false;
}

// The method element's own child named name, or null.
KSH_DOMNode* methodChild(KSH_XML* document, const char* name) {
  KSH_DOMNode* method = nullptr;
  for (KSH_DOMNode* node = document->nodes.first; node != nullptr && method == nullptr;
       node = node->nextInDocument())
    if (isMetaMethodName(node->tagName)) method = node;
  if (method == nullptr) return nullptr;
  LinkedListIter walk(&method->children);
  for (void* entry; (entry = walk.Next()) != nullptr;) {
    KSH_DOMNode* child = static_cast<KSH_DOMNode*>(entry);
    if (strcmp(child->tagName, name) == 0) return child;
  }
  return nullptr;
}

// The value of the method element's own child named name, or null.
const char* methodChildValue(KSH_XML* document, const char* name) {
  KSH_DOMNode* child = methodChild(document, name);
  return child != nullptr ? child->value : nullptr;
}

std::string textOf(const char* value) {
  return value != nullptr ? value : "";
}

// What the audit trail says a meta request that writes or calls out is about, before the gate
// decides: the file an export names, the receiver of a mail, the endpoint of a redirect.
void describeForAudit(uint32_t methods, KSH_XML* document) {
  if (methods & WSQL_CT_EXPORT) {
    bool warehouse = methodChild(document, "warehouse") != nullptr;
    WSQL_AuditScope::describe(
        "CT_Export", warehouse ? "warehouse" : textOf(methodChildValue(document, "filename")), "");
  } else if (methods & WSQL_CT_EMAIL) {
    WSQL_AuditScope::describe("CT_Email", textOf(methodChildValue(document, "receiver")),
                              "server=" + textOf(methodChildValue(document, "server")) +
                                  " sender=" + textOf(methodChildValue(document, "sender")));
  } else if (methods & WSQL_CT_REDIRECT) {
    KSH_DOMNode* request = methodChild(document, "request");
    char* endpoint = nullptr;
    if (request != nullptr && request->getAttribute("endpoint", &endpoint) == 0 &&
        endpoint != nullptr)
      WSQL_AuditScope::describe("CT_Redirect", WSQL_WithoutUserInfo(endpoint), "");
  }
}

// On a validating hub the meta request's user must log on and may use the hub. 0 when the user
// may go on (identity set), else the refusal is recorded and 400 returned.
STC1_ logOnMetaUser(WSQL_HttpServer* conn, WSQL_Hub* hub, KSH_XML* document, WSQL_Request_t* req) {
  const char* user = methodChildValue(document, "userid");
  const char* password = methodChildValue(document, "password");
  if (user == nullptr || password == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "Must specify a Userid or Password for QMX validation.");
    conn->setRequestError(true, "Missing Userid or Password for QMX validation.", nullptr, 0);
    return 400;
  }
  DS_SQLRequest probe(hub, nullptr);
  int rc = probe.setLogon(user, password, req->client);
  if (rc == 0) rc = probe.login(DS_LOGIN_VALIDATE);
  if (rc != 0) {
    RAS1_TRACE(RAS1_ERROR, "Log-on of meta request user \"%s\" refused, status %d", user, rc);
    conn->setRequestError(true, "Invalid user ID or password.", nullptr, 0);
    return 400;
  }
  identity.set = true;
  WSQL_CopyField(identity.userid, sizeof identity.userid, user);
  WSQL_CopyField(identity.password, sizeof identity.password, password);
  return 0;
}

// A number a forwarding server recorded on the envelope, bounded to 0..limit; fallback without.
int incomingNumber(KSH_XML* document, const char* attribute, int limit, int fallback) {
  char* value = nullptr;
  if (document->root == nullptr || document->root->getAttribute(attribute, &value) != 0 ||
      value == nullptr)
    return fallback;
  int number = atoi(value);
  return number < 0 ? 0 : (number > limit ? limit : number);
}

bool hasElement(KSH_XML* document, const char* name) {
  return document->getElementValue(name, nullptr, nullptr, nullptr, KSH_AnyParent()) == 0;
}

// What the meta request itself does; the requests it runs are checked each on its own.
WSQL_Effect metaEffect(uint32_t methods, KSH_XML* document) {
  if (methods & WSQL_CT_AFFINITY) return WSQL_EFFECT_READ;
  if (methods & WSQL_CT_EMAIL) return WSQL_EFFECT_CALL_OUT;
  if (methods & WSQL_CT_EXPORT)
    return hasElement(document, "warehouse") ? WSQL_EFFECT_CALL_OUT : WSQL_EFFECT_WRITE_FILES;
  if (methods & WSQL_CT_REDIRECT) return WSQL_EFFECT_CALL_OUT;
  return WSQL_EFFECT_READ;  // CT_Execute: the file's request passes the gate when it runs
}

WSQL_MetaRequest* requestFor(uint32_t methods, WSQL_Hub* hub, WSQL_HttpServer* conn,
                             KSH_XML* document) {
  if (methods & WSQL_CT_AFFINITY) return new WSQL_AffinityRequest(hub, conn, document);
  if (methods & WSQL_CT_EMAIL) return new WSQL_EMailRequest(hub, conn, document);
  if (methods & WSQL_CT_EXPORT) return new WSQL_ExportRequest(hub, conn, document);
  if (methods & WSQL_CT_REDIRECT) return new WSQL_RouteRequest(hub, conn, document);
  if (methods & WSQL_CT_EXECUTE) return new WSQL_ExecuteRequest(hub, conn, document);
  return nullptr;
}

}  // namespace

STC1_ WSQL_StartMetaRequest(WSQL_HttpServer* conn, WSQL_Hub* hub, KSH_XML* document,
                            WSQL_Request_t* req) {
  bool outermost = !identity.set && nestingDepth == 0;
  if (outermost) {
    if (hub->_validation == WSQL_VALIDATION_ON && logOnMetaUser(conn, hub, document, req) != 0)
      return 0;
    nestingDepth = incomingNumber(document, WSQL_DepthAttribute, nestingLimit(), 0);
    int limit = budgetLimit();
    budget =
        SubRequestBudget{incomingNumber(document, WSQL_BudgetAttribute, limit, limit), 0, false};
    const char* user = identity.set ? identity.userid : methodChildValue(document, "userid");
    WSQL_CopyField(gateUser, sizeof gateUser, user != nullptr ? user : "");
  }
  STC1_ status = 0;
  describeForAudit(req->methods, document);
  if (WSQL_CheckAccess(conn, hub, gateUser, metaEffect(req->methods, document)) == 0) {
    status = PFM1_Guard(&RAS1__unit, __LINE__, "Abend detected running meta request", KSH_FAULT,
                        [&]() -> STC1_ {
                          WSQL_MetaRequest* request = requestFor(req->methods, hub, conn, document);
                          if (request == nullptr) return KSH_REFUSED;
                          STC1_ rc = request->processRequest();
                          delete request;
                          return rc;
                        });
  }
  if (outermost) resetOutermost();
  return status;
}

void WSQL_ApplyMetaIdentity(WSQL_Request_t* req) {
  if (!identity.set) return;
  memcpy(req->userid, identity.userid, sizeof req->userid);
  memcpy(req->password, identity.password, sizeof req->password);
  req->elements |= WSQL_EL_USERID | WSQL_EL_PASSWORD;
}

STC1_ WSQL_EnterMetaNesting(WSQL_HttpServer* conn) {
  STC1_ rc = mayGoOn(conn);
  if (rc != 0) return rc;
  int limit = nestingLimit();
  if (nestingDepth >= limit) {
    char text[96];
    snprintf(text, sizeof text, "Request nesting deeper than %d levels refused.", limit);
    return endSubRequests(conn, text);
  }
  ++nestingDepth;
  MTR_Add(MTR_SUBREQUESTS, 1);
  return 0;
}

STC1_ WSQL_ChargeSubRequest(WSQL_HttpServer* conn) {
  STC1_ rc = mayGoOn(conn);
  if (rc != 0) return rc;
  if (budget.used >= budget.limit) {
    char text[96];
    snprintf(text, sizeof text, "Request refused: more than %d sub-requests.", budget.limit);
    return endSubRequests(conn, text);
  }
  ++budget.used;
  MTR_Add(MTR_SUBREQUESTS, 1);
  return 0;
}

int WSQL_HandOverBudget() {
  // Half of what is left goes with a forwarded envelope and is spent here, so that requests
  // bouncing between servers share one bound instead of each starting afresh.
  int share = (budget.limit - budget.used) / 2;
  if (share < 0) share = 0;
  budget.used += share;
  return share;
}

bool WSQL_SubRequestsEnded() {
  return budget.ended;
}

void WSQL_LeaveMetaNesting() {
  if (nestingDepth > 0) --nestingDepth;
}

int WSQL_MetaNestingDepth() {
  return nestingDepth;
}

const char* WSQL_MetaGateUser() {
  return gateUser;
}

namespace {

void initializeMetaRequests() {
  (void)WSQL_XSLT::initOnce();
  // A missing metafile is written again with every warehouse export.
  (void)WSQL_ExportRequest::initOnce();
}

const WSQL_MetaEntries kMetaEntries = {WSQL_StartMetaRequest, WSQL_ApplyMetaIdentity,
                                       initializeMetaRequests};

// The meta requests hand the SOAP start their entries as the library loads.
struct RegisterMetaEntries {
  RegisterMetaEntries() { WSQL_RegisterMetaEntries(&kMetaEntries); }
} registerMetaEntries;

}  // namespace
