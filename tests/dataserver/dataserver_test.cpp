// tests/dataserver/dataserver_test.cpp: the data server through the SQL1 client, on the demo hub.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "dataserver/hub_store.h"
#include "dataserver/hub_time.h"
#include "dataserver/thread_stripe.h"
#include "platform/sql1.h"

namespace {

// Drives the data server from the outside through the SQL1 calls, on a demo hub stored in a
// temporary folder. DemoHub registers and seeds that hub once, so the tests share its rows, and
// what one test changes the later ones see. Most tests open a path with openPath and pass
// statements to run(), which takes them from preparation to the last row and returns text. Others
// make the single calls themselves, or use the hub's own functions, to check handles, logons,
// completion exits, threads, audit rows and the upgrade of an old store.
const char* kHub = "HUB_DEMO";
const char* kAddress = "127.0.0.1:1918";
// The socket part has to agree with kAddress, under which DemoHub registers the hub. A socket that
// no hub is registered for ends in SQL1_NO_SERVER, as the Paths test shows.
const char* kRemotePath =
    "NCS:{SOCKET=127.0.0.1:1918} CT/DS:{SERVER=SRVR01 USER=KSH "
    "TERMPATH=INVOWNER OWNER=KSH}";

// The demo data is looked up below this folder; without the variable the tests must be started
// from the source folder.
std::string sourceDir() {
  const char* dir = getenv("KSH_SOURCE_DIR");
  return dir ? dir : ".";
}

// One demo hub for the whole executable, in a fresh temporary folder.
class DemoHub : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char folder[] = "/tmp/ksh-ds-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir = folder;
    // Registration has to come first, since seeding finds the hub by its name. ASSERT stops the
    // set-up at the first step that fails.
    ASSERT_EQ(0, SQL1_RegisterHub(kHub, nullptr, (dir + "/hub.db").c_str(), kAddress, 0))
        << SQL1_LastError();
    ASSERT_EQ(0, SQL1_SeedDemoHub(kHub, (sourceDir() + "/demo").c_str(), "demo-Pass1"))
        << SQL1_LastError();
  }
  void TearDown() override {
    // The hub is taken out before its folder is deleted, so its store is not removed while still
    // registered.
    SQL1_UnregisterHub(kHub);
    std::string command = "rm -rf '" + dir + "'";
    (void)system(command.c_str());  // best effort clean-up of the temporary folder
  }
  std::string dir;
};

// Connects with the logon that sql1cpli() supplies. A failure is reported but does not stop the
// test, so the caller then goes on with an unusable handle. The caller frees the path.
SQL1_Handle openPath() {
  SQL1_Handle path{};
  EXPECT_EQ(0, sql1cpth(kRemotePath, sql1cpli(), &path)) << SQL1_LastError();
  return path;
}

// Runs a statement to the end; returns the status and the rows as "a|b|c" texts.
struct Result {
  // The first status other than 0 that a step gave; reaching the end of the rows leaves it at 0.
  int status = 0;
  std::vector<std::string> rows;
  // The cursor's descriptor, meant for use inside run(), which frees the request before it
  // returns.
  sqlda* output = nullptr;
};

std::string valueText(const sqlvar& v) {
  // The low bit of the type marks a column that may be null, so 497 is treated like 496.
  int type = v.sqltype & ~1;
  // A negative indicator means null; the data bytes are not looked at then.
  if (v.sqlind < 0) return "NULL";
  if (type == 496) {
    int32_t x;
    // Copied bytewise because sqldata is a plain character buffer with no promise of alignment for
    // an integer.
    memcpy(&x, v.sqldata, 4);
    return std::to_string(x);
  }
  if (type == 492) {
    int64_t x;
    memcpy(&x, v.sqldata, 8);
    return std::to_string(x);
  }
  // Character values come padded with blanks to the column width; the padding is removed so that
  // expectations can be written as "demo1:DM". Blanks that really end a value are lost too.
  std::string text(v.sqldata, size_t(v.sqllen));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

Result run(SQL1_Handle path, const char* sql, const std::vector<std::string>& inputs = {}) {
  Result result;
  SQL1_Handle statement{}, request{}, cursor{};
  result.status = SQL1_Prepare(path, sql, &statement);
  // Nothing has been created yet at this point, so there is nothing to free.
  if (result.status) return result;
  // From here on each step runs only while the status is 0, which lets every failure reach the
  // common clean-up at the end.
  result.status = SQL1_CreateRequest(path, statement, 0, nullptr, 1, &request, &cursor);
  sqlda* input = nullptr;
  if (!result.status) result.status = SQL1_DescribeInput(request, &input);
  if (!result.status) result.status = SQL1_DescribeOutput(cursor, &result.output);
  for (size_t i = 0; !result.status && i < inputs.size(); ++i) {
    sqlvar& v = input->sqlvar[i];
    // The whole marker is blanked first, so a shorter value is padded and no bytes of an earlier
    // one remain. The values go in as characters, so run() suits character markers; the
    // Descriptors test fills an integer marker itself.
    memset(v.sqldata, ' ', size_t(v.sqlmaxlen));
    size_t n = inputs[i].size() < size_t(v.sqlmaxlen) ? inputs[i].size() : size_t(v.sqlmaxlen);
    memcpy(v.sqldata, inputs[i].data(), n);  // bounded: a marker holds at most its maximum
    v.sqllen = int16_t(n);
  }
  if (!result.status) result.status = SQL1_Open(request, input);
  while (!result.status) {
    int rc = SQL1_Fetch(cursor, result.output);
    // The end of the rows is the normal way out and is not passed on as a status.
    if (rc == SQL1_END_OF_ROWS) break;
    if (rc) {
      result.status = rc;
      break;
    }
    std::string row;
    for (int i = 0; i < result.output->sqld; ++i)
      row += (i ? "|" : "") + valueText(result.output->sqlvar[i]);
    result.rows.push_back(row);
  }
  // Reached after success and failure alike. The request goes before the statement it was made
  // from.
  SQL1_Close(request);
  SQL1_Free(&request);
  SQL1_Free(&statement);
  return result;
}

TEST(Dialect, TranslatesStatementsOfTheHub) {
  SQL1_Handle path = openPath();
  static const struct {
    const char* sql;
    size_t rows;
    // Expected text of the first row, columns joined by '|'. Null leaves it unchecked, as in the
    // case that returns no row.
    const char* first;
  } kCases[] = {
      {"SELECT NODE,NODETYPE FROM O4SRV.TNODELST WHERE NODELIST = \"*DEMO_SYSTEMS\"", 3,
       "demo1:DM|M"},
      {"SELECT NODE,NODETYPE FROM O4SRV.TNODELST WHERE NODELIST = \"*ALL_QMX\" OR NODELIST = "
       "\"*HUB\"",
       2, "HUB_DEMO|M"},
      {"SELECT O4ONLINE,ORIGINNODE,PRODUCT FROM O4SRV.INODESTS WHERE PRODUCT = 'DM' AND "
       "O4ONLINE = 'N';",
       1, "N|demo3:DM|DM"},
      {"SELECT APPL_NAME, VERSION, LEVEL, TIMESTAMP FROM SYSTEM.SYSAPPLS AT (\"*HUB\")", 2,
       nullptr},
      {"SELECT APPL_NAME FROM SYSTEM.SYSAPPLS AT (\"demo1:DM\")", 0, nullptr},
      {"SELECT ORIGINNODE,CPUID,BUSY FROM KDM.DEMOCPU WHERE BUSY > 50", 1, "demo1:DM|0|95"},
      {"SELECT ORIGINNODE,CPUID FROM KDM.DEMOCPU AT (\"HUB_DEMO\") WHERE ORIGINNODE = "
       "\"demo2:DM\" AND (CPUID = 0 OR CPUID = 1) ORDER BY CPUID DESC",
       2, "demo2:DM|1"},
      {"SELECT NAME FROM DEMOCPU WHERE NAME LIKE 'cpu%' AND ORIGINNODE IN ('demo1:DM')", 2, "cpu0"},
      {"SELECT SITNAME FROM O4SRV.ISITSTSH AT (\"*HUB\") WHERE ATOMIZE = N\"/var\"", 1,
       "Demo_Disk_Low"},
      {"SELECT PCYNAME FROM O4SRV.TPCYDESC WHERE (PCYNAME = 'UX_Restart_O''Brien') OR "
       "(PCYNAME = 'NT_CPU_&_Memory') ORDER BY AFFINITIES",
       2, "NT_CPU_&_Memory"},
      {"SELECT PCYNAME FROM O4SRV.TPCYDESC WHERE SYSTEM.PARMA('AFFSYS', '%IBM.KUX,%IBM.KLZ', 17)"
       " ORDER BY PCYNAME",
       4, "LZ_Log_Watch"},
      {"SELECT NODEL FROM O4SRV.TOBJACCL WHERE OBJNAME = 'UX_Disk_Cleanup' AND OBJCLASS = "
       "'5130' AND SYSTEM.PARMA(\"QIBNODE\", \"QPANOSCOPE\", 32)",
       2, "demo1:DM"},
      {"SELECT * FROM O4SRV.TTMPLSIT WHERE NAME = \"Demo_CPU_High\"", 1,
       "Demo_CPU_High|Demo_CPU_Template|Critical"},
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE NOT (ORIGINNODE <> 'demo1:DM') AND CPUID != 1", 1,
       "demo1:DM"},
  };
  for (const auto& c : kCases) {
    Result r = run(path, c.sql);
    EXPECT_EQ(0, r.status) << c.sql << ": " << SQL1_LastError();
    EXPECT_EQ(c.rows, r.rows.size()) << c.sql;
    // The row count has been checked with EXPECT, which does not stop the test, so an empty result
    // must be kept away from rows[0].
    if (c.first && !r.rows.empty()) {
      EXPECT_EQ(c.first, r.rows[0]) << c.sql;
    }
  }
  SQL1_Free(&path);
}

