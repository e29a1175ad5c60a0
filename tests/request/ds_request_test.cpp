// tests/request/ds_request_test.cpp: data-source requests against the real data server on the
// demo hub: log-on, the shared global path, validation, reconnects, stale handles, selects of
// every catalogued demo table, and many threads on one hub.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/attr_parser.h"
#include "catalog/catalog.h"
#include "platform/sql1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/logon_throttle.h"
#include "server/server_start.h"
#include "tests/support/trace_capture.h"

namespace {

const char kHub[] = "HUB_DEMO";
const char kOldHub[] = "HUB_OLD";
const char kPassword[] = "demo-Pass1";

// Without the variable the demo data is looked for under the current directory.
std::string sourceDir() {
  const char* dir = getenv("KSH_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

// The demo hub and an old hub (version attribute 103 below 400), for the whole executable.
class DemoHubs : public testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the real name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/ksh-req-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir_ = folder;
    ASSERT_EQ(0, SQL1_RegisterHub(kHub, nullptr, (dir_ + "/demo.db").c_str(), "127.0.0.1:1918", 0))
        << SQL1_LastError();
    // Seeding addresses the hub by name, so it follows the registration.
    ASSERT_EQ(0, SQL1_SeedDemoHub(kHub, (sourceDir() + "/demo").c_str(), kPassword))
        << SQL1_LastError();
    ASSERT_EQ(0,
              SQL1_RegisterHub(kOldHub, nullptr, (dir_ + "/old.db").c_str(), "127.0.0.1:1919", 0))
        << SQL1_LastError();
    ASSERT_EQ(0, SQL1_SetHubAttribute(kOldHub, 103, 399));
    // With a valid user in place, a refused log-on to this hub cannot be blamed on the
    // credentials.
    ASSERT_EQ(0, SQL1_AddUser(kOldHub, "sysadmin", kPassword, 0));
    ASSERT_EQ(0, SQL1_RegisterHub("HUB_LOCAL", "local", (dir_ + "/local.db").c_str(), nullptr,
                                  SQL1_HUB_LOCAL))
        << SQL1_LastError();
  }
  void TearDown() override {
    (void)SQL1_UnregisterHub(kHub);
    (void)SQL1_UnregisterHub(kOldHub);
    (void)SQL1_UnregisterHub("HUB_LOCAL");
    // The hubs are unregistered first, since their database files lie in this folder.
    std::string command = "rm -rf '" + dir_ + "'";
    (void)system(command.c_str());  // best effort: a temporary folder
  }

 private:
  std::string dir_;
};
// Registers the environment while static objects are being set up, before the tests run.
// GoogleTest takes ownership and deletes the object.
testing::Environment* const kDemoHubs = testing::AddGlobalTestEnvironment(new DemoHubs);

// The hubs serve the whole executable and earlier tests leave their counts behind, so callers
// compare a reading before with one after.
SQL1_Counters counters(const char* hub) {
  SQL1_Counters c{};
  EXPECT_EQ(0, SQL1_GetCounters(hub, &c));
  return c;
}

// Runs a select to its end on the hub's global path (or with credentials); returns the status
// and the rows as "a|b|c" texts with trailing blanks dropped.
struct Rows {
  // The first code that is not 0 in the chain of calls. Reaching the end of the rows counts as
  // success.
  int status = 0;
  int columns = 0;
  std::vector<std::string> rows;
};

std::string columnText(const sqlvar& v, DS_SQLSelect& select, int index) {
  if (select.GetOutputNull(index) == 1) return "NULL";
  // GetOutputValue is given no size, so the buffer has to be at least as large as the widest
  // column selected.
  char buffer[512];
  if (select.GetOutputValue(index, buffer) != 0) return "?";
  // The low bit of the type marks a column that may be null. Clearing it lets 497 be handled as
  // 496 and 493 as 492.
  int type = v.sqltype & ~1;
  if (type == 496) {
    int32_t x;
    memcpy(&x, buffer, 4);
    return std::to_string(x);
  }
  if (type == 492) {
    int64_t x;
    memcpy(&x, buffer, 8);
    return std::to_string(x);
  }
  // The value is taken by its length because nothing promises a terminator.
  std::string text(buffer, static_cast<size_t>(v.sqllen));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Each step runs only if the one before gave 0, so status names the first failure and rows stays
// empty when the statement never opened. A null bind means that no marker is set, so a null value
// cannot be bound through this helper.
Rows selectAll(WSQL_Hub* hub, const char* sql, const char* bind = nullptr) {
  Rows result;
  // The request takes a writable char pointer. The copy is declared before select and therefore
  // outlives it.
  std::string text = sql;
  DS_SQLSelect select(hub, &text[0]);
  select._useGlobalPath = 1;
  result.status = select.login(0);
  if (result.status == 0) result.status = select.create(0, nullptr);
  if (result.status == 0 && bind != nullptr) {
    (void)select.cleanInputValue(0);
    result.status = select.setInputValue(0, bind, -1);
  }
  if (result.status == 0) result.status = select.open();
  if (result.status != 0) return result;
  result.columns = select._output->sqld;
  int rc;
  while ((rc = select.fetch()) == 0) {
    std::string row;
    for (int i = 0; i < result.columns; ++i)
      row += (i != 0 ? "|" : "") + columnText(select._output->sqlvar[i], select, i);
    result.rows.push_back(row);
  }
  // The fetch loop ends on any code other than 0. Only one that is not the normal end of rows is
  // reported.
  if (rc != SQL1_END_OF_ROWS) result.status = rc;
  (void)select.close();
  (void)select.drop();
  return result;
}

// The first log-on costs one lookup, one path and two attribute reads. The three that follow must
// leave all three counters where they were.
TEST(Login, FirstLogonLooksUpOnceAndLaterLogonsReuseTheGlobalPath) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  SQL1_Counters before = counters(kHub);
  DS_SQLRequest first(&hub, nullptr);
  first._useGlobalPath = 1;
  ASSERT_EQ(0, first.login(0));
  SQL1_Counters after = counters(kHub);
  EXPECT_EQ(1u, after.lookups - before.lookups);
  EXPECT_EQ(1u, after.paths - before.paths);
  EXPECT_EQ(2u, after.attributeReads - before.attributeReads);
  EXPECT_EQ(DS_PHASE_PATH, first._phase);
  EXPECT_EQ(WSQL_VALIDATION_ON, hub._validation);  // the demo hub validates logons
  EXPECT_NE(0, hub._hubFlags & WSQL_HUB_VALIDATION_FLAG);
  EXPECT_EQ(1, hub._globalPathOpen);
  // The request borrows the hub's handle instead of getting a path of its own.
  EXPECT_EQ(hub._globalPath.value, first._path.value);
  for (int i = 0; i < 3; ++i) {
    DS_SQLRequest later(&hub, nullptr);
    later._useGlobalPath = 1;
    EXPECT_EQ(0, later.login(0)) << i;
  }
  SQL1_Counters reused = counters(kHub);
  EXPECT_EQ(after.lookups, reused.lookups);
  EXPECT_EQ(after.paths, reused.paths);
  EXPECT_EQ(after.attributeReads, reused.attributeReads);
}

// The hub learns its server from the anchor, not from a lookup: the lookup count must not move,
// while one path is still opened.
TEST(Login, LocalHubNeedsNoLookup) {
  HSV1_LocalServer local{};
  snprintf(local.managementServerName, sizeof local.managementServerName, "HUB_LOCAL");
  snprintf(local.serverName, sizeof local.serverName, "local");
  local.flags = HSV1_FLAG_LOGON_SETTINGS | HSV1_FLAG_RECENT;
  WSQL_Anchor anchor{};
  anchor.localServer = &local;
  // The hub has to be constructed and given its path while the anchor is set.
  gAnchor = &anchor;
  WSQL_Hub hub("HUB_LOCAL", "soap", "local", nullptr);
  (void)hub.setServerPath("HUB_LOCAL", "local");
  // The anchor is a local of this test, so the global pointer must not outlive it or be seen by
  // other tests.
  gAnchor = nullptr;
  SQL1_Counters before = counters("HUB_LOCAL");
  Rows rows = selectAll(&hub, "SELECT NODE FROM O4SRV.TNODELST");
  EXPECT_EQ(0, rows.status) << SQL1_LastError();
  SQL1_Counters after = counters("HUB_LOCAL");
  EXPECT_EQ(before.lookups, after.lookups);
  EXPECT_EQ(1u, after.paths - before.paths);
  EXPECT_EQ(WSQL_VALIDATION_OFF, hub._validation);  // from the anchor: validation not configured
}

// A wrong password, an unknown user and an empty user name each have a status of their own, and
// all three leave the request without a path.
TEST(Login, PrivatePathsCheckTheCredentialsAndClearThem) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  static const struct {
    const char* user;
    const char* password;
    int status;
  } kCases[] = {{"sysadmin", kPassword, 0},
                {"viewer", kPassword, 0},
                {"sysadmin", "wrong", 1006},
                {"nobody", kPassword, 1005},
                {"", kPassword, 1010}};
  for (const auto& c : kCases) {
    DS_SQLRequest request(&hub, nullptr);
    ASSERT_EQ(0, request.setLogon(c.user, c.password, "127.0.0.1"));
    EXPECT_EQ(c.status, request.login(DS_LOGIN_VALIDATE)) << c.user << "/" << c.password;
    EXPECT_EQ(c.status == 0 ? DS_PHASE_PATH : DS_PHASE_NONE, request._phase) << c.user;
    // The 48 bytes of the log-on field are zeroed after a refused log-on as well as after a
    // successful one.
    EXPECT_EQ(std::string(48, '\0'), std::string(request._logon, 48)) << c.user;
  }
  DS_SQLRequest tooLong(&hub, nullptr);
  // The password has 17 characters. setLogon refuses it with 1 before any log-on, and nothing of
  // the user or password stays in the field.
  EXPECT_EQ(1, tooLong.setLogon("sysadmin", "a-password-of-17c", nullptr));
  EXPECT_EQ(std::string(48, '\0'), std::string(tooLong._logon, 48));
}

