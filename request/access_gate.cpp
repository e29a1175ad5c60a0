// request/access_gate.cpp: the access gate by effect. See access_gate.h.
#include "request/access_gate.h"

#include <string.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/ras1.h"
#include "platform/sql1.h"
#include "request/audit_trail.h"
#include "request/hub.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshgate);

namespace {

// Methods whose whole purpose is to change the hub's state.
const uint32_t kChangingMethods = WSQL_CT_ALERT | WSQL_CT_ACKNOWLEDGE | WSQL_CT_RESET |
                                  WSQL_CT_RESURFACE | WSQL_CT_ACTIVATE | WSQL_CT_DEACTIVATE |
                                  WSQL_CT_THRESHOLDS | WSQL_CT_WTO;

// The request builds its statement from the action ignoring case, so the gate reads it so too.
bool buildsChange(const char* action) {
  return action != nullptr &&
         (WSQL_CaseCompare(action, "insert") == 0 || WSQL_CaseCompare(action, "update") == 0 ||
          WSQL_CaseCompare(action, "delete") == 0);
}

// A select of a command table runs the command (a console message, a threshold override), so a
// request that reads one changes the hub. The table is named by its name, as the data server
// looks it up, or by an object name, looked up as the request will look it up.
bool readsCommandTable(const WSQL_Request_t* req) {
  if (req->table == nullptr) return false;
  if (SQL1_IsCommandTable(req->table)) return true;
  if (!(req->elements & WSQL_EL_OBJECT)) return false;
  WSQL_Catalog* catalog = WSQL_GetCatalog();
  WSQL_Table* table = catalog != nullptr ? catalog->GetTableByObject(req->table) : nullptr;
  return table != nullptr && SQL1_IsCommandTable(table->name);
}

bool namesAuditTrail(const WSQL_Request_t* req) {
  if (req->table != nullptr && (WSQL_CaseCompare(req->table, "O4SRV.TAUDIT") == 0 ||
                                WSQL_CaseCompare(req->table, "TAUDIT") == 0 ||
                                WSQL_CaseCompare(req->table, "Audit_Log") == 0))
    return true;
  return req->sql != nullptr && SQL1_StatementNamesTable(req->sql, "TAUDIT") != 0;
}

}  // namespace

WSQL_Effect WSQL_RecordEffect(const WSQL_Request_t* req, const char* action) {
  if (req->methods & kChangingMethods) return WSQL_EFFECT_CHANGE;
  if (buildsChange(action)) return WSQL_EFFECT_CHANGE;
  if (readsCommandTable(req)) return WSQL_EFFECT_CHANGE;
  if (req->sql != nullptr && SQL1_StatementKind(req->sql) != SQL1_STATEMENT_SELECT)
    return WSQL_EFFECT_CHANGE;
  if (namesAuditTrail(req)) return WSQL_EFFECT_READ_AUDIT;
  return WSQL_EFFECT_READ;
}

const char* WSQL_EffectName(WSQL_Effect effect) {
  switch (effect) {
    case WSQL_EFFECT_READ:
      return "read";
    case WSQL_EFFECT_CHANGE:
      return "change the hub";
    case WSQL_EFFECT_WRITE_FILES:
      return "write files";
    case WSQL_EFFECT_CALL_OUT:
      return "call out";
    case WSQL_EFFECT_READ_AUDIT:
      return "read the audit trail";
  }
  return "change the hub";
}

STC1_ WSQL_CheckAccess(WSQL_HttpServer* conn, WSQL_Hub* hub, const char* user, WSQL_Effect effect) {
  if (hub == nullptr) return KSH_REFUSED;
  char name[WSQL_FIELD_WIDTH + 1];
  size_t length = user != nullptr ? strnlen(user, WSQL_FIELD_WIDTH) : 0;
  if (length > 0) memcpy(name, user, length);
  name[length] = '\0';
  int rc = hub->verifyUser(length > 0 ? name : nullptr);
  bool allowed = effect == WSQL_EFFECT_READ ? rc != WSQL_USER_REFUSED : rc == WSQL_USER_UPDATE;
  WSQL_AuditScope::gateDecided(hub, name, effect, allowed);
  if (allowed) return KSH_OK;
  RAS1_TRACE(RAS1_ERROR, "Access refused: user \"%s\" may not %s on hub %s", name,
             WSQL_EffectName(effect), hub->_name != nullptr ? hub->_name : "");
  if (conn != nullptr)
    conn->setRequestError(true, "Hub User Access List Validation Failed.", nullptr, 0);
  return KSH_REFUSED;
}