TEST(Dialect, RefusesWhatItCannotTranslate) {
  SQL1_Handle path = openPath();
  static const struct {
    const char* sql;
    int status;
    // A fragment that SQL1_LastError must contain, so a statement refused for another reason than
    // the intended one fails the test.
    const char* reason;
  } kCases[] = {
      {"DROP TABLE O4SRV.TNODELST", SQL1_SYNTAX_ERROR, "expected SELECT"},
      {"SELECT NODE FROM O4SRV.TNOPE", SQL1_NOT_FOUND, "unknown table O4SRV.TNOPE"},
      {"SELECT NOPE FROM O4SRV.TNODELST", SQL1_NOT_FOUND, "unknown column NOPE"},
      {"SELECT NODE FROM O4SRV.TNODELST WHERE NODE = \"a", SQL1_SYNTAX_ERROR, "unterminated"},
      {"SELECT NODE FROM O4SRV.TNODELST; DELETE FROM O4SRV.TNODELST", SQL1_SYNTAX_ERROR,
       "expected end of statement"},
      {"SELECT NODE FROM O4SRV.TNODELST HISTORY()", SQL1_UNSUPPORTED, "has no history"},
      {"SELECT NODE FROM SYSTEM.SYSAPPLS WHERE SYSTEM.PARMA(\"NODELIST\", \"*ALL\", 4)",
       SQL1_UNSUPPORTED, "ORIGINNODE"},
      {"SELECT CPUID FROM KDM.DEMOCPU WHERE SYSTEM.PARMA(\"FOO\", \"x\", 1)", SQL1_UNSUPPORTED,
       "unsupported parameter"},
      {"SELECT NODE FROM \"#USERS\"", SQL1_SYNTAX_ERROR, "expected a table name"},
      {"SELECT NODE FROM sqlite_master", SQL1_NOT_FOUND, "unknown table"},
      {"INSERT INTO KDM.DEMOCPU (CPUID) VALUES ('x')", SQL1_BAD_VALUE, "not a number"},
      {"SELECT NODE FROM O4SRV.TNODELST WHERE NODE = 1 OR 1", SQL1_SYNTAX_ERROR,
       "comparison operator"},
  };
  for (const auto& c : kCases) {
    SQL1_Handle statement{};
    EXPECT_EQ(c.status, SQL1_Prepare(path, c.sql, &statement)) << c.sql;
    EXPECT_NE(nullptr, strstr(SQL1_LastError(), c.reason)) << c.sql << ": " << SQL1_LastError();
    // A refused preparation must leave the handle empty, so there is nothing to free.
    EXPECT_EQ(nullptr, statement.object) << c.sql;
  }
  // The nine seeded rows are still there: neither the DROP nor the DELETE behind the semicolon
  // took effect.
  EXPECT_EQ(9u, run(path, "SELECT NODE FROM O4SRV.TNODELST").rows.size());
  SQL1_Free(&path);
}

TEST(Dialect, ConditionNestingIsBounded) {
  SQL1_Handle path = openPath();
  // Puts depth pairs of brackets around one comparison. The comparison counts as a level as well,
  // so 199 pairs are the most that pass.
  auto nested = [](int depth) {
    return "SELECT NODE FROM O4SRV.TNODELST WHERE " + std::string(size_t(depth), '(') +
           "NODE = 'x'" + std::string(size_t(depth), ')');
  };
  // Repeated NOT adds levels without any bracket and runs into the same limit of 200.
  auto negated = [](int count) {
    std::string sql = "SELECT NODE FROM O4SRV.TNODELST WHERE ";
    for (int i = 0; i < count; ++i) sql += "NOT ";
    return sql + "NODE = 'x'";
  };
  // A flat chain of AND terms has a limit of its own: 500 terms pass, while 3000 are refused for
  // exceeding 1000 nested terms.
  auto chained = [](int terms) {
    std::string sql = "SELECT NODE FROM O4SRV.TNODELST WHERE NODE <> 'x'";
    for (int i = 1; i < terms; ++i) sql += " AND NODE <> 'x'";
    return sql;
  };
  static const char kNested[] = "nested deeper than 200";
  const struct {
    std::string sql;
    int status;
    const char* reason;
  } kCases[] = {
      {nested(199), 0, ""},  // with the factor of the comparison itself: 200
      {nested(200), SQL1_NO_ROOM, kNested},
      {nested(4000), SQL1_NO_ROOM, kNested},
      {negated(199), 0, ""},
      {negated(4000), SQL1_NO_ROOM, kNested},
      {chained(500), 0, ""},
      {chained(3000), SQL1_NO_ROOM, "more than 1000 nested terms"},
  };
  for (const auto& c : kCases) {
    SQL1_Handle statement{};
    EXPECT_EQ(c.status, SQL1_Prepare(path, c.sql.c_str(), &statement))
        << c.sql.size() << ": " << SQL1_LastError();
    if (c.status != 0) {
      EXPECT_NE(nullptr, strstr(SQL1_LastError(), c.reason))
          << c.sql.size() << ": " << SQL1_LastError();
      EXPECT_EQ(nullptr, statement.object) << c.sql.size();
    }
    SQL1_Free(&statement);
  }
  SQL1_Free(&path);
}

