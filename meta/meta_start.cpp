// meta/meta_start.cpp: the start of a meta request from the SOAP start: the log-on of its user on
// a validating hub, the identity and nesting depth handed to the requests it runs on this
// thread, and the object for its method.
#include "meta/meta_start.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "meta/meta_request.h"
#include "platform/bss1.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "request/access_gate.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "server/http_server.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshmtst);

const char WSQL_DepthAttribute[] = "kshDepth";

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

int nestingLimit() {
  const char* text = BSS1_GetEnv("KSH_EXECUTE_DEPTH", nullptr);
  if (text == nullptr || *text == '\0') return 8;
  int value = atoi(text);
  return value >= 1 && value <= 1000 ? value : 8;
}

bool isMetaMethodName(const char* name) {
  static const char* const kNames[] = {"CT_Affinity", "CT_Email", "CT_EMail", "CT_Export",
                                       "CT_Redirect", "CT_Execute"};
  for (const char* candidate : kNames)
    if (strcmp(name, candidate) == 0) return true;
  return false;
}

// The value of the method element's own child named name, or null.
const char* methodChildValue(KSH_XML* document, const char* name) {
  KSH_DOMNode* method = nullptr;
  for (KSH_DOMNode* node = document->nodes.first; node != nullptr && method == nullptr;
       node = node->nextInDocument())
    if (isMetaMethodName(node->tagName)) method = node;
  if (method == nullptr) return nullptr;
  LinkedListIter walk(&method->children);
  for (void* entry; (entry = walk.Next()) != nullptr;) {
    KSH_DOMNode* child = static_cast<KSH_DOMNode*>(entry);
    if (strcmp(child->tagName, name) == 0) return child->value;
  }
  return nullptr;
}

// On a validating hub the meta request's user must log on and may use the hub. 0 when the user
// may go on (identity set), else the refusal is recorded and 400 returned.
STC1_ logOnMetaUser(WSQL_HttpServer* conn, WSQL_Hub* hub, KSH_XML* document,
                    WSQL_Request_t* req) {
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

// The depth a forwarding server recorded on the envelope, bounded to the limit.
int incomingDepth(KSH_XML* document) {
  char* value = nullptr;
  if (document->root == nullptr || document->root->getAttribute(WSQL_DepthAttribute, &value) != 0 ||
      value == nullptr)
    return 0;
  int depth = atoi(value);
  int limit = nestingLimit();
  return depth < 0 ? 0 : (depth > limit ? limit : depth);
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
    nestingDepth = incomingDepth(document);
    const char* user = identity.set ? identity.userid : methodChildValue(document, "userid");
    WSQL_CopyField(gateUser, sizeof gateUser, user != nullptr ? user : "");
  }
  STC1_ status = 0;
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
  if (outermost) {
    memset(&identity, 0, sizeof identity);  // the password leaves memory with the request
    memset(gateUser, 0, sizeof gateUser);
    nestingDepth = 0;
  }
  return status;
}

void WSQL_ApplyMetaIdentity(WSQL_Request_t* req) {
  if (!identity.set) return;
  memcpy(req->userid, identity.userid, sizeof req->userid);
  memcpy(req->password, identity.password, sizeof req->password);
  req->elements |= WSQL_EL_USERID | WSQL_EL_PASSWORD;
}

STC1_ WSQL_EnterMetaNesting(WSQL_HttpServer* conn) {
  int limit = nestingLimit();
  if (nestingDepth >= limit) {
    char text[96];
    snprintf(text, sizeof text, "Request nesting deeper than %d levels refused.", limit);
    RAS1_TRACE(RAS1_ERROR, "%s", text);
    conn->setRequestError(true, text, nullptr, 0);
    return KSH_NOT_FOUND;
  }
  ++nestingDepth;
  return 0;
}

void WSQL_LeaveMetaNesting() {
  if (nestingDepth > 0) --nestingDepth;
}

int WSQL_MetaNestingDepth() { return nestingDepth; }

const char* WSQL_MetaGateUser() { return gateUser; }