TEST(Login, PasswordsAreNeverTraced) {
  // Detail is switched on because more is written at that level than at the default one, so a
  // leaked password would have more places to show up.
  TraceCapture trace("detail");
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  // One accepted and one refused log-on, so that the traces of both outcomes are searched.
  for (const char* password : {kPassword, "Secret-Wrong9"}) {
    DS_SQLRequest request(&hub, nullptr);
    ASSERT_EQ(0, request.setLogon("sysadmin", password, "client"));
    (void)request.login(DS_LOGIN_VALIDATE);
  }
  std::string text = trace.Text();
  EXPECT_EQ(std::string::npos, text.find(kPassword)) << text;
  EXPECT_EQ(std::string::npos, text.find("Secret-Wrong9")) << text;
  // One mask for both, whatever the password's length.
  EXPECT_NE(std::string::npos, text.find("Create Path Logon 'sysadmin' 'xxxxxxx' 'client'"))
      << text;
  // Eight x in a row would mean a mask longer than seven. The passwords have 10 and 13 characters,
  // so a mask following their length would be caught here.
  EXPECT_EQ(std::string::npos, text.find("xxxxxxxx")) << text;
}

TEST(Login, OldHubEndsEveryLogonIn107) {
  WSQL_Hub hub(kOldHub, "soap", "old", nullptr);
  // Two global log-ons in a row show that the first refusal leaves nothing for the second to
  // reuse. The third uses credentials of its own.
  for (int16_t global : {1, 1, 0}) {
    DS_SQLRequest request(&hub, nullptr);
    request._useGlobalPath = global;
    if (global == 0) {
      ASSERT_EQ(0, request.setLogon("sysadmin", kPassword, nullptr));
    }
    EXPECT_EQ(107, request.login(0)) << global;
    EXPECT_EQ(DS_PHASE_NONE, request._phase);
  }
  // The refusal comes without a decision on validation, so the hub's state and its flag must both
  // still be unset.
  EXPECT_EQ(WSQL_VALIDATION_UNDETERMINED, hub._validation);
  EXPECT_EQ(0, hub._hubFlags & WSQL_HUB_VALIDATION_FLAG);
}