TEST(Dialect, InjectionAttemptsStayData) {
  SQL1_Handle path = openPath();
  static const char* const kValues[] = {"x' OR '1'='1", "x\" OR \"1\"=\"1",
                                        "'; DELETE FROM \"O4SRV.TNODELST\"; --", "*ALL"};
  for (const char* value : kValues) {
    // The value is bound to a marker, so quotes and semicolons in it are compared as plain
    // characters and match no node list.
    Result r = run(path, "SELECT NODE FROM O4SRV.TNODELST WHERE NODELIST = ?", {value});
    EXPECT_EQ(0, r.status) << value;
    EXPECT_TRUE(r.rows.empty()) << value;
  }
  // The same attempt as a literal: the doubled quotes make it one string, x' OR '1'='1, which no
  // row holds.
  Result r = run(path, "SELECT NODE FROM O4SRV.TNODELST WHERE NODELIST = 'x'' OR ''1''=''1'");
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(r.rows.empty());
  // All nine rows remain, so the DELETE inside the third value was not run.
  EXPECT_EQ(9u, run(path, "SELECT NODE FROM O4SRV.TNODELST").rows.size());
  SQL1_Free(&path);
}

TEST(Dialect, NodeListParameterAndHistoryRestrictRows) {
  SQL1_Handle path = openPath();
  static const struct {
    const char* sql;
    // The last number of the NODELIST parameter is the length of the name: with 8, "demo2:DMXX" is
    // read as "demo2:DM" and gives the same 2 rows. Two systems with two CPUs each make the 4
    // current rows; demo3:DM has none. With HISTORY() one system gives 192 rows.
    size_t rows;
  } kCases[] = {
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE  SYSTEM.PARMA(\"NODELIST\", \"*DEMO_SYSTEMS\", "
       "13)",
       4},
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE  SYSTEM.PARMA(\"NODELIST\", \"*DEMO_PRIMARY\", "
       "13)",
       2},
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE  SYSTEM.PARMA(\"NODELIST\", \"demo2:DM\", 8)", 2},
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE  SYSTEM.PARMA(\"NODELIST\", \"demo2:DMXX\", 8)",
       2},
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE  SYSTEM.PARMA(\"NODELIST\", \"demo3:DM\", 8)", 0},
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE  SYSTEM.PARMA(\"NODELIST\", \"*ALL\", 4)", 4},
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU HISTORY() WHERE  SYSTEM.PARMA(\"NODELIST\", "
       "\"demo1:DM\", 8)",
       192},
      {"SELECT WRITETIME,ORIGINNODE FROM KDM.DEMODISK AT (\"HUB_DEMO\") HISTORY() WHERE "
       "SYSTEM.PARMA(\"NODELIST\", \"*DEMO_SYSTEMS\", 13) AND MOUNT = \"/var\"",
       192},
  };
  for (const auto& c : kCases) {
    Result r = run(path, c.sql);
    EXPECT_EQ(0, r.status) << c.sql << ": " << SQL1_LastError();
    EXPECT_EQ(c.rows, r.rows.size()) << c.sql;
  }
  SQL1_Free(&path);
}

// Repeated statements reuse their translation; a script that changes the schema makes the next
// preparation see the new tables and columns.
TEST(Dialect, RepeatedStatementFollowsASchemaChange) {
  SQL1_Handle path = openPath();
  const char* kStar = "SELECT * FROM KDM.CACHETEST";
  // Running the statement before the table exists also checks that a failed preparation is not
  // remembered once the table is there.
  EXPECT_EQ(SQL1_NOT_FOUND, run(path, kStar).status) << "no such table yet";
  std::string script = ::testing::TempDir() + "/cache_test.sql";
  // The steps build on each other: the table is created, a column is added that reads as null,
  // then the column gets a value. SELECT * must show the new column without any change to its
  // text.
  static const struct {
    const char* sql;  // run as a script before the statement
    const char* row;  // the one row, columns between '|'
  } kSteps[] = {
      {"CREATE TABLE \"KDM.CACHETEST\"(NAME CHAR(8)); INSERT INTO \"KDM.CACHETEST\" VALUES('a');",
       "a"},
      {"ALTER TABLE \"KDM.CACHETEST\" ADD COLUMN CPUID INTEGER;", "a|NULL"},
      {"UPDATE \"KDM.CACHETEST\" SET CPUID = 7;", "a|7"}};
  for (const auto& step : kSteps) {
    FILE* file = fopen(script.c_str(), "w");
    ASSERT_NE(nullptr, file);
    fputs(step.sql, file);
    fclose(file);
    ASSERT_EQ(0, SQL1_ExecuteScript(kHub, script.c_str())) << step.sql << SQL1_LastError();
    // Round 0 prepares just after the script, round 1 repeats the identical text; both must return
    // the same row.
    for (int round = 0; round < 2; ++round) {
      Result result = run(path, kStar);
      ASSERT_EQ(0, result.status) << step.sql << " round " << round << SQL1_LastError();
      EXPECT_EQ(std::vector<std::string>{step.row}, result.rows) << step.sql << " round " << round;
    }
  }
  SQL1_Free(&path);
}

TEST(Descriptors, LayoutAndTypes) {
  SQL1_Handle path = openPath();
  SQL1_Handle statement{}, request{}, cursor{};
  ASSERT_EQ(0, SQL1_Prepare(path,
                            "SELECT ORIGINNODE,CPUID,NAME FROM KDM.DEMOCPU WHERE CPUID = ? "
                            "AND ORIGINNODE = ?",
                            &statement))
      << SQL1_LastError();
  ASSERT_EQ(0, SQL1_CreateRequest(path, statement, 0, nullptr, 1, &request, &cursor));
  sqlda *input = nullptr, *output = nullptr;
  ASSERT_EQ(0, SQL1_DescribeInput(request, &input));
  ASSERT_EQ(0, SQL1_DescribeOutput(cursor, &output));
  // The descriptors are read as raw bytes on purpose: clients rely on the offsets, and a check
  // through the struct's members would still pass if the layout shifted.
  const char* in = reinterpret_cast<const char*>(input);
  const char* out = reinterpret_cast<const char*>(output);
  int16_t count;
  // The input's count of 2 markers is read at offset 12, the output's count of 3 columns at offset
  // 14.
  memcpy(&count, in + 12, 2);
  EXPECT_EQ(2, count);
  memcpy(&count, out + 14, 2);
  EXPECT_EQ(3, count);
  static const struct {
    int index;
    int type;
    int max;
    const char* name;
  } kColumns[] = {{0, 452, 32, "ORIGINNODE"}, {1, 496, 4, "CPUID"}, {2, 452, 32, "NAME"}};
  for (const auto& c : kColumns) {
    // Entries start after a 16-byte header and are 80 bytes apart, so the one for CPUID, index 1,
    // begins at byte 96. Within an entry the type is at 0, the maximum length at 4, the name's
    // length at 24 and its text at 26.
    const char* entry = out + 16 + 80 * c.index;
    int16_t type, max, nameLength;
    memcpy(&type, entry, 2);
    memcpy(&max, entry + 4, 2);
    memcpy(&nameLength, entry + 24, 2);
    EXPECT_EQ(c.type, type) << c.name;
    EXPECT_EQ(c.max, max) << c.name;
    EXPECT_EQ(std::string(c.name), std::string(entry + 26, size_t(nameLength)));
  }
  // A marker takes its type from the column it is compared with: integer for CPUID, character for
  // ORIGINNODE.
  EXPECT_EQ(496, input->sqlvar[0].sqltype);
  EXPECT_EQ(452, input->sqlvar[1].sqltype);
  int32_t cpu = 1;
  memcpy(input->sqlvar[0].sqldata, &cpu, 4);
  memcpy(input->sqlvar[1].sqldata, "demo2:DM", 8);  // the rest stays blank
  ASSERT_EQ(0, SQL1_Open(request, input));
  ASSERT_EQ(0, SQL1_Fetch(cursor, output));
  EXPECT_EQ("demo2:DM", valueText(output->sqlvar[0]));
  // The fetched length is the full column width, although the name has 8 characters; that is why
  // valueText trims.
  EXPECT_EQ(32, output->sqlvar[0].sqllen);
  EXPECT_EQ("1", valueText(output->sqlvar[1]));
  EXPECT_EQ(SQL1_END_OF_ROWS, SQL1_Fetch(cursor, output));
  EXPECT_EQ(0, SQL1_Close(request));
  // A statement may be opened again after close; a null input binds null.
  input->sqlvar[0].sqlind = -1;
  ASSERT_EQ(0, SQL1_Open(request, input));
  // The first marker is now null, and in SQL a comparison with null is not true for any row, so
  // the result is empty but no error.
  EXPECT_EQ(SQL1_END_OF_ROWS, SQL1_Fetch(cursor, output));
  SQL1_Free(&request);
  SQL1_Free(&statement);
  SQL1_Free(&path);
}

