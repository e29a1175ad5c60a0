// server/query_dispatch.cpp: the action table of query-string requests. Stateless; any thread.
#include "server/query_dispatch.h"

#include <string.h>

#include "platform/ras1.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshcgi);

namespace {

typedef STC1_ (*ActionHandler)(WSQL_HttpServer* conn, WSQL_Hub* hub);

// clang-format off
const struct {
  const char* name;
  // The action name is not passed on, so the handler shared by "start", "insert", "delete",
  // "update" and "events" has to look it up again to tell them apart.
  ActionHandler handler;
} kActions[] = {
    /* action    handler */
    {"start", WSQL_StartRequest},  {"login", WSQL_QMX_Login},    {"insert", WSQL_StartRequest},
    {"delete", WSQL_StartRequest}, {"update", WSQL_StartRequest}, {"events", WSQL_StartRequest},
    {"addhub", WSQL_AddHub},       {"delhub", WSQL_DeleteHub}};
// clang-format on

}  // namespace

STC1_ WSQL_ParseRequest(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  conn->methodLabel = "query";
  conn->dump();
  // Must come before the lookup below; WSQL_QMX_Login also walks conn->pairs without parsing them
  // itself.
  conn->parseQueryString();
  const char* action = conn->getQueryValue("action");
  if (action != nullptr) {
    // The match is exact, case included: "login" reaches WSQL_QMX_Login, but "Login" fits no row
    // and gets the error page. A matching handler's status is returned unchanged.
    for (const auto& row : kActions)
      if (strcmp(action, row.name) == 0) return row.handler(conn, hub);
  }
  RAS1_TRACE(RAS1_FLOW, "Invalid or missing action in query string.");
  (void)conn->writeHeaders(KDH1_INVALID, KDH1_MEDIA_HTML, 0, 0, nullptr);
  (void)conn->append(
      "<HTML><TITLE>Error</TITLE><BODY><H1>Error 400</H1><P>Invalid or missing action "
      "in query string.</P></BODY></HTML>");
  (void)conn->writeClientBuffer();
  // The error page is already written by now; 0 does not mean that an action ran.
  return 0;
}
