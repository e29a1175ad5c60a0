// bench/ds_select/ds_select_bench.cpp: rows fetched through DS_SQLSelect (log-on on the hub's
// global path, create, open, fetch, GetOutputValue of every column) against raw sqlite3_step over
// the same table, best of three runs each. Prints figures; "--smoke" runs a small load.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/sql1.h"
#include "request/ds_request.h"
#include "request/hub.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One DS_SQLSelect over every row; returns the rows seen and adds to check.
long selectRows(WSQL_Hub* hub, long* check) {
  // Declared before select, the text outlives it, since locals are destroyed in reverse order.
  char sql[] = "SELECT C1,C2,C3,C4,N1,N2,N3,B1 FROM BENCH.ROWS8";
  DS_SQLSelect select(hub, sql);
  // Set ahead of login, the call that does the log-on.
  select._useGlobalPath = 1;
  // The steps run in this order and stop at the first failure. The -1 can never equal the seeded
  // row count, so main then ends with a failure code.
  if (select.login(0) != 0 || select.create(0, nullptr) != 0 || select.open() != 0) return -1;
  long rows = 0;
  char value[64];
  // Any nonzero result ends the loop, be it the end of the rows or an error; main tells them apart
  // by comparing the count.
  while (select.fetch() == 0) {
    ++rows;
    for (int c = 0; c < 8; ++c) {
      (void)select.GetOutputValue(c, value);
      *check += value[0];
    }
  }
  (void)select.close();
  (void)select.drop();
  return rows;
}

long rawRows(const char* db, long* check) {
  // The connection is opened and closed within each call, so its cost falls inside the timed span,
  // as the log-on does in selectRows.
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(db, &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* stmt = nullptr;
  (void)sqlite3_prepare_v2(raw, "SELECT C1,C2,C3,C4,N1,N2,N3,B1 FROM \"BENCH.ROWS8\"", -1, &stmt,
                           nullptr);
  long rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < 4; ++c)
      *check += sqlite3_column_bytes(stmt, c) + sqlite3_column_text(stmt, c)[0];
    for (int c = 4; c < 8; ++c) *check += sqlite3_column_int64(stmt, c) & 1;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int rows = smoke ? 2000 : 100000;
  char folder[] = "/tmp/ksh-dsbench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  std::string db = std::string(folder) + "/bench.db", script = std::string(folder) + "/seed.sql";
  FILE* f = fopen(script.c_str(), "w");
  if (f == nullptr) return 1;
  // The row count fills %d, and %% becomes one % in the script. For i = 200 the row holds
  // 'node200', N2 400 and N3 6.
  fprintf(f,
          "CREATE TABLE \"BENCH.ROWS8\"(C1 CHAR(16), C2 CHAR(16), C3 CHAR(32), C4 CHAR(8), "
          "N1 INTEGER, N2 INTEGER, N3 INTEGER, B1 BIGINT);\n"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d)\n"
          "INSERT INTO \"BENCH.ROWS8\" SELECT 'node' || i, '1251231120000000', 'name of row ' || i,"
          " 'x', i, i * 2, i %% 97, i * 1000003 FROM n;\n",
          rows);
  fclose(f);
  if (SQL1_RegisterHub("HUB_DSBENCH", nullptr, db.c_str(), "dsbench:1", 0) != 0 ||
      SQL1_ExecuteScript("HUB_DSBENCH", script.c_str()) != 0) {
    fprintf(stderr, "ds_select_bench: cannot set up the hub: %s\n", SQL1_LastError());
    return 1;
  }
  // The name must match the one registered above, and the object is deleted before that hub is
  // unregistered.
  WSQL_Hub* hub = new WSQL_Hub("HUB_DSBENCH", "soap", "bench", nullptr);
  long check = 0, selected = 0, raw = 0;
  // Start values far above any real run, so the first measurement always replaces them.
  double selectSeconds = 1e9, rawSeconds = 1e9;
  // Interruptions can only add time, so the smallest of three runs is the least disturbed: 52, 47
  // and 49 ms give 47. The two kinds alternate so that a slow spell of the machine does not hit
  // just one of them.
  for (int run = 0; run < 3; ++run) {
    double t0 = now();
    selected = selectRows(hub, &check);
    selectSeconds = std::min(selectSeconds, now() - t0);
    t0 = now();
    raw = rawRows(db.c_str(), &check);
    rawSeconds = std::min(rawSeconds, now() - t0);
  }
  // 35 ms raw against 50 ms through DS_SQLSelect gives 0.70, just on the goal; higher is better.
  printf(
      "fetch %ld rows x 8 columns: DS_SQLSelect %.1f ms, raw sqlite3_step %.1f ms (%ld rows), "
      "ratio raw/DS_SQLSelect %.2f (goal >= 0.70)\n",
      selected, selectSeconds * 1e3, rawSeconds * 1e3, raw, rawSeconds / selectSeconds);
  printf("(checksum %ld)\n", check);
  delete hub;
  (void)SQL1_UnregisterHub("HUB_DSBENCH");
  std::string command = std::string("rm -rf '") + folder + "'";
  (void)system(command.c_str());  // best effort clean-up of the temporary folder
  // Only the counts of the last run are compared, since each run overwrites the ones before.
  return selected == raw && selected == rows ? 0 : 1;
}