TEST(Handles, StaleHandlesGiveTwoAndNoCall) {
  SQL1_Handle path = openPath();
  SQL1_Handle statement{}, request{}, cursor{};
  ASSERT_EQ(0, SQL1_Prepare(path, "SELECT NODE FROM O4SRV.TNODELST", &statement));
  ASSERT_EQ(0, SQL1_CreateRequest(path, statement, 0, nullptr, 1, &request, &cursor));
  // SQL1_Free clears the handle it is given, so copies are kept to play the part of handles used
  // after the free.
  SQL1_Handle oldRequest = request, oldCursor = cursor, oldPath = path;
  EXPECT_EQ(0, SQL1_Free(&request));
  EXPECT_EQ(nullptr, request.object);
  sqlda* descriptor = nullptr;
  EXPECT_EQ(SQL1_STALE_HANDLE, SQL1_Open(oldRequest, nullptr));
  // The cursor was not freed itself; it goes stale together with the request that created it.
  EXPECT_EQ(SQL1_STALE_HANDLE, SQL1_Fetch(oldCursor, nullptr));
  EXPECT_EQ(SQL1_STALE_HANDLE, SQL1_DescribeOutput(oldCursor, &descriptor));
  EXPECT_EQ(SQL1_STALE_HANDLE, SQL1_Close(oldRequest));
  EXPECT_EQ(SQL1_STALE_HANDLE, SQL1_Free(&oldRequest));
  EXPECT_EQ(SQL1_STALE_HANDLE, SQL1_Open(statement, nullptr));  // wrong kind
  SQL1_Free(&statement);
  SQL1_Free(&path);
  SQL1_Handle s2{};
  // Freeing the path makes its old copy stale as well, so nothing can be prepared on it.
  EXPECT_EQ(SQL1_STALE_HANDLE, SQL1_Prepare(oldPath, "SELECT NODE FROM O4SRV.TNODELST", &s2));
  SQL1_Handle zero{};
  // An attribute block starts with the number of pairs, followed by attribute and value in turn;
  // here it is one pair for attribute 100.
  int block[] = {1, 100, 0};
  EXPECT_EQ(SQL1_STALE_HANDLE, SQL1_GetPathAttributes(zero, block));
}

TEST(Paths, AttributesAndLookup) {
  const char *server = nullptr, *address = nullptr;
  int entries = -1;
  SQL1_LookupAnswer* lookup = nullptr;
  // A lookup hands back its texts together with an answer object, which is given back through
  // SQL1_DestroyLbLookup. The texts are compared before that call.
  ASSERT_EQ(0, SQL1_LbLookup(0x40000000, kHub, nullptr, nullptr, nullptr, nullptr, &server,
                             &address, &entries, &lookup));
  EXPECT_EQ(1, entries);
  EXPECT_STREQ("HUB_DEMO", server);
  EXPECT_STREQ(kAddress, address);
  EXPECT_EQ(0, SQL1_DestroyLbLookup(lookup));
  ASSERT_EQ(0, SQL1_LbLookup(0x40000000, "NO_SUCH_HUB", nullptr, nullptr, nullptr, nullptr, &server,
                             &address, &entries, &lookup));
  // An unknown hub is not an error: the call returns 0 and reports no entries, so callers have to
  // look at the count.
  EXPECT_EQ(0, entries);
  SQL1_Handle path = openPath();
  // Four pairs follow the count, with zeros as places for the answers. Index 2 receives the value
  // of attribute 100 and index 6 that of attribute 103.
  int first[] = {4, 100, 0, 110, 0, 103, 0, 111, 0};
  EXPECT_EQ(0, SQL1_GetPathAttributes(path, first));
  EXPECT_EQ(630, first[2]);
  EXPECT_EQ(630, first[6]);
  int second[] = {4, 112, 0, 108, 0, 11, 0, 12, 0};
  EXPECT_EQ(0, SQL1_GetPathAttributes(path, second));
  // Attribute 112 says whether the hub checks logons; the Logon test switches it off and on again.
  EXPECT_EQ(1, second[2]);
  int settings[] = {2, 9, 1208, 10, 0x3480001};
  EXPECT_EQ(0, SQL1_SetPathAttributes(path, settings));
  // An attribute that cannot be set is reported instead of being ignored.
  int bad[] = {1, 77, 1};
  EXPECT_EQ(SQL1_NOT_FOUND, SQL1_SetPathAttributes(path, bad));
  SQL1_Free(&path);
  static const char* const kBadPaths[] = {"", "CT/DS:{SERVER=SRVR01", "FOO:{X=1} CT/DS:{}",
                                          "NCS:{SOCKET=10.0.0.1:1} CT/DS:{SERVER=SRVR01}"};
  // Runs parallel to kBadPaths. The first three texts are malformed; the last one is well formed
  // but names a socket where no hub is registered.
  static const int kStatus[] = {SQL1_SYNTAX_ERROR, SQL1_SYNTAX_ERROR, SQL1_SYNTAX_ERROR,
                                SQL1_NO_SERVER};
  for (int i = 0; i < 4; ++i) {
    SQL1_Handle p{};
    EXPECT_EQ(kStatus[i], sql1cpth(kBadPaths[i], sql1cpli(), &p)) << kBadPaths[i];
  }
}

SQL1_Logon logonOf(const char* user, const char* password) {
  SQL1_Logon logon;
  // The fields have a fixed size and are filled up with zeros. A text as long as its field takes
  // all of it and leaves no terminator, and a longer one is cut.
  memset(&logon, 0, sizeof logon);
  memcpy(logon.user, user, strnlen(user, sizeof logon.user));
  memcpy(logon.password, password, strnlen(password, sizeof logon.password));
  memcpy(logon.client, "test", 4);
  return logon;
}

