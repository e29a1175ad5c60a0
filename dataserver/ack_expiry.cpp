// dataserver/ack_expiry.cpp: raises events again when their acknowledgement expires. Runs on
// the caller's connection; claims each expiry with one DELETE so no two callers raise it twice,
// also when several processes share the hub's store (the engine's row locks decide who deletes).
#include "dataserver/ack_expiry.h"

#include <time.h>

#include <vector>

#include "dataserver/hub_time.h"
#include "platform/bss1.h"
#include "platform/sql1.h"

// Read through the base services, so that a value from the host's env file counts as one from
// the process environment does.
int HDS_AckExpiryUnit() {
  static const int unit = int(BSS1_GetEnvNumber("KSH_ACK_EXPIRY_UNIT", 60, 1, 86400));
  return unit;
}

namespace {

struct Key {
  std::string sitname, origin, item;
};

std::string columnText(HDS_Statement* stmt, int column) {
  int length = 0;
  const char* text = stmt->text(column, &length);
  return text != nullptr ? std::string(text, size_t(length)) : std::string();
}

int storageError(HDS_Statement* stmt, std::string* error) {
  *error = "acknowledgement expiry: " + stmt->error();
  stmt->reset();
  return SQL1_STORAGE_ERROR;
}

// A read first, so that statements on the situation status take no write lock while nothing
// has expired (the usual case).
int anyExpired(HDS_Connection* c, long long now, int unit, bool* found, std::string* error) {
  *found = false;
  if (c->ackCheckedSecond == now) return 0;
  HDS_Statement* stmt =
      c->statement("SELECT 1 FROM \"#ACKEXPIRY\" WHERE ACKED + EXPIRE * $1 <= $2 LIMIT 1", error);
  if (stmt == nullptr) return SQL1_STORAGE_ERROR;
  stmt->bindInteger(1, unit);
  stmt->bindInteger(2, now);
  HDS_Step rc = stmt->step();
  if (rc == HDS_STEP_FAILED) return storageError(stmt, error);
  *found = rc == HDS_STEP_ROW;
  stmt->reset();
  if (rc == HDS_STEP_DONE) c->ackCheckedSecond = now;
  return 0;
}

// Removes the expired entries and returns their keys: whoever deletes an entry raises it.
int claimExpired(HDS_Connection* c, long long now, int unit, std::vector<Key>* keys,
                 std::string* error) {
  HDS_Statement* stmt = c->statement(
      "DELETE FROM \"#ACKEXPIRY\" WHERE ACKED + EXPIRE * $1 <= $2 "
      "RETURNING SITNAME, ORIGINNODE, ATOMIZE",
      error);
  if (stmt == nullptr) return SQL1_STORAGE_ERROR;
  stmt->bindInteger(1, unit);
  stmt->bindInteger(2, now);
  HDS_Step rc;
  while ((rc = stmt->step()) == HDS_STEP_ROW)
    keys->push_back(Key{columnText(stmt, 0), columnText(stmt, 1), columnText(stmt, 2)});
  if (rc == HDS_STEP_FAILED) return storageError(stmt, error);
  stmt->reset();
  return 0;
}

// The raise is a status row like any other, so the history shows it and the triggers apply it.
// The stamp is parameter 1 so that both engines number the parameters in order of appearance.
// clang-format off
const char* const kRaise[] = {
    /* HDS_DIALECT_SQLITE */
    "INSERT INTO \"O4SRV.TSITSTSH\"(SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE, DELTASTAT, "
    "RESULTS, LCLTMSTMP, GBLTMSTMP, LOCFLAG) "
    "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE, 'Y', RESULTS, ?1, ?1, LOCFLAG "
    "FROM \"O4SRV.ISITSTSH\" WHERE SITNAME = ?2 AND ORIGINNODE = ?3 AND ATOMIZE = ?4 "
    "AND DELTASTAT = 'A'",
    /* HDS_DIALECT_POSTGRES */
    "INSERT INTO \"O4SRV.TSITSTSH\"(SITNAME, ORIGINNODE, ATOMIZE, TYPE, "
    "NODE, DELTASTAT, RESULTS, LCLTMSTMP, GBLTMSTMP, LOCFLAG) "
    "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE, 'Y', RESULTS, "
    "CAST($1 AS TEXT), CAST($1 AS TEXT), LOCFLAG FROM \"O4SRV.ISITSTSH\" "
    "WHERE SITNAME = $2 AND ORIGINNODE = $3 AND ATOMIZE = $4 "
    "AND DELTASTAT = 'A'"};
// clang-format on

int raise(HDS_Connection* c, HDS_Dialect dialect, const Key& key, const std::string& stamp,
          std::string* error) {
  HDS_Statement* stmt = c->statement(kRaise[dialect], error);
  if (stmt == nullptr) return SQL1_STORAGE_ERROR;
  stmt->bindText(1, stamp.data(), stamp.size());
  stmt->bindText(2, key.sitname.data(), key.sitname.size());
  stmt->bindText(3, key.origin.data(), key.origin.size());
  stmt->bindText(4, key.item.data(), key.item.size());
  HDS_Step rc = stmt->step();
  if (rc == HDS_STEP_FAILED) return storageError(stmt, error);
  stmt->reset();
  return 0;
}

// Claims and raises in one transaction: an expiry whose raise fails (or whose connection is
// lost on the way) stays claimable instead of being deleted without its event. The embedded
// engine takes its write lock at the start, so that two connections never both read first.
int claimAndRaise(HDS_Connection* c, HDS_Dialect dialect, long long now, int unit,
                  std::string* error) {
  std::string message;
  if (c->execute(dialect == HDS_DIALECT_SQLITE ? "BEGIN IMMEDIATE" : "BEGIN", &message) != 0) {
    *error = "acknowledgement expiry: " + message;
    return SQL1_STORAGE_ERROR;
  }
  std::vector<Key> keys;
  int rc = claimExpired(c, now, unit, &keys, error);
  std::string stamp = keys.empty() ? std::string() : HDS_HubStamp();
  for (size_t i = 0; rc == 0 && i < keys.size(); ++i) rc = raise(c, dialect, keys[i], stamp, error);
  if (rc == 0 && c->execute("COMMIT", &message) != 0) {
    *error = "acknowledgement expiry: " + message;
    rc = SQL1_STORAGE_ERROR;
  }
  if (rc != 0 && c->usable()) (void)c->execute("ROLLBACK", &message);
  return rc;
}

}  // namespace

int HDS_RaiseExpiredAcknowledgements(HDS_Connection* connection, HDS_Dialect dialect, long long now,
                                     int unitSeconds, std::string* error) {
  bool found = false;
  if (int rc = anyExpired(connection, now, unitSeconds, &found, error)) return rc;
  return found ? claimAndRaise(connection, dialect, now, unitSeconds, error) : 0;
}
