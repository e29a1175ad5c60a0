// dataserver/audit_log.h: the hub's audit trail, table O4SRV.TAUDIT: who changed what on the hub,
// from where, and how it ended. Rows are written by the data server only (clients may read the
// table but never change it) and expire after KSH_AUDIT_DAYS days. Callable from any thread,
// each caller with its own connection.
#ifndef KSH_DATASERVER_AUDIT_LOG_H
#define KSH_DATASERVER_AUDIT_LOG_H

#include <string>

#include "dataserver/hub_store.h"

// What one audit row says besides its time and result. Each text is cut to its column's width
// when written (never inside a UTF-8 character).
struct HDS_AuditEntry {
  std::string user, client, method, target, detail;
};

// The table's name and the widths of its text columns.
extern const char* const HDS_AuditTable;
enum : size_t {
  HDS_AUDIT_USER_WIDTH = 16,
  HDS_AUDIT_CLIENT_WIDTH = 64,
  HDS_AUDIT_METHOD_WIDTH = 32,
  HDS_AUDIT_TARGET_WIDTH = 256,
  HDS_AUDIT_DETAIL_WIDTH = 512
};

// Days an audit row is kept: KSH_AUDIT_DAYS when set to a number from 1 to 36500, else 90.
int HDS_AuditDays();

// Writes one row stamped now with result on connection, in whatever transaction is open there.
// 0, or SQL1_STORAGE_ERROR with *error set.
int HDS_WriteAuditRow(HDS_Connection* connection, const HDS_AuditEntry& entry, int result,
                      std::string* error);

// Removes the rows older than days before now (seconds since the epoch). 0, or
// SQL1_STORAGE_ERROR with *error set. On SQLite the table has no index of its own (every change
// would write one more page for it): rows are written in time order, so the rows before the
// first one to keep, in the order they were written, are the old ones.
int HDS_PurgeAuditRows(HDS_Connection* connection, HDS_Dialect dialect, long long now, int days,
                       std::string* error);

// Purges on hub's connection when the hub's last purge is an hour old or more (once per hour
// per hub, however many threads write). 0, or the purge's failure.
int HDS_PurgeAuditRowsWhenDue(HDS_Hub* hub, HDS_Connection* connection, long long now,
                              std::string* error);

#endif