TEST(Logon, StatusesOfAValidatingHub) {
  // Both accounts have the right password in the table below, so the statuses come from their
  // flags alone.
  ASSERT_EQ(0, SQL1_AddUser(kHub, "gone", "pw", SQL1_USER_DISABLED));
  ASSERT_EQ(0, SQL1_AddUser(kHub, "old", "pw", SQL1_USER_EXPIRED));
  static const struct {
    const char* user;
    const char* password;
    // Each kind of refusal has its own status. The last row shows that the user named in the path
    // text is no account of the hub when it is sent as a logon.
    int status;
  } kCases[] = {{"sysadmin", "demo-Pass1", 0},
                {"viewer", "demo-Pass1", 0},
                {"sysadmin", "demo-Pass1", 0},
                {"sysadmin", "wrong", SQL1_LOGON_BAD_PASSWORD},
                {"nobody", "demo-Pass1", SQL1_LOGON_UNKNOWN_USER},
                {"", "x", SQL1_LOGON_NO_USER},
                {"gone", "pw", SQL1_LOGON_DISABLED},
                {"old", "pw", SQL1_LOGON_EXPIRED},
                {"KSH", "", SQL1_LOGON_UNKNOWN_USER}};
  for (const auto& c : kCases) {
    SQL1_Logon logon = logonOf(c.user, c.password);
    SQL1_Handle path{};
    EXPECT_EQ(c.status, sql1cpth(kRemotePath, &logon, &path)) << c.user;
    SQL1_Free(&path);
  }
  // Without validation every logon is accepted.
  ASSERT_EQ(0, SQL1_SetHubAttribute(kHub, 112, 0));
  // The same user was refused as unknown above and is accepted while validation is off.
  SQL1_Logon logon = logonOf("nobody", "x");
  SQL1_Handle path{};
  EXPECT_EQ(0, sql1cpth(kRemotePath, &logon, &path));
  SQL1_Free(&path);
  // The hub is shared by all tests, so validation must be switched on again; the next logon test
  // depends on it.
  ASSERT_EQ(0, SQL1_SetHubAttribute(kHub, 112, 1));
}

// Opens a path just to learn the status and frees it at once, so no path stays open between two
// attempts.
int logOn(const char* user, const char* password) {
  SQL1_Logon logon = logonOf(user, password);
  SQL1_Handle path{};
  int rc = sql1cpth(kRemotePath, &logon, &path);
  SQL1_Free(&path);
  return rc;
}

// A verified logon is remembered; changing the user forgets it, so the change holds at once.
TEST(Logon, ChangedUserIsCheckedAfreshAfterARememberedLogon) {
  static const struct {
    const char* password;  // set by the change
    int flags;
    const char* tried;
    int status;
  } kCases[] = {{"second", 0, "first", SQL1_LOGON_BAD_PASSWORD},
                {"second", 0, "second", 0},
                {"first", SQL1_USER_DISABLED, "first", SQL1_LOGON_DISABLED},
                {"first", SQL1_USER_EXPIRED, "first", SQL1_LOGON_EXPIRED}};
  for (const auto& c : kCases) {
    // Every case starts again from the password "first" and no flags, whatever the case before it
    // left.
    ASSERT_EQ(0, SQL1_AddUser(kHub, "changing", "first", 0));
    ASSERT_EQ(0, logOn("changing", "first")) << "before the change to " << c.password;
    // The second logon is the one that can be answered from memory; without it the test would not
    // show that the change forgets anything.
    ASSERT_EQ(0, logOn("changing", "first")) << "remembered, before " << c.password;
    ASSERT_EQ(0, SQL1_AddUser(kHub, "changing", c.password, c.flags));
    EXPECT_EQ(c.status, logOn("changing", c.tried))
        << "changed to " << c.password << " flags " << c.flags << ", tried " << c.tried;
    // Tried twice, so that the outcome of the first check after the change is not replaced by
    // something remembered.
    EXPECT_EQ(c.status, logOn("changing", c.tried)) << "again, tried " << c.tried;
  }
  // A remembered logon of one user says nothing about another password of it.
  ASSERT_EQ(0, SQL1_AddUser(kHub, "changing", "first", 0));
  ASSERT_EQ(0, logOn("changing", "first"));
  // Differs from the stored password in the case of one letter.
  EXPECT_EQ(SQL1_LOGON_BAD_PASSWORD, logOn("changing", "firsT"));
}

TEST(Failures, InjectedCommunicationFailures) {
  SQL1_Handle path = openPath();
  // Not every number can be injected: 140 is refused and leaves no failure waiting, while 160 is
  // accepted below.
  EXPECT_EQ(SQL1_SYNTAX_ERROR, SQL1_InjectFailure(kHub, 140, 1));
  // The count covers the next two calls of whatever kind. The preparation and the new path each
  // use up one, and the third call works again. The path in use was opened beforehand so as not to
  // take part in the count.
  ASSERT_EQ(0, SQL1_InjectFailure(kHub, 160, 2));
  SQL1_Handle statement{}, p2{};
  EXPECT_EQ(160, SQL1_Prepare(path, "SELECT NODE FROM O4SRV.TNODELST", &statement));
  EXPECT_EQ(160, sql1cpth(kRemotePath, sql1cpli(), &p2));
  EXPECT_EQ(0, SQL1_Prepare(path, "SELECT NODE FROM O4SRV.TNODELST", &statement));
  SQL1_Free(&statement);
  SQL1_Free(&path);
}

TEST(Behaviours, StatusRowsCommandsAndObjectAccess) {
  SQL1_Handle path = openPath();
  static const char* const kSteps[] = {
      "INSERT INTO O4SRV.TSITSTSH AT (\"*HUB\") ( SITNAME,ORIGINNODE,ATOMIZE,TYPE,NODE,DELTASTAT,"
      "LOCFLAG) VALUES( \"Demo_CPU_High\", \"demo2:DM\", N\"1\", 0, \"HUB_DEMO\", \"Y\", \"  \")",
      "INSERT INTO O4SRV.TSITSTSH AT (\"*HUB\") ( SITNAME,ORIGINNODE,ATOMIZE,DELTASTAT) VALUES( "
      "\"Demo_CPU_High\", \"demo2:DM\", N\"1\", \"A\")"};
  for (const char* step : kSteps) EXPECT_EQ(0, run(path, step).status) << step;
  Result r = run(path,
                 "SELECT DELTASTAT FROM O4SRV.ISITSTSH WHERE SITNAME = \"Demo_CPU_High\" "
                 "AND ORIGINNODE = \"demo2:DM\"");
  // Two inserts for the same situation and system leave one status row, which shows the later
  // state "A" and not "Y".
  ASSERT_EQ(1u, r.rows.size());
  EXPECT_EQ("A", r.rows[0]);
  // Selecting from this table carries out the command given in CLCMD. The message form is taken
  // apart into severity, category and text, and the user comes from ACTSECURE, as the log row read
  // next shows.
  r = run(path, "SELECT ACTSECURE,CLCMD FROM O4SRV.CLACTLCL WHERE ACTSECURE = ? AND CLCMD = ?",
          {"sysadmin", "message:severity=High;Category=Ops;message=Disk <full> & more"});
  EXPECT_EQ(0, r.status) << SQL1_LastError();
  ASSERT_EQ(1u, r.rows.size());
  r = run(path, "SELECT SEVERITY,CATEGORY,MESSAGE,USERID FROM O4SRV.TMSGLOG");
  ASSERT_EQ(1u, r.rows.size());
  EXPECT_EQ("High|Ops|Disk <full> & more|sysadmin", r.rows[0]);
  // A command beginning with "thresh:" stores its overrides; the situation named in the markup
  // then appears in O4SRV.TOVRRIDE.
  r = run(path,
          "SELECT CLCMD FROM O4SRV.CLACTRMT WHERE ACTSECURE = \"sysadmin\" AND CLCMD = "
          "'thresh:<overrides><situation name=\"Demo_CPU_High\"/></overrides>'");
  EXPECT_EQ(0, r.status) << SQL1_LastError();
  r = run(path, "SELECT SITNAME FROM O4SRV.TOVRRIDE");
  ASSERT_EQ(1u, r.rows.size());
  EXPECT_EQ("Demo_CPU_High", r.rows[0]);
  // A command that has neither known form is refused and not handed to the system.
  EXPECT_EQ(SQL1_UNSUPPORTED,
            run(path, "SELECT CLCMD FROM O4SRV.CLACTLCL WHERE CLCMD = 'rm -rf /'").status);
  EXPECT_EQ(0, run(path,
                   "INSERT INTO O4SRV.TOBJACCL AT (\"*HUB\") ( OBJNAME,NODEL,OPERATION) "
                   "VALUES( \"Demo_Disk_Low\", \"demo1:DM\", \"T\" )")
                   .status);
  // Distributing the situation to a system with operation "T" created a status row with state "P",
  // which no statement of this test inserted.
  r = run(path,
          "SELECT DELTASTAT FROM O4SRV.ISITSTSH WHERE SITNAME = 'Demo_Disk_Low' AND "
          "ORIGINNODE = 'demo1:DM'");
  ASSERT_EQ(1u, r.rows.size());
  EXPECT_EQ("P", r.rows[0]);
  EXPECT_EQ(0,
            run(path, "UPDATE O4SRV.TMSGLOG SET CATEGORY = 'Done' WHERE USERID = ?", {"sysadmin"})
                .status);
  // Empties the message log again, in the same way a client would: first mark the rows, then
  // delete by the mark.
  EXPECT_EQ(0,
            run(path, "DELETE FROM O4SRV.TMSGLOG AT (\"*HUB\") WHERE CATEGORY = \"Done\"").status);
  EXPECT_TRUE(run(path, "SELECT MESSAGE FROM O4SRV.TMSGLOG").rows.empty());
  SQL1_Free(&path);
}

