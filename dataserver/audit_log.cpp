// dataserver/audit_log.cpp: writing and expiring the rows of the hub's audit trail.
#include "dataserver/audit_log.h"

#include <string.h>

#include "dataserver/hub_time.h"
#include "platform/bss1.h"
#include "platform/sql1.h"

const char* const HDS_AuditTable = "O4SRV.TAUDIT";

// Read through the base services, so that a value from the host's env file counts.
int HDS_AuditDays() {
  static const int days = int(BSS1_GetEnvNumber("KSH_AUDIT_DAYS", 90, 1, 36500));
  return days;
}

namespace {

// Bytes of text that fit in width, never cutting a UTF-8 character.
size_t boundedLength(const std::string& text, size_t width) {
  if (text.size() <= width) return text.size();
  size_t n = width;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

int storageError(HDS_Statement* stmt, const char* what, std::string* error) {
  *error = std::string(what) + ": " + stmt->error();
  stmt->reset();
  return SQL1_STORAGE_ERROR;
}

}  // namespace

int HDS_WriteAuditRow(HDS_Connection* connection, const HDS_AuditEntry& entry, int result,
                      std::string* error) {
  // Made once: the engines find their prepared statement by this text, with every change.
  static const std::string kInsert =
      "INSERT INTO \"O4SRV.TAUDIT\"(LCLTMSTMP,USERID,CLIENT,METHOD,TARGET,DETAIL,RESULT) "
      "VALUES($1,$2,$3,$4,$5,$6,$7)";
  HDS_Statement* stmt = connection->statement(kInsert, error);
  if (!stmt) return SQL1_STORAGE_ERROR;
  // The texts are bound where they are, each cut to its column; they outlive the step.
  const struct {
    const std::string& text;
    size_t width;
  } texts[] = {{entry.user, HDS_AUDIT_USER_WIDTH},
               {entry.client, HDS_AUDIT_CLIENT_WIDTH},
               {entry.method, HDS_AUDIT_METHOD_WIDTH},
               {entry.target, HDS_AUDIT_TARGET_WIDTH},
               {entry.detail, HDS_AUDIT_DETAIL_WIDTH}};
  char stamp[HDS_HUB_STAMP_SIZE];
  HDS_HubStampNow(stamp);
  stmt->bindText(1, stamp, strlen(stamp));
  int number = 2;
  for (const auto& t : texts)
    stmt->bindText(number++, t.text.data(), boundedLength(t.text, t.width));
  stmt->bindInteger(number, result);
  if (stmt->step() != HDS_STEP_DONE) return storageError(stmt, "audit row not written", error);
  stmt->reset();
  return 0;
}

int HDS_PurgeAuditRows(HDS_Connection* connection, HDS_Dialect dialect, long long now, int days,
                       std::string* error) {
  const char* sql =
      dialect == HDS_DIALECT_SQLITE
          ? "DELETE FROM \"O4SRV.TAUDIT\" WHERE rowid < coalesce((SELECT rowid FROM "
            "\"O4SRV.TAUDIT\" WHERE LCLTMSTMP >= $1 ORDER BY rowid LIMIT 1), (SELECT max(rowid) "
            "+ 1 FROM \"O4SRV.TAUDIT\"))"
          : "DELETE FROM \"O4SRV.TAUDIT\" WHERE LCLTMSTMP < $1";
  HDS_Statement* stmt = connection->statement(sql, error);
  if (!stmt) return SQL1_STORAGE_ERROR;
  std::string cutoff = HDS_HubStampOf(now - 86400LL * days);
  stmt->bindText(1, cutoff.data(), cutoff.size());
  if (stmt->step() != HDS_STEP_DONE) return storageError(stmt, "audit rows not expired", error);
  stmt->reset();
  return 0;
}

int HDS_PurgeAuditRowsWhenDue(HDS_Hub* hub, HDS_Connection* connection, long long now,
                              std::string* error) {
  long long last = hub->auditPurgedAt.load(std::memory_order_relaxed);
  if (now - last < 3600) return 0;
  if (!hub->auditPurgedAt.compare_exchange_strong(last, now)) return 0;  // another thread does it
  return HDS_PurgeAuditRows(connection, hub->dialect(), now, HDS_AuditDays(), error);
}
