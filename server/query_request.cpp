// server/query_request.cpp: the query-string data request ("start", "insert", "delete",
// "update", "events"): the record built from the query pairs, the request run, and the REQUEST
// document or error page. Runs on the HTTP thread of its connection.
#include <stdio.h>
#include <string.h>

#include "foundation/kshutil.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "request/access_gate.h"
#include "request/audit_trail.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/request.h"
#include "server/http_server.h"
#include "server/query_dispatch.h"
#include "soap/request_record.h"

RAS1_DEFINE_UNIT(kshqry);

namespace {

const KDH1_stc_t kRequestFailed = 0x7C4C8019;

const char kRefusedPage[] =
    "<HTML><HEAD><META HTTP-EQUIV='Refresh' CONTENT='2; URL=login.htm'></META><TITLE>Error</TITLE>"
    "</HEAD><BODY><H1>Error 401</H1> <P>Invalid user ID or password.</P></BODY></HTML>";

bool startsWith(const char* text, const char* prefix) {
  return WSQL_NCaseCompare(text, prefix, strlen(prefix)) == 0;
}

bool addParm(WSQL_Request_t* req, const char* name, const char* value) {
  if (req->parmCount >= WSQL_MAX_PARMS) return false;
  req->parms[req->parmCount].name = name;
  req->parms[req->parmCount].value = value;
  ++req->parmCount;
  return true;
}

// COLUMN;OPER;VALUE, cut in place at its first two ';'.
bool addFilter(WSQL_Request_t* req, char* value, bool attribute) {
  char* first = strchr(value, ';');
  char* second = first != nullptr ? strchr(first + 1, ';') : nullptr;
  if (second == nullptr || req->filterCount >= WSQL_MAX_FILTERS) return false;
  *first = '\0';
  *second = '\0';
  WSQL_Filter_t& filter = req->filters[req->filterCount++];
  filter.column = value;
  filter.oper = first + 1;
  filter.value = second + 1;
  filter.isAttribute = attribute ? 1 : 0;
  return true;
}

// Fills the record from the query pairs in order. false on the first error.
bool fillRecord(WSQL_HttpServer* conn, WSQL_Request_t* req) {
  for (int i = 0; i < conn->pairCount; ++i) {
    const char* key = conn->pairs[i].name;
    char* value = conn->pairs[i].value;
    if (WSQL_CaseCompare(key, "table") == 0) {
      req->table = value;
    } else if (WSQL_CaseCompare(key, "type") == 0 || WSQL_CaseCompare(key, "intv") == 0) {
    } else if (WSQL_CaseCompare(key, "results") == 0) {
      if (WSQL_CaseCompare(value, "parse") == 0) req->parse = 1;
    } else if (WSQL_CaseCompare(key, "targets") == 0) {
      if (!addParm(req, "NODELIST", value)) {
        RAS1_TRACE(RAS1_ERROR, "Request %s has too many parma settings.", conn->getPathInfo());
        return false;
      }
    } else if (startsWith(key, "filter") || startsWith(key, "afilter")) {
      char original[256];
      snprintf(original, sizeof original, "%s", value);
      if (!addFilter(req, value, key[0] == 'a' || key[0] == 'A')) {
        RAS1_TRACE(RAS1_ERROR, "Malformed filter: %s", original);
        return false;
      }
    } else if (WSQL_CaseCompare(key, "name") == 0) {
      if (!addParm(req, "SITNAME", value)) return false;
    } else if (WSQL_CaseCompare(key, "xsl") == 0) {
      (void)conn->addXSLReference(value);
    } else if (WSQL_CaseCompare(key, "column") == 0) {
      if (req->columnCount < WSQL_MAX_COLUMNS) req->columns[req->columnCount++] = value;
    } else if (WSQL_CaseCompare(key, "sql") == 0) {
      req->sql = value;
    } else if (WSQL_CaseCompare(key, "thrunode") == 0) {
      req->thrunode = value;
    } else if (WSQL_CaseCompare(key, "history") == 0) {
      if (value[0] == 'Y' || value[0] == 'y') req->history = 1;
    } else if (WSQL_CaseCompare(key, "parma") == 0) {
      if (req->parmCount >= WSQL_MAX_PARMS) {
        RAS1_TRACE(RAS1_ERROR, "Request %s has too many parma settings.", conn->getPathInfo());
        return false;
      }
      char* semi = strchr(value, ';');
      if (semi == nullptr) {
        RAS1_TRACE(RAS1_ERROR, "Request %s has incorrectly formatted parma.", conn->getPathInfo());
        return false;
      }
      *semi = '\0';
      (void)addParm(req, value, semi + 1);
    }
  }
  return true;
}

// A user the gate refuses is answered 401 as well, so that a browser may log on as another.
const char kAccessRefusedPage[] =
    "<HTML><HEAD><TITLE>Error</TITLE></HEAD><BODY><H1>Error 401</H1> <P>Hub User Access List "
    "Validation Failed.</P></BODY></HTML>";

// On a hub that validates logons a data request must log on as a user; then the access gate
// decides by what the request does (a change needs the Update list, or no lists). 0, or 1 after
// the error page was sent.
STC1_ checkUser(WSQL_HttpServer* conn, WSQL_Hub* hub, WSQL_Request_t* req, const char* action) {
  BSS1_GetLock(&hub->_lock);
  bool known = hub->_serverPath != nullptr;
  BSS1_ReleaseLock(&hub->_lock);
  if (!known) {
    DS_SQLRequest probe(hub, nullptr);
    probe._useGlobalPath = 1;
    (void)probe.login(0);  // learns the validation level; a failure shows when the request runs
  }
  const char* user = conn->getQueryValue("userid");
  const char* password = conn->getQueryValue("password");
  if (hub->_validation == WSQL_VALIDATION_ON) {
    bool accepted = user != nullptr && password != nullptr && *user != '\0' &&
                    WSQL_LogonUser(hub, user, password) == 0;
    if (!accepted) {
      RAS1_TRACE(RAS1_ERROR, "Query request %s refused for user %.16s", action ? action : "",
                 user != nullptr ? user : "");
      (void)conn->writeHeaders(KDH1_HTTP(401), KDH1_MEDIA_HTML, 0, 0, nullptr);
      (void)conn->append(kRefusedPage);
      (void)conn->writeClientBuffer();
      return 1;
    }
  }
  if (WSQL_CheckAccess(nullptr, hub, user, WSQL_RecordEffect(req, action)) != 0) {
    (void)conn->writeHeaders(KDH1_HTTP(401), KDH1_MEDIA_HTML, 0, 0, nullptr);
    (void)conn->append(kAccessRefusedPage);
    (void)conn->writeClientBuffer();
    return 1;
  }
  if (user != nullptr) WSQL_CopyField(req->userid, sizeof req->userid, user);
  return 0;
}

}  // namespace

STC1_ WSQL_StartRequest(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  WSQL_Request_t req;
  memset(&req, 0, sizeof req);
  (void)conn->parseQueryString();
  STC1_ status = fillRecord(conn, &req) ? KSH_OK : KSH_MESSAGE_ERROR;
  if (status == 0 && req.table == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "Must specify a table with request.");
    status = KSH_MESSAGE_ERROR;
  }
  if (status == 0) {
    const char* action = conn->getQueryValue("action");
    WSQL_AuditScope audit(conn, &req, &action);
    if (checkUser(conn, hub, &req, action) != 0) return 1;
    status = PFM1_Guard(&RAS1__unit, __LINE__, "Abend detected running query request", KSH_FAULT,
                        [&]() -> STC1_ {
                          WSQL_Request* request = new WSQL_Request(hub, conn);
                          STC1_ rc = request->InitReq(&req, action);
                          if (rc == 0) rc = request->Start();
                          if (rc == 0) rc = request->WriteResponse();
                          WSQL_Request::finish(request, rc);
                          return rc;
                        });
    audit.finish(status);
  }
  if (status != 0) (void)conn->returnError(kRequestFailed, "Unable to start request.", status);
  return status;
}