struct Waiter {
  std::mutex lock;
  std::condition_variable cv;
  bool posted = false;
  long status = -1;
  std::thread::id thread;
  // Runs on a thread of the server. Status and thread are stored before posted is set, all under
  // the lock, so a woken waiter sees them complete. Notifying while the lock is held keeps the
  // test from destroying the Waiter before notify_all has returned.
  static void exit(long status, void* parameter) {
    Waiter* w = static_cast<Waiter*>(parameter);
    std::lock_guard<std::mutex> guard(w->lock);
    w->status = status;
    w->thread = std::this_thread::get_id();
    w->posted = true;
    w->cv.notify_all();
  }
};

TEST(Async, CompletionExitRunsOnADataServerThread) {
  SQL1_Handle path = openPath();
  Waiter waiter;
  // The exit receives the address of a local object, so the test must not leave before the exit
  // has been called.
  SQL1_Exit exit{SQL1_EXIT_ROUTINE, &Waiter::exit, &waiter};
  SQL1_Handle statement{}, request{}, cursor{};
  ASSERT_EQ(0, SQL1_Prepare(path, "SELECT CPUID FROM KDM.DEMOCPU HISTORY()", &statement));
  ASSERT_EQ(0, SQL1_CreateRequest(path, statement, 0, &exit, 1, &request, &cursor));
  sqlda* output = nullptr;
  ASSERT_EQ(0, SQL1_DescribeOutput(cursor, &output));
  ASSERT_EQ(0, SQL1_Open(request, nullptr));
  {
    std::unique_lock<std::mutex> guard(waiter.lock);
    // The condition is checked before sleeping, so an exit that ran earlier is not missed and a
    // spurious wake-up does no harm.
    waiter.cv.wait(guard, [&] { return waiter.posted; });
  }
  EXPECT_EQ(0, waiter.status);
  EXPECT_NE(std::this_thread::get_id(), waiter.thread);
  int rows = 0;
  while (SQL1_Fetch(cursor, output) == 0) ++rows;
  // Two systems with 192 history rows each.
  EXPECT_EQ(384, rows);
  SQL1_Free(&request);
  SQL1_Free(&statement);
  SQL1_Free(&path);
}

