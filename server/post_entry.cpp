// server/post_entry.cpp: the POST entry: reads the SOAP body, runs it and sends the SOAP reply.
// Runs on the HTTP thread of its connection: an I/O thread for a request answered at once (see
// WSQL_HttpServer::mustNotWait), else a worker.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "platform/ras1.h"
#include "server/http_server.h"
#include "server/query_dispatch.h"
#include "soap/answers_at_once.h"
#include "soap/request_record.h"
#include "soap/soap_start.h"

RAS1_DEFINE_UNIT(kshpost);

namespace {

// Where nothing may wait, a body is parsed only when it is as small as a quick request is: a large
// one takes long to parse alone.
const unsigned kQuickBodyBytes = 16u << 10;

}  // namespace

STC1_ WSQL_ParsePostRequest(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  char* body = nullptr;
  unsigned length = 0;
  unsigned rc = conn->readClient(&body, &length);
  // Freed on every way out, a want of memory thrown from below included.
  std::unique_ptr<char, void (*)(void*)> held(body, free);
  // Nor is it parsed for a hub that answers nothing at once (a store behind a database server):
  // it would only be parsed again on the worker.
  if (rc == 0 && conn->mustNotWait() && (length > kQuickBodyBytes || !WSQL_HubAnswersAtOnce(hub)))
    return KSH_ON_WORKER;
  conn->dump();
  RAS1_TRACE(RAS1_DETAIL, "Read Client buf %p len %d status %d", static_cast<void*>(body),
             static_cast<int>(length), static_cast<int>(rc));
  STC1_ status;
  if (rc != 0) {
    RAS1_TRACE(RAS1_ERROR, "Unable to read client data. status %d.", static_cast<int>(rc));
    conn->setRequestError(false, "Unable to extract client data from posted request.", nullptr, 0);
    status = rc;
  } else {
    WSQL_Request_t req;
    memset(&req, 0, sizeof req);
    const char* action = nullptr;
    unsigned long bodyLength = length;
    status = WSQL_StartSoapRequest(conn, hub, body, &bodyLength, &req, &action);
    // Unanswered: it runs again on a worker.
    if (status == KSH_ON_WORKER && conn->mustNotWait()) return status;
    conn->methodLabel = WSQL_MethodLabel(req.methods);
  }
  (void)conn->WriteSoapResponse();
  return status;
}
