// soap/method_defaults.cpp: entry of the CT method defaults: picks the branch by method value,
// runs it in a guarded region and turns its status into the request's fault. Request thread only.
#include "soap/method_defaults.h"

#include "foundation/kshutil.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "server/http_server.h"
#include "soap/method_defaults_branches.h"

RAS1_DEFINE_UNIT(kshprs);

WSQL_MethodDefaults::WSQL_MethodDefaults(WSQL_HttpServer* c, WSQL_Hub* h, WSQL_Request_t* r,
                                         char* buffer, int size, unsigned m)
    : conn(c), hub(h), req(r), space(buffer, size), method(m), refusal(nullptr) {
  // The inline fields may hold 16 characters without a terminator: copy them bounded.
  const char* source = r->userid[0] != '\0' ? r->userid : r->client;
  size_t length = strnlen(source, WSQL_FIELD_WIDTH);
  memcpy(user, source, length);
  user[length] = '\0';
  (void)WSQL_CopyField(shortUser, sizeof shortUser, user);  // cutting to 10 is the intent
}

STC1_ WSQL_MethodDefaults::addColumn(const char* name, const char* value) {
  if (req->columnCount >= WSQL_MAX_COLUMNS || req->valueCount >= WSQL_MAX_COLUMNS) {
    RAS1_TRACE(RAS1_ERROR, "Buffer overflow - \"%s\"", name);
    return KSH_NO_ROOM;
  }
  req->columns[req->columnCount++] = name;
  req->values[req->valueCount++] = value;
  return KSH_OK;
}

const char* WSQL_MethodDefaults::store(const char* text) {
  const char* copy = space.store(text);
  if (copy == nullptr) RAS1_TRACE(RAS1_ERROR, "Buffer overflow - \"%s\"", text);
  return copy;
}

const char* WSQL_MethodDefaults::finish() {
  if (space.overflowed()) RAS1_TRACE(RAS1_ERROR, "Buffer overflow - \"%s\"", space.pending());
  return space.finish();
}

STC1_ WSQL_MethodDefaults::refuse(const char* text) {
  refusal = text;
  return 400;
}

static STC1_ runBranch(WSQL_MethodDefaults* d) {
  const uint32_t method = d->method;
  if (method >= WSQL_STATUS_METHODS_FIRST) {
    return (d->req->elements & WSQL_EL_NAME) != 0 ? WSQL_StatusMethodDefaults(d) : KSH_OK;
  }
  if (method == WSQL_CT_ACTIVATE || method == WSQL_CT_DEACTIVATE) return WSQL_ActivationDefaults(d);
  if (method == WSQL_CT_WTO) return WSQL_WTODefaults(d);
  if (method == WSQL_CT_THRESHOLDS) return WSQL_ThresholdsDefaults(d);
  return KSH_OK;
}

STC1_ WSQL_SetupMethodDefaults(WSQL_HttpServer* conn, WSQL_Hub* hub, WSQL_Request_t* req,
                               char* buffer, int size, unsigned method) {
  WSQL_MethodDefaults defaults(conn, hub, req, buffer, size, method);
  STC1_ rc = PFM1_Guard(&RAS1__unit, __LINE__, "Method default values", KSH_FAULT,
                        [&]() -> STC1_ { return runBranch(&defaults); });
  if (rc == KSH_OK) return rc;
  const char* path = conn != nullptr ? conn->getPathInfo() : "";
  if (rc == KSH_FAULT) {
    RAS1_TRACE(RAS1_ERROR, "Abend detected processing Method default values");
    if (conn != nullptr)
      conn->setRequestError(true, "Method default values abnormal end", nullptr, 0);
  } else if (rc == KSH_NO_ROOM) {
    RAS1_TRACE(RAS1_ERROR, "Request %s Insufficient storage for Method default values", path);
    if (conn != nullptr) conn->setRequestError(false, "Unable to obtain memory.", nullptr, 0);
  } else if (rc == 400) {
    if (conn != nullptr) conn->setRequestError(true, defaults.refusal, nullptr, 0);
  } else {
    RAS1_TRACE(RAS1_ERROR, "Request %s Processing error %d", path, int(rc));
    if (conn != nullptr)
      conn->setRequestError(true, "Method default values processing error", nullptr, 0);
  }
  return rc;
}
