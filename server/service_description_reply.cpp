// server/service_description_reply.cpp: answers "?wsdl" with the service description whose
// endpoint is the address this request used. Stateless; any request thread.
#include "server/service_description_reply.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "foundation/kshutil.h"
#include "platform/kdh1.h"
#include "platform/ras1.h"
#include "request/hub.h"
#include "server/http_server.h"
#include "soap/service_description.h"

RAS1_DEFINE_UNIT(kshwsdl);

namespace {

const size_t kLongestHost = 255;
const size_t kAddressSize = 600;
const KDH1_stc_t kServerError = 0x7C4C8019;

bool isPort(const char* p) {
  size_t digits = strspn(p, "0123456789");
  return digits >= 1 && digits <= 5 && p[digits] == '\0';
}

// A host name or IPv4 address, or a bracketed IPv6 address, each with an optional ":port".
bool isHostPort(const char* host) {
  size_t length = strlen(host);
  if (length == 0 || length > kLongestHost) return false;
  const char* rest;
  if (host[0] == '[') {
    size_t inside = strspn(host + 1, "0123456789abcdefABCDEF:.");
    if (inside == 0 || host[1 + inside] != ']') return false;
    rest = host + 2 + inside;
  } else {
    size_t name = strspn(host, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_");
    if (name == 0) return false;
    rest = host + name;
  }
  return *rest == '\0' || (*rest == ':' && isPort(rest + 1));
}

// The first segment of path, when it is one a service could be named: its length, else 0.
size_t serviceSegment(const char* path, const char** start) {
  while (*path == '/') ++path;
  size_t length = strcspn(path, "/");
  *start = path;
  size_t plain = strspn(path, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._~-");
  return plain == length ? length : 0;
}

}  // namespace

bool WSQL_IsDescriptionQuery(const char* query) {
  return query != nullptr && WSQL_CaseCompare(query, "wsdl") == 0;
}

void WSQL_ServiceAddress(const char* scheme, const char* host, const char* path,
                         const char* fallbackService, int listenPort, char* address, size_t size) {
  char ownHost[32] = "localhost";
  if (listenPort > 0) snprintf(ownHost, sizeof ownHost, "localhost:%d", listenPort);
  if (host == nullptr || !isHostPort(host)) host = ownHost;
  const char* segment = "";
  size_t length = serviceSegment(path != nullptr ? path : "", &segment);
  if (length == 0) {
    segment = fallbackService != nullptr ? fallbackService : "";
    length = strlen(segment);
  }
  snprintf(address, size, "%s://%s/%.*s%s", scheme, host, static_cast<int>(length), segment,
           length > 0 ? "/" : "");
}

STC1_ WSQL_ServeServiceDescription(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  char address[kAddressSize];
  WSQL_ServiceAddress(conn->getRequestScheme(), conn->getRequestHost(), conn->getPathInfo(),
                      hub->_service, KDH1_ListenPort(), address, sizeof address);
  RAS1_TRACE(RAS1_FLOW, "Service description for %s at %s", hub->_alias, address);
  if (conn->buffer == nullptr || WSQL_WriteServiceDescription(conn->buffer, address) != 0) {
    RAS1_TRACE(RAS1_ERROR, "No memory for the service description of %s", hub->_alias);
    if (conn->buffer != nullptr) conn->buffer->clear();
    (void)conn->returnError(kServerError, "Unable to obtain memory.", KSH_NO_ROOM);
    return 0;
  }
  KDH1_sendhdr_struct noCache = {KDH1_SEND_NO, 5, "cache"};
  (void)conn->writeHeaders(0, KDH1_MEDIA_XML, static_cast<unsigned>(conn->buffer->used), 1,
                           &noCache);
  (void)conn->writeClientBuffer();
  return 0;
}
