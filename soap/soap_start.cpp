// soap/soap_start.cpp: runs one SOAP request: parse, hub and path checks, method checks and
// defaults, then the request object (new, or a persisted one continued by handle).
// Runs on the HTTP thread of its connection; where that must not wait, only requests answered at
// once run (soap/answers_at_once.h).
#include "soap/soap_start.h"

#include <stdio.h>
#include <stdlib.h>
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
#include "server/server_start.h"
#include "soap/answers_at_once.h"
#include "soap/get_setup.h"
#include "soap/meta_hook.h"
#include "soap/method_checks.h"
#include "soap/method_defaults.h"
#include "soap/soap_parser.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshsoap);

namespace {

enum : STC1_ { kCheckRefused = 400, kCheckCredentials = 401 };

STC1_ refuse(WSQL_HttpServer* conn, const char* trace, const char* fault) {
  if (trace != nullptr) RAS1_TRACE(RAS1_ERROR, "%s", trace);
  conn->setRequestError(true, fault, nullptr, 0);
  return kCheckRefused;
}

// Makes sure the hub's data-server path is known; refuses the request when it cannot be had.
STC1_ ensureHubPath(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  BSS1_GetLock(&hub->_lock);
  bool known = hub->_serverPath != nullptr;
  BSS1_ReleaseLock(&hub->_lock);
  if (known) return 0;
  DS_SQLRequest* probe = new DS_SQLRequest(hub, nullptr);
  probe->_useGlobalPath = 1;
  int status = probe->login(0);
  delete probe;
  if (status == 0) return 0;
  if (status == KSH_HUB_TOO_OLD && !(hub->_hubFlags & 0x10))
    conn->setRequestError(true, "HUB Version is incompatible.", hub->_name, 0);
  else
    conn->setRequestError(true, "Unable to contact QMX server.", nullptr, 0);
  return kCheckRefused;
}

bool isAction(const char* action, const char* word) {
  return action != nullptr && strcmp(action, word) == 0;
}

// Continues the persisted request of the record's handle. Null when the handle is unknown or
// belongs to another user: the caller then starts a new request from the same record.
WSQL_Request* continued(WSQL_HttpServer* conn, WSQL_Request_t* req) {
  if (req->handle == nullptr) return nullptr;
  char* end = nullptr;
  unsigned long handle = strtoul(req->handle, &end, 10);
  if (end == req->handle || *end != '\0' || handle == 0 || handle > 0xFFFFFFFFul) return nullptr;
  return WSQL_Request::locateRequest(static_cast<unsigned>(handle), conn, req->userid);
}

// The new or continued request of a data method; returns the request status.
STC1_ runRequest(WSQL_HttpServer* conn, WSQL_Hub* hub, WSQL_Request_t* req, const char* action) {
  STC1_ status = 0;
  WSQL_Request* request = continued(conn, req);
  bool fresh = request == nullptr;
  if (!fresh) {
    status = request->logOnToContinue(req);
    if (status != 0) {
      request->detach();  // the owner may still continue it with the right password
      return status;
    }
    if (request->_flags & WSQL_RQ_BIND_INPUTS) {
      if (req->valueCount >= 1 || req->filterCount >= 1) {
        status = request->buildInput(req);
      } else {
        // Nothing to resume with: the request stays as it was, for a later complete call.
        conn->setRequestError(true, "Invalid or missing updates to resume request.", nullptr, 0);
        request->detach();
        return 0;
      }
    }
  } else {
    request = new WSQL_Request(hub, conn);
  }
  // Whatever throws while the request runs (memory exhausted), it is still finished below, so that
  // its data-server request is closed and nothing of it stays behind.
  status = PFM1_Guard(&RAS1__unit, __LINE__, "Abend detected running Client Request", KSH_FAULT,
                      [&]() -> STC1_ {
                        STC1_ rc = status;
                        if (fresh) {
                          rc = request->InitReq(req, action);
                          if (rc == 0) rc = request->Start();
                        }
                        if (rc == 0) rc = request->Fetch(action, true);
                        if (rc == 0) rc = request->Process(action);
                        return rc;
                      });
  WSQL_Request::finish(request, status);
  return status;
}

}  // namespace