TEST(Concurrency, SixteenThreadsOnOnePath) {
  SQL1_Handle path = openPath();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run; the rest is shared by reference and outlives them thanks to the join below.
    threads.emplace_back([&, t] {
      std::string node = t % 2 ? "demo1:DM" : "demo2:DM";
      for (int i = 0; i < 200; ++i) {
        Result r;
        // Every tenth round writes instead of reading: i = 9, 19 up to 199 makes 20 inserts per
        // thread.
        if (i % 10 == 9) {
          std::string sql = "INSERT INTO O4SRV.TMSGLOG (USERID, MESSAGE) VALUES ('t" +
                            std::to_string(t) + "', '" + std::to_string(i) + "')";
          r = run(path, sql.c_str());
          if (r.status) failures++;
          continue;
        }
        r = run(path, "SELECT ORIGINNODE,CPUID FROM KDM.DEMOCPU WHERE ORIGINNODE = ?", {node});
        // Both rows must belong to the node this thread bound. A value or row mixed up with that
        // of another thread on the same path would show here, since neighbouring threads ask for
        // different nodes.
        bool ok = r.status == 0 && r.rows.size() == 2 && r.rows[0] == node + "|0" &&
                  r.rows[1] == node + "|1";
        if (!ok) failures++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  // Counts the rows of this test by their user names "t0" to "t15", so messages logged under other
  // names do not matter.
  Result r = run(path, "SELECT USERID FROM O4SRV.TMSGLOG WHERE USERID LIKE 't%'");
  EXPECT_EQ(16u * 20u, r.rows.size());
  SQL1_Free(&path);
}

// ---- audit trail ---------------------------------------------------------------------------
// Each thread keeps the stamp of its last second (every audit row is stamped): it must follow
// the clock, on every thread of its own.
TEST(HubTime, StampOfNowFollowsTheClock) {
  auto check = [] {
    for (int round = 0; round < 4; ++round) {  // the second turns between some rounds
      // The second may turn between two calls, so the time is taken on both sides and a stamp of
      // either second is accepted.
      long long before = time(nullptr);
      char stamp[HDS_HUB_STAMP_SIZE];
      HDS_HubStampNow(stamp);
      std::string copy = HDS_HubStamp();
      long long after = time(nullptr);
      EXPECT_EQ(16u, strlen(stamp));
      for (const std::string& made : {std::string(stamp), copy})
        EXPECT_TRUE(made == HDS_HubStampOf(before) || made == HDS_HubStampOf(after)) << made;
      // Three pauses of 400 ms lie between the first and the last stamp, 1.2 s in all, so at least
      // one second turns and a stamp that stood still would be found.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  };
  std::thread other(check);
  check();
  other.join();
}

// One line for each audit row with the result as its last field, so tests can compare the whole
// trail or search it for a complete line.
std::string auditRows(SQL1_Handle path) {
  Result r = run(path, "SELECT USERID, CLIENT, METHOD, TARGET, DETAIL, RESULT FROM O4SRV.TAUDIT");
  EXPECT_EQ(0, r.status) << SQL1_LastError();
  std::string all;
  for (const std::string& row : r.rows) all += row + "\n";
  return all;
}

// Runs storage-engine SQL on the demo hub through a script file of its own.
int runScript(const char* sql) {
  // mkstemp fills in the name and creates the file at once, so runs at the same time do not share
  // a script.
  char file[] = "/tmp/ksh-audit-script-XXXXXX";
  int fd = mkstemp(file);
  if (fd < 0) return -1;
  bool written = write(fd, sql, strlen(sql)) == ssize_t(strlen(sql));
  close(fd);
  // Gives -1 when the text could not be written in full, so that half a script is not executed.
  // The file is removed in either case.
  int rc = written ? SQL1_ExecuteScript(kHub, file) : -1;
  unlink(file);
  return rc;
}

TEST(AuditTrail, ChangeAndItsRowAreOneTransaction) {
  SQL1_Handle path = openPath();
  ASSERT_EQ(0, run(path, "DELETE FROM O4SRV.TSITDESC WHERE SITNAME = 'audit'").status);
  std::string before = auditRows(path);
  // Relies on an empty trail: the tests before this one set no audit record, so their changes left
  // no row.
  EXPECT_EQ("", before) << "a change made without an audit record leaves none";
  // The hub refers to this object until the record is taken back near the end of the test, so it
  // must live that long. The hub sets claimed when a change has used the record.
  SQL1_Audit record{"sysadmin", "127.0.0.1", "CT_SQL", "O4SRV.TSITDESC", "sql=...", 0};
  // Returns the record that was set before, here none. It holds for the calling thread.
  EXPECT_EQ(nullptr, SQL1_SetThreadAudit(&record));
  EXPECT_EQ(0, run(path, "SELECT SITNAME FROM O4SRV.TSITDESC").status);
  EXPECT_EQ(0, record.claimed) << "a read claims nothing";
  EXPECT_EQ(0,
            run(path, "INSERT INTO O4SRV.TSITDESC (SITNAME, TEXT) VALUES ('audit', 'one')").status);
  EXPECT_EQ(1, record.claimed);
  EXPECT_EQ(0, run(path, "UPDATE O4SRV.TSITDESC SET TEXT = 'two' WHERE SITNAME = 'audit'").status);
  // The insert claimed the record and wrote the row; the update found it claimed and added none.
  // Setting claimed back to 0, as done below, asks for a new row.
  EXPECT_EQ("sysadmin|127.0.0.1|CT_SQL|O4SRV.TSITDESC|sql=...|0\n", auditRows(path))
      << "one row for the record, however many changes it covers";

  // Without its audit row the change cannot be made: with the table gone, the update fails and
  // the text stays as it was.
  record.claimed = 0;
  ASSERT_EQ(0, runScript("ALTER TABLE \"O4SRV.TAUDIT\" RENAME TO \"AUDIT_AWAY\";"));
  EXPECT_NE(0,
            run(path, "UPDATE O4SRV.TSITDESC SET TEXT = 'three' WHERE SITNAME = 'audit'").status);
  // The table must be back under its name before the next audited change, or that one would fail
  // as well.
  ASSERT_EQ(0, runScript("ALTER TABLE \"AUDIT_AWAY\" RENAME TO \"O4SRV.TAUDIT\";"));
  Result text = run(path, "SELECT TEXT FROM O4SRV.TSITDESC WHERE SITNAME = 'audit'");
  EXPECT_EQ(std::vector<std::string>{"two"}, text.rows);

  // A change that fails leaves the row of its failure; a row of its own for what is no hub row.
  record.claimed = 0;
  // The trigger makes the storage engine itself refuse the update, so the failure comes after the
  // statement has been accepted and translated.
  ASSERT_EQ(0, runScript("CREATE TRIGGER \"#AUDIT_TEST_FAIL\" BEFORE UPDATE ON \"O4SRV.TSITDESC\" "
                         "WHEN NEW.TEXT = 'fail' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_EQ(SQL1_STORAGE_ERROR,
            run(path, "UPDATE O4SRV.TSITDESC SET TEXT = 'fail' WHERE SITNAME = 'audit'").status);
  ASSERT_EQ(0, runScript("DROP TRIGGER \"#AUDIT_TEST_FAIL\";"));
  // The change was undone, yet its record is used up: the failure has been written as a row with
  // result 8.
  EXPECT_EQ(1, record.claimed);
  SQL1_Audit refused{"viewer", "::1", "hub list add", "HUB_X", "", 0};
  // Writes a row directly, without any statement, with the result 6 given by the caller.
  EXPECT_EQ(0, SQL1_WriteAudit(kRemotePath, &refused, 6));
  // Hands back the record set earlier and leaves the thread without one, so later tests are not
  // audited with a pointer to a local object.
  EXPECT_EQ(&record, SQL1_SetThreadAudit(nullptr));
  std::string rows = auditRows(path);
  EXPECT_NE(std::string::npos, rows.find("sysadmin|127.0.0.1|CT_SQL|O4SRV.TSITDESC|sql=...|8\n"))
      << rows;
  EXPECT_NE(std::string::npos, rows.find("viewer|::1|hub list add|HUB_X||6\n")) << rows;
  SQL1_Free(&path);
}

TEST(AuditTrail, ClientsReadItButNeverChangeIt) {
  SQL1_Handle path = openPath();
  // The refusal must not depend on spelling: the table is named with and without its owner, and in
  // upper and lower case keywords.
  static const char* const kChanges[] = {
      "DELETE FROM O4SRV.TAUDIT",
      "delete from TAUDIT where USERID = 'viewer'",
      "UPDATE O4SRV.TAUDIT SET RESULT = 0",
      "INSERT INTO O4SRV.TAUDIT (USERID) VALUES ('nobody')",
  };
  std::string before = auditRows(path);
  for (const char* sql : kChanges) {
    EXPECT_EQ(SQL1_UNSUPPORTED, run(path, sql).status) << sql;
    EXPECT_NE(std::string::npos, std::string(SQL1_LastError()).find("written by the hub only"))
        << sql;
  }
  // Compares the full trail, so an altered or added row would be noticed as well as a deleted one.
  EXPECT_EQ(before, auditRows(path));
  static const struct {
    const char* text;
    // A name inside a string literal does not count. A text that cannot be read to its end counts
    // as naming the table, which errs on the side of refusal.
    int names;
  } kNames[] = {{"SELECT * FROM O4SRV.TAUDIT", 1},
                {"select USERID from taudit", 1},
                {"SELECT * FROM O4SRV.TSITDESC WHERE TEXT = 'TAUDIT'", 0},
                {"SELECT * FROM O4SRV.TSITDESC", 0},
                {"SELECT 'unterminated", 1}};
  for (const auto& c : kNames)
    EXPECT_EQ(c.names, SQL1_StatementNamesTable(c.text, "TAUDIT")) << c.text;
  SQL1_Free(&path);
}

// Runs sql on the SQLite file at path; the first value of its last row ("" when none).
std::string sqliteValue(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const char* rest = sql;
    // SQLite moves rest to the start of the next statement, which lets one text hold several. The
    // loop ends with the text, at the first error, or at a remainder without a statement, for
    // which stmt is null.
    while (*rest != '\0' && sqlite3_prepare_v2(db, rest, -1, &stmt, &rest) == SQLITE_OK && stmt) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // Each row overwrites the one before, so the last value stays; a null value becomes "".
        value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      }
      sqlite3_finalize(stmt);
    }
  }
  // Also needed after a failed open, because sqlite3_open usually hands out a connection object
  // even then.
  sqlite3_close(db);
  return value;
}

TEST(Schema, SqliteStoreOfVersionOneGetsTheAuditTrail) {
  char folder[] = "/tmp/ksh-ds-old-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  std::string file = std::string(folder) + "/old.db";
  // Registering creates a store with the current schema, and taking the hub out again leaves the
  // file to be edited directly through SQLite.
  ASSERT_EQ(0, SQL1_RegisterHub("HUB_OLD", nullptr, file.c_str(), nullptr, 0)) << SQL1_LastError();
  ASSERT_EQ(0, SQL1_UnregisterHub("HUB_OLD"));
  // What a store of the first version was: no audit trail, version row 1.
  sqliteValue(file,
              "DROP TABLE \"O4SRV.TAUDIT\"; UPDATE \"#SCHEMA\" SET VERSION = 1;"
              "INSERT INTO \"O4SRV.TNODELST\"(NODE) VALUES('kept');");
  // Makes sure the audit table is really gone; otherwise the test would pass without any upgrade.
  ASSERT_EQ("0",
            sqliteValue(file, "SELECT count(*) FROM sqlite_master WHERE name = 'O4SRV.TAUDIT'"));
  ASSERT_EQ(0, SQL1_RegisterHub("HUB_OLD", nullptr, file.c_str(), nullptr, 0)) << SQL1_LastError();
  // An upgraded store must not be taken for a new one.
  EXPECT_EQ(0, SQL1_HubIsNew("HUB_OLD"));
  ASSERT_EQ(0, SQL1_UnregisterHub("HUB_OLD"));
  EXPECT_EQ("2", sqliteValue(file, "SELECT max(VERSION) FROM \"#SCHEMA\""));
  EXPECT_EQ("1",
            sqliteValue(file, "SELECT count(*) FROM sqlite_master WHERE name = 'O4SRV.TAUDIT'"));
  // The row added before the upgrade is still there, so the store was extended and not built
  // afresh.
  EXPECT_EQ("kept", sqliteValue(file, "SELECT NODE FROM \"O4SRV.TNODELST\""));
  std::string command = "rm -rf '" + std::string(folder) + "'";
  (void)system(command.c_str());  // best effort clean-up of the temporary folder
}

// Runs each job on one thread of its own, one after another, and waits for it: a lookup keeps
// what it knows of the registry per thread, so the steps must all run on the same thread.
class OneThread {
 public:
  OneThread() : _thread([this] { serve(); }) {}
  ~OneThread() {
    // An empty function is the signal to stop: serve() acknowledges it and leaves its loop, after
    // which the thread can be joined.
    run(nullptr);
    _thread.join();
  }
  void run(std::function<void()> job) {
    std::unique_lock<std::mutex> hold(_lock);
    _job = std::move(job);
    _pending = true;
    _changed.notify_all();
    // Returning only after the job is done lets the caller read the variables the job has written
    // without a lock of its own. The same condition variable serves both directions, so each side
    // waits for its own state of _pending.
    _changed.wait(hold, [this] { return !_pending; });
  }

 private:
  void serve() {
    for (bool more = true; more;) {
      std::unique_lock<std::mutex> hold(_lock);
      _changed.wait(hold, [this] { return _pending; });
      more = _job != nullptr;
      // The job runs with the lock held, so it must not call run() on the same object; that would
      // wait for ever.
      if (more) _job();
      _pending = false;
      _changed.notify_all();
    }
  }
  std::mutex _lock;
  std::condition_variable _changed;
  std::function<void()> _job;
  bool _pending = false;
  // Declared last, because members are initialised in this order and the thread starts using the
  // lock, the condition and _pending as soon as it exists.
  std::thread _thread;
};

TEST(Registry, AThreadThatLookedUpBeforeSeesEachChangeAndHoldsNoHubTakenOut) {
  char folder[] = "/tmp/ksh-ds-reg-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string dir = folder;
  const char* name = "HUB_VIEW";
  const char* address = "127.0.0.1:1931";
  OneThread other;
  // Weak, so that the test does not itself keep the hub alive and spoil the check for expiry.
  std::weak_ptr<HDS_Hub> seen;
  bool byName = false, byAddress = false;
  auto lookUp = [&] {
    std::shared_ptr<HDS_Hub> hub = HDS_FindHub(name);
    byName = hub != nullptr;
    // Name and address must lead to the same hub object; two failed lookups do not count as
    // agreement.
    byAddress = HDS_FindHubByAddress(address) == hub && hub != nullptr;
    seen = hub;
  };
  // The second pass registers the same name and address with another file, so a thread that still
  // remembered the first hub would return the wrong object.
  for (const char* file : {"/one.db", "/two.db"}) {
    ASSERT_EQ(0, SQL1_RegisterHub(name, nullptr, (dir + file).c_str(), address, 0))
        << SQL1_LastError();
    other.run(lookUp);
    EXPECT_TRUE(byName && byAddress) << file;
    EXPECT_EQ(HDS_FindHub(name), seen.lock()) << "the hub registered now, not an older one";
    ASSERT_EQ(0, SQL1_UnregisterHub(name));
    // Checked before the other thread looks anything up again: taking the hub out must release it
    // even while that thread is idle.
    EXPECT_TRUE(seen.expired()) << "the other thread's lookup does not keep the hub alive";
    other.run(lookUp);
    EXPECT_FALSE(byName || byAddress) << file;
  }
  EXPECT_NE(nullptr, HDS_FindHub(kHub)) << "the other hubs stay found";
  std::string command = "rm -rf '" + dir + "'";
  (void)system(command.c_str());  // best effort clean-up of the temporary folder
}

TEST(StripedCounter, CountsEveryAddOfManyThreadsAndNeverReadsLess) {
  HDS_StripedCounter counter;
  // Four threads more than there are stripes, so some must share one and additions to the same
  // stripe are tested too.
  const int threads = int(HDS_THREAD_STRIPES) + 4, adds = 20000;  // stripes shared too
  std::atomic<bool> decreased{false};
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t)
    adders.emplace_back([&] {
      unsigned long last = 0;
      for (int i = 0; i < adds; ++i) {
        counter++;
        // Each thread reads the total 20 times while all are adding and compares it with its own
        // last reading; a sum that went down would set the flag.
        if (i % 1000 == 0) {
          unsigned long now = counter.load();
          if (now < last) decreased = true;
          last = now;
        }
      }
    });
  for (auto& adder : adders) adder.join();
  // Read after the join, when no addition is pending, so the total has to be exact.
  EXPECT_EQ(static_cast<unsigned long>(threads) * adds, counter.load());
  EXPECT_FALSE(decreased.load());
}

}  // namespace

// Registers DemoHub before the run, so the hub exists when the first test starts. The framework
// owns the environment object and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DemoHub);
  return RUN_ALL_TESTS();
}