// Only a log-on the data server answers from what it remembers may run where nothing may wait: a
// first one hashes its password, a refused one hashes again, a throttled one pauses.
TEST(Login, AnswersAtOnceOnlyARememberedLogonOfAnUnthrottledUser) {
  // A user of its own, because both the remembered log-on and the failures counted here would mix
  // with those of the users in other tests.
  ASSERT_EQ(0, SQL1_AddUser(kHub, "quickuser", kPassword, 0)) << SQL1_LastError();
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  EXPECT_FALSE(DS_SQLRequest::logonAnswersAtOnce(&hub, "quickuser", kPassword))
      << "the hub's paths are not open yet";
  // Opens the hub's paths, so the answers from here on depend on the user and password alone.
  DS_SQLRequest global(&hub, nullptr);
  global._useGlobalPath = 1;
  ASSERT_EQ(0, global.login(0));
  auto logOn = [&hub](const char* password) {
    DS_SQLRequest request(&hub, nullptr);
    EXPECT_EQ(0, request.setLogon("quickuser", password, "127.0.0.1"));
    return request.login(DS_LOGIN_VALIDATE);
  };
  // The steps build on each other and must keep their order: the second works only because its own
  // log-on succeeds, and the last shows that a refused log-on does not wipe out the remembered
  // one.
  static const struct {
    const char* step;
    const char* logOnWith;  // null: no log-on before the question
    const char* password;
    bool atOnce;
  } kSteps[] = {{"before the first log-on", nullptr, kPassword, false},
                {"after it", kPassword, kPassword, true},
                {"another password", nullptr, "wrong", false},
                {"a user never seen", nullptr, nullptr, false},
                {"after a refused log-on, the right password", "wrong", kPassword, true}};
  for (const auto& s : kSteps) {
    // The result is ignored on purpose, since one step logs on with a wrong password to cause a
    // refusal.
    if (s.logOnWith != nullptr) (void)logOn(s.logOnWith);
    // A null password selects a user the hub has never seen, asked about with the valid password.
    const char* user = s.password != nullptr ? "quickuser" : "nobody";
    EXPECT_EQ(s.atOnce,
              DS_SQLRequest::logonAnswersAtOnce(&hub, user, s.password ? s.password : kPassword))
        << s.step;
  }
  // With the refusal from the last step this makes kFreeFailures + 1 refusals in a row, with no
  // success between them.
  for (int i = 0; i < WSQL_LogonThrottle::kFreeFailures; ++i)
    EXPECT_NE(0, logOn("wrong")) << "failure " << i;
  EXPECT_FALSE(DS_SQLRequest::logonAnswersAtOnce(&hub, "quickuser", kPassword))
      << "the throttle would pause the next log-on";
  WSQL_LogonForgetFailures();
  // Forgetting the failures is enough. The remembered log-on is still there, so no new one is
  // needed first.
  EXPECT_TRUE(DS_SQLRequest::logonAnswersAtOnce(&hub, "quickuser", kPassword));
}

