// request/audit_trail.cpp: audit scopes and the rows they leave. See audit_trail.h. The open
// scopes of a thread form a stack through a thread-local pointer.
#include "request/audit_trail.h"

#include <string.h>

#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/ras1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshaudit);

namespace {

thread_local WSQL_AuditScope* innermost = nullptr;

// The CT method a record names; CT_Action only when it names nothing else.
const char* methodName(uint32_t methods) {
  const char* action = nullptr;
  for (size_t i = 0; i < CTMethodCount; ++i) {
    if (!(methods & CTMethods[i].method)) continue;
    if (CTMethods[i].method != WSQL_CT_ACTION) return CTMethods[i].name;
    action = CTMethods[i].name;
  }
  return action != nullptr ? action : "query";
}

// The situation or object a status or activation method names (its SITNAME or OBJNAME value),
// or the "name" a threshold change or an action carries. Null when it names none: a data request
// changes its table.
const char* namedObject(const WSQL_Request_t* req) {
  if (req->sitname != nullptr && *req->sitname != '\0') return req->sitname;
  bool names = WSQL_IsStatusMethod(req->methods) || WSQL_IsActivationMethod(req->methods);
  uint32_t count =
      req->columnCount < uint32_t(req->valueCount) ? req->columnCount : uint32_t(req->valueCount);
  if (!names) count = 0;
  for (uint32_t i = 0; i < count && i < WSQL_MAX_COLUMNS; ++i) {
    const char* column = req->columns[i];
    if (column != nullptr && req->values[i] != nullptr &&
        (WSQL_CaseCompare(column, "SITNAME") == 0 || WSQL_CaseCompare(column, "OBJNAME") == 0))
      return req->values[i];
  }
  for (int32_t i = 0; i < req->filterCount && i < WSQL_MAX_FILTERS; ++i) {
    const WSQL_Filter_t& filter = req->filters[i];
    if (filter.oper == nullptr && filter.column != nullptr && filter.value != nullptr &&
        strcmp(filter.column, "name") == 0)
      return filter.value;
  }
  for (int32_t i = 0; i < req->parmCount && i < WSQL_MAX_PARMS; ++i)
    if (req->parms[i].name != nullptr && strcmp(req->parms[i].name, "SITNAME") == 0)
      return req->parms[i].value;
  return nullptr;
}

void addPart(std::string* detail, const char* name, const char* value) {
  if (value == nullptr || *value == '\0') return;
  if (!detail->empty()) detail->push_back(' ');
  *detail += name;
  detail->push_back('=');
  *detail += value;
}

// The hub's data-server path, learnt with a log-on of the web service when not known yet.
std::string serverPathOf(WSQL_Hub* hub) {
  for (int pass = 0; pass < 2; ++pass) {
    BSS1_GetLock(&hub->_lock);
    std::string path = hub->_serverPath != nullptr ? hub->_serverPath : "";
    BSS1_ReleaseLock(&hub->_lock);
    if (!path.empty() || pass == 1) return path;
    DS_SQLRequest probe(hub, nullptr);
    probe._useGlobalPath = 1;
    (void)probe.login(0);  // a failure shows as the empty path
  }
  return std::string();
}

}  // namespace

WSQL_AuditScope::WSQL_AuditScope(WSQL_HttpServer* conn, const WSQL_Request_t* req,
                                 const char* const* action)
    : _conn(conn), _req(req), _action(action), _outer(innermost) {
  innermost = this;
}

WSQL_AuditScope::WSQL_AuditScope(WSQL_HttpServer* conn, const char* method, std::string target,
                                 std::string detail)
    : _conn(conn),
      _req(nullptr),
      _action(nullptr),
      _outer(innermost),
      _method(method),
      _target(std::move(target)),
      _detail(std::move(detail)),
      _described(true) {
  innermost = this;
}

WSQL_AuditScope::~WSQL_AuditScope() {
  finish(0);
}

