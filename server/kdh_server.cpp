// server/kdh_server.cpp: the connection bound to one KDH1 daemon request. Runs on the request's
// daemon thread only.
#include "server/kdh_server.h"

#include <stdlib.h>
#include <string.h>

#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kshdhtp);

namespace {
const unsigned kDumpLevel = 0x04 | RAS1_DETAIL;
}

WSQL_KDHServer::WSQL_KDHServer(KDH1_request_struct* request)
    : request(request), entityId(0), entityLength(0), _empty{'\0'} {
  setBuffer(0);
}

WSQL_KDHServer::~WSQL_KDHServer() = default;

char* WSQL_KDHServer::getHeaderValue(KDH1_hdr_t id) {
  const char* value = KDH1_GetHeader(request, id);
  if (value == nullptr) {
    _empty[0] = '\0';
    value = _empty;
  }
  // Credentials never reach a trace: an authorization or cookie header is masked whole, a query
  // string has its log-on values masked, every mask of one length.
  if (id == KDH1_HDR_AUTHORIZATION || id == KDH1_HDR_COOKIE)
    RAS1_TRACE(RAS1_DETAIL, "Header is <%s>", "xxxxxxx");
  else if (id == KDH1_HDR_QUERY_STRING)
    RAS1_TRACE(RAS1_DETAIL, "Header is <%s>", WSQL_MaskedQueryString(value).c_str());
  else
    RAS1_TRACE(RAS1_DETAIL, "Header is <%s>", value);
  // The daemon keeps every request text in per-request storage the handler may change.
  return const_cast<char*>(value);
}

char* WSQL_KDHServer::getRequestMethod() {
  return getHeaderValue(KDH1_HDR_METHOD);
}
char* WSQL_KDHServer::getQueryString() {
  return getHeaderValue(KDH1_HDR_QUERY_STRING);
}
char* WSQL_KDHServer::getPathInfo() {
  return getHeaderValue(KDH1_HDR_PATH_INFO);
}
char* WSQL_KDHServer::getPathTranslated() {
  return getHeaderValue(KDH1_HDR_PATH_INFO);
}
char* WSQL_KDHServer::getRequestClient() {
  return getHeaderValue(KDH1_HDR_CLIENT);
}

const char* WSQL_KDHServer::getRequestHost() {
  return getHeaderValue(KDH1_HDR_HOST);
}
const char* WSQL_KDHServer::getRequestScheme() {
  const char* scheme = KDH1_GetHeader(request, KDH1_HDR_SCHEME);
  return scheme != nullptr && strcmp(scheme, "https") == 0 ? "https" : "http";
}

void WSQL_KDHServer::addActivityOptions(unsigned bits) {
  unsigned word = 0;
  if (KDH1_ActivityOptions(request, KDH1_OPTION_ACTIVITY, nullptr, &word, 0, 4) != 0) return;
  word |= bits;
  (void)KDH1_ActivityOptions(request, KDH1_OPTION_ACTIVITY, &word, nullptr, 0, 4);
}

unsigned WSQL_KDHServer::writeHeaders(KDH1_stc_t status, KDH1_media_t media, unsigned length,
                                      unsigned count, KDH1_sendhdr_struct* headers) {
  // A failed start shows in the entity's status, which is the one returned.
  (void)KDH1_Response(request, status, count, headers);
  // HEAD is GET without the body; both keep the connection for the next request.
  const char* method = getRequestMethod();
  if (strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0) {
    addActivityOptions(KDH1_ACTIVITY_PERSIST);
  }
  return KDH1_CreateEntity(request, media, length);
}

unsigned WSQL_KDHServer::writeClient(const char* data, unsigned* length) {
  KDH1_stc_t rc = KDH1_Put(request, data, *length);
  RAS1_TRACE(RAS1_DETAIL, "Wrote %u of %u to client, status = %u", *length, *length, rc);
  return rc;
}

unsigned WSQL_KDHServer::writeClientUTF8(const char* data, unsigned* length) {
  return writeClient(data, length);
}

unsigned WSQL_KDHServer::readClient(char** data, unsigned* length) {
  if (entityId == 0) {
    addActivityOptions(KDH1_ACTIVITY_ENTITY | KDH1_ACTIVITY_PERSIST);
    KDH1_stc_t rc = KDH1_OpenEntity(request, &entityId, &entityLength);
    if (rc != 0) {
      RAS1_TRACE(RAS1_ERROR, "Unable to open entity, rc=%x", rc);
      entityId = 0;
      return rc;
    }
  }
  if (entityLength == 0) return 0;
  char* body = static_cast<char*>(malloc(static_cast<size_t>(entityLength) + 1));
  if (body == nullptr) return KSH_NO_ROOM;
  int got = entityLength;
  KDH1_stc_t rc = KDH1_Get(request, body, &got);
  // A short read must not leave unread bytes before the terminator.
  body[got] = '\0';
  *data = body;
  *length = static_cast<unsigned>(got);
  return rc;
}

bool WSQL_KDHServer::mustNotWait() {
  return KDH1_MustNotWait(request) != 0;
}

bool WSQL_KDHServer::clientGone() {
  return KDH1_ClientGone(request) != 0;
}

void WSQL_KDHServer::dump() {
  if ((RAS1_LEVEL() & kDumpLevel) == 0 || request == nullptr) return;
  RAS1_Printf(&RAS1__unit, __LINE__, "Request version = %0x", request->version);
  RAS1_Printf(&RAS1__unit, __LINE__, "Request code = %x", request->code);
  RAS1_Printf(&RAS1__unit, __LINE__, "Request Method = %s", getRequestMethod());
  RAS1_Printf(&RAS1__unit, __LINE__, "Query String = %s",
              WSQL_MaskedQueryString(getQueryString()).c_str());
  RAS1_Printf(&RAS1__unit, __LINE__, "Path Info = %s", getPathInfo());
  RAS1_Printf(&RAS1__unit, __LINE__, "Path Translated = %s", getPathTranslated());
  RAS1_Printf(&RAS1__unit, __LINE__, "Entity Type = %u", request->entityType);
  RAS1_Printf(&RAS1__unit, __LINE__, "Request Client = %s", getRequestClient());
  if (request->path != nullptr) {
    RAS1_Printf(&RAS1__unit, __LINE__, "Path = %.*s", request->pathLength, request->path);
  }
}