TEST(Login, UnknownHubGives5) {
  WSQL_Hub hub("HUB_NOWHERE", "soap", "nowhere", nullptr);
  DS_SQLRequest request(&hub, nullptr);
  request._useGlobalPath = 1;
  // A hub name that was not registered ends the log-on with 5, and the hub object is left without
  // a server path.
  EXPECT_EQ(5, request.login(0));
  EXPECT_EQ(nullptr, hub._serverPath);
}

TEST(Login, CommunicationFailureDropsThePathAndReconnectsOnce) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  // Opens the global path first, so that the failure below has a path to drop. It also keeps the
  // old handle for comparison.
  DS_SQLRequest warm(&hub, nullptr);
  warm._useGlobalPath = 1;
  ASSERT_EQ(0, warm.login(0));
  SQL1_Counters before = counters(kHub);
  {
    TraceCapture trace("flow");
    // One injected failure hits the first attempt. The reconnect then meets none, and the log-on
    // as a whole succeeds.
    ASSERT_EQ(0, SQL1_InjectFailure(kHub, 160, 1));
    DS_SQLRequest request(&hub, nullptr);
    ASSERT_EQ(0, request.setLogon("sysadmin", kPassword, nullptr));
    EXPECT_EQ(0, request.login(DS_LOGIN_VALIDATE));
    EXPECT_EQ(1, trace.Count("Attempting re-connect to hub HUB_DEMO for status 160"))
        << trace.Text();
    EXPECT_EQ(1, trace.Count("Dropping Global Path to QMX HUB_DEMO")) << trace.Text();
  }
  SQL1_Counters after = counters(kHub);
  EXPECT_EQ(1u, after.lookups - before.lookups);  // the reconnect looked the hub up again
  EXPECT_EQ(1, hub._globalPathOpen);
  // warm still holds the old value, so a difference proves that the path was rebuilt and not kept.
  EXPECT_NE(hub._globalPath.value, warm._path.value);  // a new global path
  {
    TraceCapture trace("flow");
    // The first failure uses up the single reconnect and the second hits that retry, so 160
    // reaches the caller.
    ASSERT_EQ(0, SQL1_InjectFailure(kHub, 160, 2));
    DS_SQLRequest request(&hub, nullptr);
    ASSERT_EQ(0, request.setLogon("sysadmin", kPassword, nullptr));
    EXPECT_EQ(160, request.login(DS_LOGIN_VALIDATE));  // the second failure ends the logon
    EXPECT_EQ(1, trace.Count("Attempting re-connect")) << trace.Text();
    EXPECT_EQ(nullptr, hub._serverPath);
  }
  // The hub is shared with the tests that follow, so any injected failure left over has to be
  // cleared.
  ASSERT_EQ(0, SQL1_InjectFailure(kHub, 160, 0));
}

