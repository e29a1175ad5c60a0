// server/login_page.cpp: the log-on page's action. Logs the user on to the hub with a private
// path and, when accepted, serves the page the request names. The password is never traced or
// echoed.
#include <string.h>

#include "foundation/kshutil.h"
#include "platform/ras1.h"
#include "server/file_server.h"
#include "server/http_server.h"
#include "server/query_dispatch.h"

RAS1_DEFINE_UNIT(kshcgi);

namespace {

const char kRefusedPage[] =
    "<HTML><HEAD><META HTTP-EQUIV='Refresh' CONTENT='2; URL=login.htm'></META><TITLE>Error</TITLE>"
    "</HEAD><BODY><H1>Error 401</H1> <P>Invalid user ID or password.</P></BODY></HTML>";
const char kMissingPage[] =
    "<HTML><HEAD><META HTTP-EQUIV='Refresh' CONTENT='2; URL=login.htm'></META><TITLE>Error</TITLE>"
    "</HEAD><BODY><H1>Error 400</H1> <P>Log-on needs a user ID and a password, and nothing else."
    "</P></BODY></HTML>";

void writePage(WSQL_HttpServer* conn, KDH1_stc_t status, const char* page) {
  (void)conn->writeHeaders(status, KDH1_MEDIA_HTML, 0, 0, nullptr);
  (void)conn->append(page);
  (void)conn->writeClientBuffer();
}

}  // namespace

STC1_ WSQL_QMX_Login(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  const char* user = nullptr;
  const char* password = nullptr;
  bool otherKey = false;
  for (int i = 0; i < conn->pairCount && !otherKey; ++i) {
    const WSQL_QueryPair& pair = conn->pairs[i];
    if (WSQL_CaseCompare(pair.name, "action") == 0) continue;
    if (WSQL_CaseCompare(pair.name, "userid") == 0)
      user = pair.value;
    else if (WSQL_CaseCompare(pair.name, "password") == 0)
      password = pair.value;
    else
      otherKey = true;
  }
  if (user == nullptr || password == nullptr || otherKey) {
    // Answered here rather than left to the daemon, so the browser sees why.
    writePage(conn, KDH1_HTTP(400), kMissingPage);
    return 1;
  }
  STC1_ rc = WSQL_LogonUser(hub, user, password);
  if (rc != 0) {
    RAS1_TRACE(RAS1_FLOW, "Log-on of %s refused, status %u", user, rc);
    writePage(conn, KDH1_HTTP(401), kRefusedPage);
  } else {
    (void)WSQL_FileServer::serveFile(conn, hub);
  }
  return rc;
}