void WSQL_AuditScope::gateDecided(WSQL_Hub* hub, const char* user, WSQL_Effect effect,
                                  bool allowed) {
#ifdef KSH_BENCH_WITHOUT_AUDIT_TRAIL
  // The benchmark's copy of the library without the trail (bench/ct_alert): a scope that learns
  // no decision neither installs a record nor writes a row.
  (void)hub, (void)user, (void)effect, (void)allowed;
  return;
#endif
  if (innermost != nullptr) innermost->decided(hub, user, effect, allowed);
}

void WSQL_AuditScope::describe(const char* method, const std::string& target,
                               const std::string& detail) {
  WSQL_AuditScope* scope = innermost;
  if (scope == nullptr) return;
  scope->_method = method;
  scope->_target = target;
  scope->_detail = detail;
  scope->_described = true;
  scope->pointRecord();
}

// The record the data server copies at a claim reads the scope's texts where they are now.
void WSQL_AuditScope::pointRecord() {
  _record.user = _user.c_str();
  _record.client = _client.c_str();
  _record.method = _method.c_str();
  _record.target = _target.c_str();
  _record.detail = _detail.c_str();
}

void WSQL_AuditScope::fillFromRequest() {
  if (_described || _req == nullptr) return;
  _method = methodName(_req->methods);
  const char* object = namedObject(_req);
  _target = object != nullptr ? object : _req->table != nullptr ? _req->table : "";
  _detail.clear();
  addPart(&_detail, "action", _action != nullptr ? *_action : nullptr);
  addPart(&_detail, "targets", _req->targets);
  addPart(&_detail, "sql", _req->sql);
}

void WSQL_AuditScope::decided(WSQL_Hub* hub, const char* user, WSQL_Effect effect, bool allowed) {
  size_t length = user != nullptr ? strnlen(user, WSQL_FIELD_WIDTH) : 0;
  _user.assign(user != nullptr ? user : "", length);
  if (_client.empty() && _conn != nullptr) {
    const char* client = _conn->getRequestClient();
    _client = client != nullptr ? client : "";
  }
  fillFromRequest();
  bool changes = WSQL_EffectChanges(effect);
  if (_hub == nullptr || changes) _hub = hub;
  if (changes) {
    _changes = true;
    if (!allowed) _refused = true;
  }
  pointRecord();
  if (allowed && !_installed) {
    _previousRecord = SQL1_SetThreadAudit(&_record);
    _installed = true;
  }
}

int WSQL_AuditScope::result(STC1_ status) const {
  if (_refused) return static_cast<int>(KSH_REFUSED);
  if (status != 0) return static_cast<int>(status);
  unsigned faults = _conn != nullptr ? _conn->faultFlags : 0;
  if (faults & WSQL_CLIENT_FAULT) return static_cast<int>(KSH_MESSAGE_ERROR);
  if (faults & WSQL_SERVER_FAULT) return static_cast<int>(KSH_FAULT);
  return 0;
}

void WSQL_AuditScope::finish(STC1_ status) {
  if (_finished) return;
  _finished = true;
  if (_installed) (void)SQL1_SetThreadAudit(_previousRecord);
  innermost = _outer;
  if (!_changes || _record.claimed || _hub == nullptr) return;
  int rc = result(status);
  std::string path = serverPathOf(_hub);
  int written = path.empty() ? SQL1_NO_SERVER : SQL1_WriteAudit(path.c_str(), &_record, rc);
  if (written != 0)
    RAS1_TRACE(RAS1_ERROR, "Audit row of %s by \"%s\" (result %d) not written: %d %s",
               _method.c_str(), _user.c_str(), rc, written, SQL1_LastError());
}

std::string WSQL_WithoutUserInfo(const char* address) {
  std::string text = address != nullptr ? address : "";
  size_t scheme = text.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t at = text.find('@', start), slash = text.find('/', start);
  if (at != std::string::npos && (slash == std::string::npos || at < slash))
    text.erase(start, at + 1 - start);
  return text;
}