TEST(Handles, StaleHandlesGive2AndCallNothing) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  char sql[] = "SELECT NODE FROM O4SRV.TNODELST";
  DS_SQLSelect select(&hub, sql);
  select._useGlobalPath = 1;
  ASSERT_EQ(0, select.login(0));
  (void)hub.setGlobalPathStatus(155);  // the hub drops and frees its global path
  SQL1_Counters before = counters(kHub);
  EXPECT_EQ(2, select.create(0, nullptr));
  // An unchanged prepare count shows that the stale handle was turned away before a statement was
  // prepared.
  EXPECT_EQ(before.prepares, counters(kHub).prepares);
  EXPECT_EQ(DS_PHASE_PATH, select._phase);  // the global path belongs to the hub
  // No statement was created, so the phase check answers with -1. The 2 above is the answer for a
  // stale handle.
  EXPECT_EQ(-1, select.open());
  EXPECT_EQ(-1, select.fetch());

  DS_SQLSelect second(&hub, sql);
  second._useGlobalPath = 1;
  ASSERT_EQ(0, second.login(0));  // rebuilt by the next logon
  ASSERT_EQ(0, second.create(0, nullptr));
  // Takes a copy of the handle before drop, so there is still a value to present once the
  // statement is gone.
  SQL1_Handle stale = second._request;
  ASSERT_EQ(0, second.drop());
  EXPECT_EQ(2, SQL1_Open(stale, nullptr));
  EXPECT_EQ(2, SQL1_Free(&stale));
}

// The calls have a fixed order: login, create, open, fetch, close, drop. One made in the wrong
// phase returns -1, and the correct sequence still works afterwards.
TEST(Phases, OperationsOutOfOrderGiveMinusOne) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  char sql[] = "SELECT NODE, NODETYPE FROM O4SRV.TNODELST WHERE NODELIST = \"*DEMO_SYSTEMS\"";
  DS_SQLSelect select(&hub, sql);
  EXPECT_EQ(-1, select.create(0, nullptr));
  EXPECT_EQ(-1, select.open());
  EXPECT_EQ(-1, select.close());
  EXPECT_EQ(-1, select.drop());
  select._useGlobalPath = 1;
  ASSERT_EQ(0, select.login(0));
  ASSERT_EQ(0, select.create(0, nullptr));
  char value[64];
  EXPECT_EQ(-1, select.GetOutputValue(0, value));  // not open yet
  ASSERT_EQ(0, select.open());
  ASSERT_EQ(0, select.fetch());
  // The statement selects two columns, so 1 is the last valid index.
  EXPECT_EQ(0, select.GetOutputValue(1, value));
  EXPECT_EQ(-1, select.GetOutputValue(2, value));  // index equal to the number of columns
  EXPECT_EQ(-1, select.GetOutputValue(-1, value));
  EXPECT_EQ(0, select.close());
  ASSERT_EQ(0, select.open());  // a closed statement may run again
  EXPECT_EQ(0, select.close());
  EXPECT_EQ(0, select.drop());
  // Dropping the statement ends only the statement. The request goes back to holding its path.
  EXPECT_EQ(DS_PHASE_PATH, select._phase);
}