STC1_ WSQL_StartSoapRequest(WSQL_HttpServer* conn, WSQL_Hub* hub, char* body, unsigned long* length,
                            WSQL_Request_t* req, const char** action) {
  KSH_XML document;
  char defaults[WSQL_METHOD_DEFAULTS_SIZE] = {};  // the record points into it until the end
  STC1_ check = 0;
  STC1_ status = 0;
  // Open before the first gate, so that whatever the gate lets through or refuses is recorded.
  WSQL_AuditScope audit(conn, req, action);

  const char* client = conn->getRequestClient();
  if (client != nullptr) {
    const char* colon = strchr(client, ':');
    if (colon != nullptr) {
      size_t n = static_cast<size_t>(colon - client);
      if (n > WSQL_FIELD_WIDTH) n = WSQL_FIELD_WIDTH;
      memcpy(req->client, client, n);
      req->client[n] = '\0';
    }
  }
  status = WSQL_ParseSoapRequest(conn, hub, body, length, req, action, &document);
  if (status != 0) return status;
  // Nothing is decided or written yet (the audit scope records only what the gate decides), so a
  // request that may wait can still be run again from the start where waiting holds up no one.
  if (conn->mustNotWait() && !WSQL_AnswersAtOnce(hub, req, *action)) return KSH_ON_WORKER;
  const WSQL_MetaEntries* metaEntries = WSQL_RegisteredMetaEntries();
  // A request run by a meta request runs as its user.
  if (metaEntries != nullptr) metaEntries->applyIdentity(req);

  if (req->hub != nullptr) {
    hub = searchHubList(req->hub);
    if (hub == nullptr) check = refuse(conn, nullptr, "Invalid Hub Alias.");
  }
  if (check == 0) check = ensureHubPath(conn, hub);
  uint32_t method = WSQL_MethodValue(req->methods);
  if (check == 0 && method == 0)
    check = refuse(conn, "Must specify a valid CT method in request.",
                   "Invalid or missing CT method in string.");
  bool meta = WSQL_IsMetaMethod(req->methods);
  if (check == 0 && !meta && hub->_validation == 3 &&
      !(req->elements & (WSQL_EL_USERID | WSQL_EL_PASSWORD))) {
    RAS1_TRACE(RAS1_ERROR, "Must specify a Userid or Password for QMX validation.");
    conn->setRequestError(true, "Missing Userid or Password for QMX validation.", nullptr, 0);
    check = kCheckCredentials;
  }
  if (check == 0 && meta && metaEntries == nullptr) {
    // A library built without its meta requests knows no such method.
    check = refuse(conn, "Meta requests are not registered.",
                   "Invalid or missing CT method in string.");
  } else if (check == 0 && meta) {
    // Meta requests read their own elements and log their user on themselves.
    status = metaEntries->start(conn, hub, &document, req);
  } else if (check == 0) {
    if (method == WSQL_CT_GET || method == (WSQL_CT_GET | WSQL_CT_ACTION)) {
      check = WSQL_SetupGetMethod(conn, req);
    } else if (WSQL_HasMethodDefaults(method)) {
      check = WSQL_CheckSoapMethod(conn, hub, req, defaults, sizeof defaults);
    }
  }
  if (check == 0 && status == 0 && !meta) {
    if (req->table == nullptr && !(req->methods & (WSQL_CT_SQL | WSQL_CT_REDIRECT))) {
      check = refuse(conn, "Must specify a table with request.",
                     "Invalid or missing object or table in request string.");
    } else if (*action == nullptr ||
               ((req->methods & WSQL_CT_ACTION) && !isAction(*action, "start") &&
                !isAction(*action, "insert") && !isAction(*action, "delete") &&
                !isAction(*action, "events"))) {
      check = refuse(conn, "Must specify a valid action with request.",
                     "Invalid or missing action in query string.");
    } else if (WSQL_CheckAccess(conn, hub, req->userid, WSQL_RecordEffect(req, *action)) != 0) {
      check = KSH_REFUSED;
    } else {
      status = PFM1_Guard(&RAS1__unit, __LINE__, "Abend detected running Client Request", KSH_FAULT,
                          [&]() { return runRequest(conn, hub, req, *action); });
    }
  }
  if (status != 0 && conn->faultFlags < 0x40000000u) {
    char text[64];
    snprintf(text, sizeof text, "Unable to start request (%d)", static_cast<int>(status));
    RAS1_TRACE(RAS1_ERROR, "%s", text);
    conn->setRequestError(false, text, nullptr, 0);
  }
  audit.finish(status);
  return status;
}
