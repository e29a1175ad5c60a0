// bench/dataserver/dataserver_bench.cpp: rows fetched through the SQL1 client against raw
// sqlite3_step over the same table, and translation of a typical statement against one
// sqlite3_prepare_v2. Prints figures; "--smoke" runs a small load.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "dataserver/hub_store.h"
#include "dataserver/translator.h"
#include "platform/sql1.h"

// The steady clock does not jump when the system time is set, so differences between two calls are
// real durations.
static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The column order counts: the fetch loop reads sqlvar[4], which is N1 here. The raw query below
// has to list the same columns for the comparison to hold.
static const char* kSelect = "SELECT C1,C2,C3,C4,N1,N2,N3,B1 FROM BENCH.ROWS8";
// This statement is translated and prepared but not run, so ROWS8CPU can stay empty; the table
// must still exist, because preparing resolves its names.
static const char* kTypical =
    "SELECT ORIGINNODE,TIMESTAMP,CPUID,BUSY,NAME FROM BENCH.ROWS8CPU AT (\"HUB_BENCH\") WHERE  "
    "SYSTEM.PARMA(\"NODELIST\", \"*ALL\", 4) AND ORIGINNODE = \"demo1:DM\" AND BUSY >= 50";

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int rows = smoke ? 2000 : 100000, rounds = smoke ? 200 : 20000;
  char folder[] = "/tmp/ksh-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::string db = std::string(folder) + "/bench.db", script = std::string(folder) + "/seed.sql";
  FILE* f = fopen(script.c_str(), "w");
  if (!f) return 1;
  // The recursive query produces i from 1 to the row count, and %% puts a single % into the
  // script. Row 100 gets N1 100, N2 200, N3 3 and B1 100000300; at 100000 rows B1 passes the
  // 32-bit range, so it is a BIGINT.
  fprintf(f,
          "CREATE TABLE \"BENCH.ROWS8\"(C1 CHAR(16), C2 CHAR(16), C3 CHAR(32), C4 CHAR(8), "
          "N1 INTEGER, N2 INTEGER, N3 INTEGER, B1 BIGINT);\n"
          "CREATE TABLE \"BENCH.ROWS8CPU\"(ORIGINNODE CHAR(32), TIMESTAMP CHAR(16), "
          "CPUID INTEGER, BUSY INTEGER, NAME CHAR(32));\n"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d)\n"
          "INSERT INTO \"BENCH.ROWS8\" SELECT 'node' || i, '1251231120000000', 'name of row ' || i,"
          " 'x', i, i * 2, i %% 97, i * 1000003 FROM n;\n",
          rows);
  // Closing flushes the script to disk, which has to happen before SQL1_ExecuteScript reads it.
  fclose(f);
  if (SQL1_RegisterHub("HUB_BENCH", nullptr, db.c_str(), "bench:1", 0) ||
      SQL1_ExecuteScript("HUB_BENCH", script.c_str())) {
    fprintf(stderr, "bench: cannot set up the hub: %s\n", SQL1_LastError());
    return 1;
  }

  // Through the SQL1 client.
  SQL1_Handle path{}, statement{}, request{}, cursor{};
  sql1cpth("NCS:{SOCKET=bench:1} CT/DS:{SERVER=SRVR01 USER=KSH}", sql1cpli(), &path);
  // The path is connected before the clock starts, just as the raw database is opened before its
  // own timing; preparing the statement counts on both sides.
  double t0 = now();
  SQL1_Prepare(path, kSelect, &statement);
  SQL1_CreateRequest(path, statement, 0, nullptr, 1, &request, &cursor);
  sqlda* output = nullptr;
  SQL1_DescribeOutput(cursor, &output);
  SQL1_Open(request, nullptr);
  long fetched = 0, check = 0;
  while (SQL1_Fetch(cursor, output) == 0) {
    ++fetched;
    check += output->sqlvar[4].sqldata[0];
  }
  double sql1Seconds = now() - t0;
  SQL1_Free(&request);
  SQL1_Free(&statement);

  // Raw SQLite over the same table, reading every column.
  sqlite3* raw = nullptr;
  sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  t0 = now();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw, "SELECT C1,C2,C3,C4,N1,N2,N3,B1 FROM \"BENCH.ROWS8\"", -1, &stmt,
                     nullptr);
  long rawRows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rawRows;
    // Every column is read so that SQLite has to decode it: text adds its length and first
    // character, integers add their lowest bit.
    for (int c = 0; c < 4; ++c)
      check += sqlite3_column_bytes(stmt, c) + sqlite3_column_text(stmt, c)[0];
    for (int c = 4; c < 8; ++c) check += sqlite3_column_int64(stmt, c) & 1;
  }
  sqlite3_finalize(stmt);
  double rawSeconds = now() - t0;

  // Translation of a typical statement vs one prepare of its SQLite text.
  auto hub = HDS_FindHub("HUB_BENCH");
  HDS_Translation translation;
  std::string error;
  t0 = now();
  // Each round overwrites the same translation, and the SQL text left by the last one is what the
  // prepare loop uses.
  for (int i = 0; i < rounds; ++i) HDS_Translate(*hub, kTypical, &translation, &error);
  double translateSeconds = (now() - t0) / rounds;
  t0 = now();
  for (int i = 0; i < rounds; ++i) {
    sqlite3_prepare_v2(raw, translation.sql.c_str(), -1, &stmt, nullptr);
    // A statement has to be finalized in each round; those left over would pile up and make
    // sqlite3_close refuse the connection.
    sqlite3_finalize(stmt);
  }
  double prepareSeconds = (now() - t0) / rounds;
  sqlite3_close(raw);
  SQL1_Free(&path);
  SQL1_UnregisterHub("HUB_BENCH");

  printf(
      "fetch %ld rows x 8 columns: SQL1 client %.1f ms, raw sqlite3_step %.1f ms (%ld rows), "
      "ratio raw/SQL1 %.2f (goal >= 0.70)\n",
      fetched, sql1Seconds * 1e3, rawSeconds * 1e3, rawRows, rawSeconds / sql1Seconds);
  // This ratio runs the other way from the fetch ratio: 5 us of translation against 10 us of
  // preparing gives 0.50, and lower is better.
  printf(
      "typical statement: translation %.2f us, sqlite3_prepare_v2 %.2f us, ratio %.2f "
      "(goal <= 1.00)\n",
      translateSeconds * 1e6, prepareSeconds * 1e6, translateSeconds / prepareSeconds);
  // Printing the sum makes the column reads visible output, so the compiler cannot drop them.
  printf("(checksum %ld)\n", check);
  std::string command = std::string("rm -rf '") + folder + "'";
  (void)system(command.c_str());  // best effort clean-up
  // A fetch that stopped early shows up here, as both counts must equal the number of rows seeded.
  return fetched == rawRows && fetched == rows ? 0 : 1;
}