TEST(Select, BindsTextIntegerAndNullThroughTheDataServer) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  Rows text =
      selectAll(&hub, "SELECT NODE FROM O4SRV.TNODELST WHERE NODELIST = ?", "*DEMO_SYSTEMS");
  ASSERT_EQ(0, text.status);
  EXPECT_EQ((std::vector<std::string>{"demo1:DM", "demo2:DM", "demo3:DM"}), text.rows);
  // The value is passed as the text "1" and compared with a numeric column. The ORDER BY fixes the
  // order, so whole vectors can be compared.
  Rows number = selectAll(&hub,
                          "SELECT ORIGINNODE, NAME FROM KDM.DEMOCPU WHERE CPUID = ? "
                          "ORDER BY ORIGINNODE",
                          "1");
  ASSERT_EQ(0, number.status);
  EXPECT_EQ((std::vector<std::string>{"demo1:DM|cpu1", "demo2:DM|cpu1"}), number.rows);

  // Written out step by step because selectAll treats a null bind as no bind at all.
  char sql[] = "SELECT NODE FROM O4SRV.TNODELST WHERE NODELIST = ?";
  DS_SQLSelect select(&hub, sql);
  select._useGlobalPath = 1;
  ASSERT_EQ(0, select.login(0));
  ASSERT_EQ(0, select.create(0, nullptr));
  ASSERT_EQ(0, select.setInputNull(0));
  ASSERT_EQ(0, select.open());
  EXPECT_EQ(SQL1_END_OF_ROWS, select.fetch());  // nothing equals null
}

// The last PARMA argument is the length of the text before it: 13 for "*DEMO_SYSTEMS" and 8 for
// "demo3:DM". That node is in the demo list but has no rows in this table, so its range is 0 to 0.
TEST(Select, HistoryAndNodeListsRestrictRows) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  static const struct {
    const char* sql;
    size_t minimum;
    size_t maximum;
  } kCases[] = {
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE SYSTEM.PARMA(\"NODELIST\", \"*DEMO_SYSTEMS\", 13)",
       1, 100},
      {"SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE SYSTEM.PARMA(\"NODELIST\", \"demo3:DM\", 8)", 0,
       0},
      {"SELECT ORIGINNODE, WRITETIME FROM KDM.DEMOCPU HISTORY() WHERE ORIGINNODE = \"demo1:DM\"", 2,
       100000}};
  // The unrestricted count is the baseline that the selection for one node has to stay below.
  Rows all = selectAll(&hub, "SELECT ORIGINNODE FROM KDM.DEMOCPU");
  ASSERT_EQ(0, all.status);
  for (const auto& c : kCases) {
    Rows rows = selectAll(&hub, c.sql);
    ASSERT_EQ(0, rows.status) << c.sql << " " << SQL1_LastError();
    EXPECT_GE(rows.rows.size(), c.minimum) << c.sql;
    EXPECT_LE(rows.rows.size(), c.maximum) << c.sql;
  }
  Rows demo2 = selectAll(&hub,
                         "SELECT ORIGINNODE FROM KDM.DEMOCPU WHERE "
                         "SYSTEM.PARMA(\"NODELIST\", \"demo2:DM\", 8)");
  ASSERT_EQ(0, demo2.status);
  EXPECT_LT(demo2.rows.size(), all.rows.size());
  for (const std::string& row : demo2.rows) EXPECT_EQ("demo2:DM", row);
}

