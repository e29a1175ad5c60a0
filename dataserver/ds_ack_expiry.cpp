// dataserver/ds_ack_expiry.cpp: raises events again when their acknowledgement expires. Runs on
// the caller's connection; claims each expiry with one DELETE so no two callers raise it twice.
#include "dataserver/ds_ack_expiry.h"

#include <stdlib.h>
#include <time.h>

#include <vector>

#include "platform/sql1.h"

// Reads the environment once, on the first call; a later change to the variable has no effect.
// strtol takes leading digits, so "5m" gives 5, while "abc" gives 0 and falls back to 60, as does
// anything above 86400.
int DS_AckExpiryUnit() {
  static const int unit = [] {
    const char* text = getenv("KSH_ACK_EXPIRY_UNIT");
    long value = text != nullptr ? strtol(text, nullptr, 10) : 0;
    return value > 0 && value <= 86400 ? int(value) : 60;
  }();
  return unit;
}

namespace {

struct Key {
  std::string sitname, origin, item;
};

std::string columnText(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its byte count, since sqlite3_column_bytes reports the size of the
  // form last converted to. A NULL column becomes an empty string.
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                       size_t(sqlite3_column_bytes(stmt, column)))
                         : std::string();
}

int storageError(sqlite3* db, std::string* error) {
  *error = std::string("acknowledgement expiry: ") + sqlite3_errmsg(db);
  return SQL1_STORAGE_ERROR;
}

// Builds a 16-digit local-time stamp: a century digit counted from 1900, then yymmddhhmmss and
// "000" for the milliseconds. For 2024 tm_year is 124, so the stamp begins with "124".
std::string stampNow() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d%02d000", (t.tm_year / 100) % 10,
           t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return stamp;
}

// A read first, so that statements on the situation status take no write lock while nothing
// has expired (the usual case).
int anyExpired(DS_Connection* c, long long now, int unit, bool* found, std::string* error) {
  *found = false;
  // This connection already found nothing expired for this same second, so the query is skipped.
  if (c->ackCheckedSecond == now) return 0;
  sqlite3_stmt* stmt =
      c->statement("SELECT 1 FROM \"#ACKEXPIRY\" WHERE ACKED + EXPIRE * ?1 <= ?2 LIMIT 1", error);
  if (stmt == nullptr) return SQL1_STORAGE_ERROR;
  sqlite3_bind_int64(stmt, 1, unit);
  sqlite3_bind_int64(stmt, 2, now);
  // One row is enough to know. With ACKED 1000, EXPIRE 5 and a unit of 60, the entry is due from
  // now = 1300 on, not at 1299.
  int rc = sqlite3_step(stmt);
  *found = rc == SQLITE_ROW;
  sqlite3_reset(stmt);
  // Only an empty result is remembered; a hit or a failure leaves the next call to look again.
  if (rc == SQLITE_DONE) c->ackCheckedSecond = now;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : storageError(c->db, error);
}

// Removes the expired entries and returns their keys: whoever deletes an entry raises it.
int claimExpired(DS_Connection* c, long long now, int unit, std::vector<Key>* keys,
                 std::string* error) {
  bool found = false;
  if (int rc = anyExpired(c, now, unit, &found, error)) return rc;
  if (!found) return 0;
  sqlite3_stmt* stmt = c->statement(
      "DELETE FROM \"#ACKEXPIRY\" WHERE ACKED + EXPIRE * ?1 <= ?2 "
      "RETURNING SITNAME, ORIGINNODE, ATOMIZE",
      error);
  if (stmt == nullptr) return SQL1_STORAGE_ERROR;
  sqlite3_bind_int64(stmt, 1, unit);
  sqlite3_bind_int64(stmt, 2, now);
  int rc;
  // Stepping goes on until SQLITE_DONE so that the DELETE runs to its end. Another caller may have
  // claimed the entries since the check, in which case no keys come back and the result is still
  // 0.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
    keys->push_back(Key{columnText(stmt, 0), columnText(stmt, 1), columnText(stmt, 2)});
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE ? 0 : storageError(c->db, error);
}

// The raise is a status row like any other, so the history shows it and the triggers apply it.
int raise(DS_Connection* c, const Key& key, const std::string& stamp, std::string* error) {
  // Copies the event's current row with status "Y" and the stamp in both time columns. If the
  // event is no longer in status "A", the SELECT yields nothing, no row is written and the call
  // still succeeds.
  sqlite3_stmt* stmt = c->statement(
      "INSERT INTO \"O4SRV.TSITSTSH\"(SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE, DELTASTAT, "
      "RESULTS, LCLTMSTMP, GBLTMSTMP, LOCFLAG) "
      "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE, 'Y', RESULTS, ?4, ?4, LOCFLAG "
      "FROM \"O4SRV.ISITSTSH\" WHERE SITNAME = ?1 AND ORIGINNODE = ?2 AND ATOMIZE = ?3 "
      "AND DELTASTAT = 'A'",
      error);
  if (stmt == nullptr) return SQL1_STORAGE_ERROR;
  // SQLITE_STATIC makes SQLite keep the pointers without copying, so key and stamp must live until
  // the step is done.
  sqlite3_bind_text(stmt, 1, key.sitname.data(), int(key.sitname.size()), SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, key.origin.data(), int(key.origin.size()), SQLITE_STATIC);
  sqlite3_bind_text(stmt, 3, key.item.data(), int(key.item.size()), SQLITE_STATIC);
  sqlite3_bind_text(stmt, 4, stamp.data(), int(stamp.size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  // The statement stays cached on the connection, so the pointers to the caller's strings are
  // dropped here.
  sqlite3_clear_bindings(stmt);
  return rc == SQLITE_DONE ? 0 : storageError(c->db, error);
}

}  // namespace

int DS_RaiseExpiredAcknowledgements(DS_Connection* connection, long long now, int unitSeconds,
                                    std::string* error) {
  std::vector<Key> keys;
  int rc = claimExpired(connection, now, unitSeconds, &keys, error);
  if (rc != 0 || keys.empty()) return rc;
  // All events raised in one call share this stamp.
  std::string stamp = stampNow();
  for (const Key& key : keys) {
    rc = raise(connection, key, stamp, error);
    if (rc != 0) return rc;
  }
  return 0;
}