// Tests register themselves during static initialisation, before main is entered, so this one runs
// although it stands below main.
TEST(Behaviours, NodeStatusChangesAreCounted) {
  SQL1_Handle path = openPath();
  // clang-format off
  static const struct {
    const char* sql;
    // Whether the counter must change. An update of the node status table moves it even when no
    // row matches, as for 'nobody'; reading that table or updating another one does not.
    bool moves;
  } kCases[] = {
      /* statement                                                              count moves */
      {"SELECT THRUNODE FROM O4SRV.INODESTS WHERE NODE = 'demo1:DM'", false},
      {"UPDATE O4SRV.INODESTS SET THRUNODE = 'HUB_DEMO' WHERE NODE = 'demo1:DM'", true},
      {"UPDATE O4SRV.INODESTS SET THRUNODE = 'HUB_DEMO' WHERE NODE = 'nobody'", true},
      {"SELECT NODE FROM O4SRV.TNODELST", false},
      {"UPDATE O4SRV.TNODELST SET NODETYPE = 'V' WHERE NODE = 'nobody'", false},
  };
  // clang-format on
  for (const auto& c : kCases) {
    // Taken anew for each case, and the check asks only whether the value differs, not by how
    // much.
    unsigned long before = SQL1_NodeStatusChanges();
    EXPECT_EQ(0, run(path, c.sql).status) << c.sql;
    EXPECT_EQ(c.moves, SQL1_NodeStatusChanges() != before) << c.sql;
  }
}