// Every table the demo attribute files describe is in the catalog and answers a select of all
// its catalogued columns. A command table answers only a select that names its command.
TEST(Select, EveryDemoTableIsCataloguedAndSelectable) {
  // Removes a catalog left by earlier code, so that what is checked below comes from this parse
  // alone. The parser has to create a new one, since the pointer is used right after it.
  delete WSQL_CatalogPtr;
  WSQL_CatalogPtr = nullptr;
  WSQL_AttrParser parser;
  ASSERT_EQ(0u, parser.parseDir((sourceDir() + "/demo/attr").c_str()));
  std::vector<std::pair<std::string, std::string>> statements;
  // ForEach passes an untyped argument through to its callback. The lambda captures nothing and
  // gets the result vector that way.
  WSQL_CatalogPtr->ForEach(
      [](WSQL_Table* table, void* argument) {
        std::string columns;
        LinkedListIter iter(table->columns);
        // Builds the select list in the order of the catalog, with a comma before each name except
        // the first.
        while (WSQL_Column* column = static_cast<WSQL_Column*>(iter.Next()))
          columns += (columns.empty() ? "" : ", ") + std::string(column->name);
        auto* statements = static_cast<std::vector<std::pair<std::string, std::string>>*>(argument);
        statements->emplace_back(table->name, "SELECT " + columns + " FROM " + table->name);
        // This table takes a message command. Without the WHERE clause the select would name no
        // command and get no answer.
        if (strcmp(table->name, "O4SRV.CLACTLCL") == 0)
          statements->back().second +=
              " WHERE CLCMD = 'message:severity=1;Category=test;message=catalog select'";
        if (strcmp(table->name, "O4SRV.CLACTRMT") == 0)
          statements->back().second +=
              " WHERE CLCMD = 'thresh:<situation name=\"Demo_CPU_High\"/>'";
      },
      &statements);
  std::vector<std::string> names;
  for (const auto& s : statements) names.push_back(s.first);
  for (const char* expected :
       {"KDM.DEMOCPU", "KDM.DEMODISK", "O4SRV.TNODELST", "O4SRV.INODESTS", "O4SRV.ISITSTSH",
        "O4SRV.TSITSTSH", "O4SRV.TOBJACCL", "O4SRV.TPCYDESC", "O4SRV.TACTYPCY", "O4SRV.TTMPLSIT",
        "O4SRV.TMANOBJS", "O4SRV.CLACTLCL", "O4SRV.CLACTRMT", "SYSTEM.SYSTABLES",
        "SYSTEM.SYSAPPLS"})
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), expected)) << expected;
  EXPECT_STREQ("Demo_CPU", WSQL_CatalogPtr->GetTable("KDM.DEMOCPU")->objectName);
  EXPECT_EQ(WSQL_CatalogPtr->GetTable("KDM.DEMODISK"),
            WSQL_CatalogPtr->GetTableByObject("demo_disk"));
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  for (const auto& s : statements) {
    Rows rows = selectAll(&hub, s.second.c_str());
    EXPECT_EQ(0, rows.status) << s.second << ": " << SQL1_LastError();
    // The statement named each column of the table, so the data server must return as many as the
    // catalog lists.
    EXPECT_EQ(WSQL_CatalogPtr->GetTable(s.first.c_str())->columns->Count(), rows.columns)
        << s.second;
  }
  Rows cpu = selectAll(&hub,
                       "SELECT ORIGINNODE, CPUID, BUSY, NAME FROM KDM.DEMOCPU "
                       "WHERE ORIGINNODE = \"demo1:DM\" ORDER BY CPUID");
  ASSERT_EQ(0, cpu.status);
  ASSERT_FALSE(cpu.rows.empty());
  // Finding the text at position 0 makes this a test of how the row begins: node demo1:DM and,
  // because of the ordering, CPU 0.
  EXPECT_EQ(0u, cpu.rows[0].find("demo1:DM|0|"));
}

// The inserted row stays in the shared hub. Its own node list, *TX_TEST, keeps it out of the
// selects that count the *DEMO_SYSTEMS nodes.
TEST(Transaction, ChangesRowsAndReportsFailures) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  char insert[] =
      "INSERT INTO O4SRV.TNODELST (NODE, NODETYPE, NODELIST) VALUES "
      "(\"demo9:DM\", \"M\", \"*TX_TEST\")";
  DS_SQLTransaction transaction(&hub, insert);
  transaction._useGlobalPath = 1;
  ASSERT_EQ(0, transaction.login(0));
  ASSERT_EQ(0, transaction.create(0, nullptr)) << SQL1_LastError();
  EXPECT_EQ(0, transaction.executeTransaction());
  // Executing leaves the statement created, not open, as there are no rows to fetch.
  EXPECT_EQ(DS_PHASE_CREATED, transaction._phase);
  Rows rows = selectAll(&hub, "SELECT NODE FROM O4SRV.TNODELST WHERE NODELIST = \"*TX_TEST\"");
  EXPECT_EQ(std::vector<std::string>{"demo9:DM"}, rows.rows);

  char bad[] = "SELECT NOPE FROM O4SRV.TNOPE";
  DS_SQLSelect refused(&hub, bad);
  refused._useGlobalPath = 1;
  ASSERT_EQ(0, refused.login(0));
  EXPECT_NE(0, refused.create(0, nullptr));
  // A refused statement takes the request back only as far as its path, so the log-on is not lost.
  EXPECT_EQ(DS_PHASE_PATH, refused._phase);
  EXPECT_EQ(1, hub._globalPathOpen);  // not a communication failure: the path stays
}

