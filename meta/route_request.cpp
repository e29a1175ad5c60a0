// meta/route_request.cpp: CT_Redirect: forwards an embedded SOAP envelope to an allowed endpoint
// and copies the body of the answer into the output. The remote call blocks the HTTP thread.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "meta/meta_request.h"
#include "meta/meta_start.h"
#include "meta/peer_reply.h"
#include "meta/xml_text.h"
#include "platform/bss1.h"
#include "platform/kdh1.h"
#include "platform/ksh1.h"
#include "platform/ras1.h"
#include "platform/tls_server.h"
#include "request/access_gate.h"
#include "request/audit_trail.h"
#include "server/http_server.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshroreq);

namespace {

// Whether endpoint starts with prefix, ignoring case, and the prefix ends at a boundary of the
// URL (so "http://host:80" does not allow "http://host:8080" or "http://host:80.evil").
bool startsAtBoundary(const char* endpoint, const std::string& prefix) {
  if (prefix.empty() || strncasecmp(endpoint, prefix.c_str(), prefix.size()) != 0) return false;
  char next = endpoint[prefix.size()];
  return prefix.back() == '/' || next == '\0' || next == '/' || next == '?';
}

bool redirectAllowed(const char* endpoint) {
  const char* list = BSS1_GetEnv("KSH_REDIRECT_ALLOW", nullptr);
  if (list == nullptr || *list == '\0') {
    int port = KDH1_ListenPort();
    if (port <= 0) return false;
    std::string suffix = ":" + std::to_string(port) + "/";
    std::string scheme = TLS_ServerWanted() ? "https://" : "http://";  // the one it listens with
    for (const char* host : {"127.0.0.1", "localhost", "[::1]"})
      if (startsAtBoundary(endpoint, scheme + host + suffix)) return true;
    return false;
  }
  const char* p = list;
  while (*p != '\0') {
    const char* end = p + strcspn(p, ",");
    std::string prefix(p, static_cast<size_t>(end - p));
    while (!prefix.empty() && prefix.front() == ' ') prefix.erase(0, 1);
    while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
    if (startsAtBoundary(endpoint, prefix)) return true;
    p = *end == ',' ? end + 1 : end;
  }
  return false;
}

KSH_DOMNode* childNamed(KSH_DOMNode* node, const char* name) {
  LinkedListIter walk(&node->children);
  for (void* entry; (entry = walk.Next()) != nullptr;)
    if (strcmp(static_cast<KSH_DOMNode*>(entry)->tagName, name) == 0)
      return static_cast<KSH_DOMNode*>(entry);
  return nullptr;
}

}  // namespace

WSQL_RouteRequest::WSQL_RouteRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document)
    : WSQL_MetaRequest(hub, conn, document), response(nullptr), responseLength(0) {}

WSQL_RouteRequest::~WSQL_RouteRequest() {
  free(response);
}

STC1_ WSQL_RouteRequest::parseXML() {
  return 0;
}
STC1_ WSQL_RouteRequest::processResults() {
  return 0;
}

STC1_ WSQL_RouteRequest::retrieveData() {
  unsigned count = 0;
  if (document->getArray("request", &count) != 0) return 0;
  do {
    STC1_ rc = routeRequest();
    if (rc != 0) return rc;
  } while (!WSQL_SubRequestsEnded() && document->nextNode() == 0);
  return 0;
}

STC1_ WSQL_RouteRequest::routeRequest() {
  KSH_DOMNode* element = document->selectedNode;
  char* endpoint = nullptr;
  if (element == nullptr || element->getAttribute("endpoint", &endpoint) != 0 ||
      endpoint == nullptr || *endpoint == '\0') {
    _conn->setRequestError(true, "No endpoint attribute specified for CT_Redirect request.",
                           nullptr, 0);
    return 0;
  }
  KSH_DOMNode* envelope = childNamed(element, "SOAP-ENV:Envelope");
  if (envelope == nullptr) {
    _conn->setRequestError(
        true, "Unable to redirect SOAP request - SOAP-ENV:Envelope element missing.", nullptr, 0);
    return 0;
  }
  if (!redirectAllowed(endpoint)) {
    RAS1_TRACE(RAS1_ERROR, "Redirect to \"%s\" refused: not in KSH_REDIRECT_ALLOW", endpoint);
    _conn->setRequestError(true, "Redirect endpoint not allowed.", endpoint, 0);
    return 0;
  }
  // Forwarding calls out: checked here, where every redirect passes, top level or sub-request.
  WSQL_AuditScope::describe("CT_Redirect", WSQL_WithoutUserInfo(endpoint), "");
  if (WSQL_CheckAccess(_conn, _hub, WSQL_MetaGateUser(), WSQL_EFFECT_CALL_OUT) != 0) return 0;
  if (WSQL_EnterMetaNesting(_conn) != 0) return 0;
  // The depth travels with the envelope, so that redirects between servers stay bounded too.
  std::string depth = std::string(WSQL_DepthAttribute) + "=\"" +
                      std::to_string(WSQL_MetaNestingDepth()) + "\" " + WSQL_BudgetAttribute +
                      "=\"" + std::to_string(WSQL_HandOverBudget()) + "\"";
  std::string text;
  WSQL_WriteEscapedTree(envelope, depth.c_str(), &text);
  RAS1_TRACE(RAS1_FLOW, "Route to \"%s\"", endpoint);
  free(response);
  response = nullptr;
  int rc = KSH1_SoapRequest(endpoint, text.c_str(), static_cast<int>(text.size()), &response,
                            &responseLength, KSH1_SOAP_POST);
  WSQL_LeaveMetaNesting();
  if (rc != 0) {
    _conn->setRequestError(true, "Unable to redirect SOAP request.", endpoint, 0);
    return 0;
  }
  // Only a well-formed reply is copied, without the peer's XML declaration: anything else
  // would make our own reply unreadable.
  std::string copy;
  char reason[160];
  if (WSQL_PeerReplyCopy(response, static_cast<size_t>(responseLength), &copy, reason,
                         sizeof reason) != 0) {
    RAS1_TRACE(RAS1_ERROR, "Reply from \"%s\" is not XML: %s", endpoint, reason);
    _conn->setRequestError(true, "Unable to redirect SOAP request.", endpoint, 0);
    return 0;
  }
  (void)appendOutput(copy.data(), copy.size());
  if (RAS1_LEVEL() & RAS1_DETAIL)
    RAS1_Dump(&RAS1__unit, __LINE__, copy.data(), copy.size(), "SOAP Response:\n");
  return 0;
}
