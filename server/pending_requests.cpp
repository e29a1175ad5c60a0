// server/pending_requests.cpp: the answers of the SOAP and query-string data entries while this
// build carries no request execution. Both are weak: the request layer's definitions replace them
// at link time. Neither pretends to succeed: a SOAP post gets a server fault, a data action 501.
#include "platform/ras1.h"
#include "server/http_server.h"
#include "server/query_dispatch.h"

RAS1_DEFINE_UNIT(kshcgi);

__attribute__((weak)) STC1_ WSQL_ParsePostRequest(WSQL_HttpServer* conn, WSQL_Hub*) {
  conn->dump();
  RAS1_TRACE(RAS1_ERROR, "SOAP request refused: request execution is not part of this build");
  conn->setRequestError(false, "Not implemented: this server does not run SOAP requests yet.",
                        nullptr, 501);
  (void)conn->WriteSoapResponse();
  return 501;
}

__attribute__((weak)) STC1_ WSQL_StartRequest(WSQL_HttpServer* conn, WSQL_Hub*) {
  RAS1_TRACE(RAS1_ERROR, "Data request refused: request execution is not part of this build");
  (void)conn->writeHeaders(KDH1_HTTP(501), 6, 0, 0, nullptr);
  (void)conn->append("<HTML><HEAD><TITLE>Not Implemented</TITLE></HEAD><BODY><H1>Error 501</H1>"
                     "<P>This server does not run query-string data requests yet.</P></BODY></HTML>");
  (void)conn->writeClientBuffer();
  return 501;
}