TEST(Select, CompletionExitReportsRowsReady) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  // The exit may be called on another thread, so the call count and the status are changed under
  // the mutex. The address of this object travels as the exit's parameter.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    int calls = 0;
    long status = -1;
    static void exit(long status, void* parameter) {
      Waiter* w = static_cast<Waiter*>(parameter);
      std::lock_guard<std::mutex> lock(w->mutex);
      w->status = status;
      ++w->calls;
      w->ready.notify_one();
    }
  } waiter;
  // Declared before select, so both the exit and the waiter still exist when the request is
  // destroyed.
  SQL1_Exit exit{SQL1_EXIT_ROUTINE, &Waiter::exit, &waiter};
  char sql[] = "SELECT NODE FROM O4SRV.TNODELST WHERE NODELIST = \"*DEMO_SYSTEMS\"";
  DS_SQLSelect select(&hub, sql);
  select._useGlobalPath = 1;
  ASSERT_EQ(0, select.login(0));
  ASSERT_EQ(0, select.create(0, &exit));
  ASSERT_EQ(0, select.open());
  {
    std::unique_lock<std::mutex> lock(waiter.mutex);
    // The condition is tested before waiting, so a call that came in before this point is not
    // missed.
    waiter.ready.wait(lock, [&] { return waiter.calls > 0; });
  }
  EXPECT_EQ(0, waiter.status);
  int rows = 0;
  while (select.fetch() == 0) ++rows;
  EXPECT_EQ(3, rows);
  // Fetching the rows must not trigger the exit again.
  EXPECT_EQ(1, waiter.calls);
}

// 16 threads x 200 statements on one hub through its global path: every statement gets exactly
// its own rows.
TEST(Concurrency, ManyThreadsShareOneGlobalPath) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  const char* kNodes[] = {"demo1:DM", "demo2:DM"};
  // Failures are counted in atomics by the worker threads and checked once, after all of them have
  // been joined.
  std::atomic<int> failures{0};
  std::atomic<int> statements{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Neighbouring threads ask for different nodes in the same turn, so rows delivered to the
        // wrong statement would carry the wrong node name.
        const char* node = kNodes[(t + i) % 2];
        // The array is local to the turn, so each request has its own writable copy of the
        // statement.
        char sql[] =
            "SELECT ORIGINNODE, CPUID, NAME FROM KDM.DEMOCPU WHERE ORIGINNODE = ? "
            "ORDER BY CPUID";
        DS_SQLSelect select(&hub, sql);
        select._useGlobalPath = 1;
        int rc = select.login(0);
        if (rc == 0) rc = select.create(0, nullptr);
        if (rc == 0) {
          (void)select.cleanInputValue(0);
          rc = select.setInputValue(0, node, -1);
        }
        if (rc == 0) rc = select.open();
        int rows = 0;
        // rc carries the first error past the remaining steps. After a complete run it holds the
        // end-of-rows code, which the check below requires.
        while (rc == 0 && (rc = select.fetch()) == 0) {
          std::string origin = columnText(select._output->sqlvar[0], select, 0);
          std::string cpu = columnText(select._output->sqlvar[1], select, 1);
          std::string name = columnText(select._output->sqlvar[2], select, 2);
          // In this table the name is "cpu" followed by the CPU number, so a CPUID of 1 must come
          // with "cpu1". Columns mixed from two rows would break that.
          if (origin != node || name != "cpu" + cpu) ++failures;
          ++rows;
        }
        // Each of the two nodes has exactly two CPU rows, so a missing or extra row counts as a
        // failure too.
        if (rc != SQL1_END_OF_ROWS || rows != 2) ++failures;
        // Close and drop are made under one hold of the request's lock, so no other holder of that
        // lock can come between them.
        BSS1_GetLock(&select._lock);
        (void)select.close();
        (void)select.drop();
        BSS1_ReleaseLock(&select._lock);
        ++statements;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  // 16 threads times 200 turns. A thread that stopped early would leave the count short.
  EXPECT_EQ(3200, statements.load());
  // After 3200 statements were closed and dropped, the shared path must still be open, because it
  // belongs to the hub and not to the requests.
  EXPECT_EQ(1, hub._globalPathOpen);
}

}  // namespace
