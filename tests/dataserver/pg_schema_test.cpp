// tests/dataserver/pg_schema_test.cpp: the hub's schema on PostgreSQL: an older version is
// upgraded at open, a newer one is refused, changes made by another process are counted, and a
// node-list condition follows the lists whoever changes them, and so does a remembered log-on.
// Runs on the test cluster named by KSH_TEST_PG_CLUSTER (tests/support/pg_cluster.py).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dataserver/data_server.h"
#include "dataserver/hub_store.h"
#include "dataserver/pg_schema.h"
#include "dataserver/statement_run.h"
#include "dataserver/translator.h"

namespace {

std::string clusterUri(const std::string& database) {
  const char* folder = getenv("KSH_TEST_PG_CLUSTER");
  std::ifstream info(std::string(folder ? folder : "") + "/info");
  int port = 0;
  info >> port;
  return port ? "postgresql://ksh@127.0.0.1:" + std::to_string(port) + "/" + database : "";
}

// Runs sql on database; the first value of the last result ("" when none).
std::string run(const std::string& database, const std::string& sql) {
  PGconn* c = PQconnectdb(clusterUri(database).c_str());
  EXPECT_EQ(CONNECTION_OK, PQstatus(c)) << PQerrorMessage(c);
  PGresult* r = PQexec(c, sql.c_str());
  ExecStatusType status = PQresultStatus(r);
  EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
      << sql.substr(0, 200) << ": " << PQresultErrorMessage(r);
  std::string value = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(c);
  return value;
}

class PgSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    if (clusterUri("postgres").empty()) GTEST_SKIP() << "no test cluster (KSH_TEST_PG_CLUSTER)";
    database = "schema_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : database) c = char(tolower(c));
    run("postgres", "DROP DATABASE IF EXISTS " + database);
    run("postgres", "CREATE DATABASE " + database);
  }
  std::string database;
};

TEST_F(PgSchema, UpgradesEveryOlderVersionToTheCurrentOne) {
  for (int from = 1; from < HDS_PG_SCHEMA_VERSION; ++from) {
    SCOPED_TRACE("from version " + std::to_string(from));
    run("postgres", "DROP DATABASE IF EXISTS " + database);
    run("postgres", "CREATE DATABASE " + database);
    std::string steps;
    for (int step = 1; step <= from; ++step) steps += HDS_PgSchemaStep(step);
    run(database, steps +
                      "CREATE TABLE \"#SCHEMA\"(version INTEGER NOT NULL);"
                      "INSERT INTO \"#SCHEMA\" VALUES(" +
                      std::to_string(from) +
                      ");"
                      "INSERT INTO \"O4SRV.TNODELST\" VALUES('kept', 'M', '*L', '')");
    HDS_Hub hub("HUB_PG", "HUB_PG", clusterUri(database), "", false);
    std::string error;
    ASSERT_EQ(0, hub.open(&error)) << error;
    EXPECT_FALSE(hub.created());
    EXPECT_EQ(std::to_string(HDS_PG_SCHEMA_VERSION),
              run(database, "SELECT version FROM \"#SCHEMA\""));
    // The change notices of the current version: the cached tables, not situation status.
    EXPECT_EQ(
        "#INODESTS_CHANGED,#SYSAPPLS_CHANGED,#TMANOBJS_CHANGED,#TNODELST_CHANGED,"
        "#TTMPLSIT_CHANGED,#USERS_CHANGED",
        run(database,
            "SELECT string_agg(tgname, ',' ORDER BY tgname) FROM pg_trigger "
            "WHERE tgname LIKE '%\\_CHANGED'"));
    EXPECT_EQ("kept", run(database, "SELECT node FROM \"O4SRV.TNODELST\""));
    EXPECT_NE(nullptr, hub.table("O4SRV.TNODELST"));
    EXPECT_NE(nullptr, hub.table("O4SRV.TAUDIT")) << "version 3: the audit trail";
  }
}

TEST_F(PgSchema, NewStoreIsCreatedOnceAndANewerOneRefused) {
  {
    HDS_Hub hub("HUB_PG", "HUB_PG", clusterUri(database), "", false);
    std::string error;
    ASSERT_EQ(0, hub.open(&error)) << error;
    EXPECT_TRUE(hub.created());
  }
  {
    HDS_Hub again("HUB_PG", "HUB_PG", clusterUri(database), "", false);
    std::string error;
    ASSERT_EQ(0, again.open(&error)) << error;
    EXPECT_FALSE(again.created());
  }
  run(database, "UPDATE \"#SCHEMA\" SET version = " + std::to_string(HDS_PG_SCHEMA_VERSION + 1));
  HDS_Hub newer("HUB_PG", "HUB_PG", clusterUri(database), "", false);
  std::string error;
  EXPECT_NE(0, newer.open(&error));
  EXPECT_NE(std::string::npos, error.find("newer than this program knows")) << error;
}

TEST_F(PgSchema, CountsWhatAnotherProcessChanges) {
  HDS_Hub hub("HUB_PG", "HUB_PG", clusterUri(database), "", false);
  std::string error;
  ASSERT_EQ(0, hub.open(&error)) << error;
  auto waitFor = [&](unsigned long beyond) {
    for (int i = 0; i < 200 && hub.changes() <= beyond; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return hub.changes() > beyond;
  };
  ASSERT_TRUE(waitFor(0)) << "the watch counts its first connection";
  // Statement of another process, whether the hub counts it, whether node status moves too.
  // Each is followed by a node status insert, counted for sure: notices come in commit order, so
  // once that one is counted, the statement's own notice would have been counted before it.
  const struct {
    const char* sql;
    bool counted, nodeStatus;
  } kCases[] = {
      {"INSERT INTO \"O4SRV.INODESTS\"(node, o4online) VALUES('n1', 'Y')", true, true},
      {"UPDATE \"O4SRV.INODESTS\" SET thrunode = 'T1' WHERE node = 'n1'", true, true},
      {"INSERT INTO \"O4SRV.TNODELST\" VALUES('n1', 'M', '*L', '')", true, false},
      {"INSERT INTO \"O4SRV.TTMPLSIT\" VALUES('s', 't', 'Warning')", true, false},
      {"INSERT INTO \"O4SRV.TMANOBJS\" VALUES('m', 'n1', 't')", true, false},
      {"INSERT INTO \"SYSTEM.SYSAPPLS\"(node, appl_name) VALUES('n1', 'KDM')", true, false},
      {"INSERT INTO \"O4SRV.TPCYDESC\"(pcyname) VALUES('p')", false, false},
      {"INSERT INTO \"#USERS\"(userid) VALUES('u')", false, false},
      {"INSERT INTO \"O4SRV.ISITSTSH\"(sitname, originnode, atomize, deltastat) "
       "VALUES('s', 'n1', '', 'Y')",
       false, false},
  };
  for (const auto& c : kCases) {
    unsigned long before = hub.changes(), nodeStatusBefore = HDS_NodeStatusChanges();
    run(database, c.sql);
    run(database, "INSERT INTO \"O4SRV.INODESTS\"(node, o4online) VALUES('marker', 'Y')");
    unsigned long expected = before + (c.counted ? 2 : 1);
    EXPECT_TRUE(waitFor(expected - 1)) << c.sql;
    EXPECT_EQ(expected, hub.changes()) << c.sql;
    EXPECT_EQ(nodeStatusBefore + (c.nodeStatus ? 2 : 1), HDS_NodeStatusChanges()) << c.sql;
  }
}

// The first column of the rows hub's translation of text selects, sorted; "failed: ..." when it
// does not translate or run. Run on a connection of the test's own: what is checked is the text
// the translation gives the engine.
std::vector<std::string> selected(HDS_Hub& hub, const std::string& database, const char* text,
                                  std::string* sql = nullptr) {
  std::shared_ptr<const HDS_Translation> t;
  std::string error;
  if (HDS_Prepare(&hub, text, &t, &error) != 0) return {"failed: " + error};
  if (sql != nullptr) *sql = t->sql;
  std::vector<std::string> values;
  std::vector<const char*> params;
  for (const HDS_Param& p : t->params) {
    std::string value = p.text;
    while (p.trimBlanks && !value.empty() && value.back() == ' ') value.pop_back();
    values.push_back(value);
  }
  for (const std::string& v : values) params.push_back(v.c_str());
  PGconn* c = PQconnectdb(clusterUri(database).c_str());
  PGresult* r = PQexecParams(c, t->sql.c_str(), int(params.size()), nullptr, params.data(), nullptr,
                             nullptr, 0);
  std::vector<std::string> rows;
  if (PQresultStatus(r) != PGRES_TUPLES_OK) rows.push_back("failed: " + t->sql);
  for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i)
    rows.push_back(PQgetvalue(r, i, 0));
  PQclear(r);
  PQfinish(c);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A change through hub's own data server, as a client's statement runs.
void change(HDS_Hub& hub, const char* text) {
  std::shared_ptr<const HDS_Translation> t;
  std::string error;
  ASSERT_EQ(0, HDS_Prepare(&hub, text, &t, &error)) << text << ": " << error;
  HDS_Run run;
  ASSERT_EQ(0, run.start(&hub, t.get(), nullptr, nullptr, &error)) << text << ": " << error;
}

// A node-list condition on a name that is no list selects that node's rows without looking in
// the lists, and follows every change of them: at once for a change the hub made itself, as
// soon as the notice comes for one of another process.
TEST_F(PgSchema, NodeListConditionFollowsTheLists) {
  HDS_Hub one("HUB_PG", "HUB_PG", clusterUri(database), "", false);
  HDS_Hub two("HUB_PG", "HUB_PG", clusterUri(database), "", false);
  std::string error;
  ASSERT_EQ(0, one.open(&error)) << error;
  ASSERT_EQ(0, two.open(&error)) << error;
  run(database,
      "INSERT INTO \"O4SRV.INODESTS\"(node, originnode) VALUES('n1', 'n1'), ('n2', 'n2'), "
      "('n3', 'n3'); INSERT INTO \"O4SRV.TNODELST\" VALUES('x', 'V', 'n1', '')");
  auto known = [](HDS_Hub& hub) {
    for (int i = 0; i < 200; ++i) {
      unsigned long serial;
      if (hub.engine().nodeLists(&serial) != nullptr) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(known(one) && known(two)) << "the watches read the lists";
  const char* list = "SELECT NODE FROM O4SRV.INODESTS WHERE SYSTEM.PARMA(\"NODELIST\", \"*L\", 2)";
  const char* node = "SELECT NODE FROM O4SRV.INODESTS WHERE SYSTEM.PARMA(\"NODELIST\", \"n1\", 2)";
  std::string sql;
  typedef std::vector<std::string> Rows;
  EXPECT_EQ(Rows{}, selected(one, database, list, &sql));
  EXPECT_EQ(std::string::npos, sql.find("TNODELST")) << sql;
  // n1 names a list of another type only: still one node.
  EXPECT_EQ(Rows{"n1"}, selected(one, database, node, &sql));
  EXPECT_EQ(std::string::npos, sql.find("TNODELST")) << sql;
  // Who changes the lists (a hub, or another process), and what *L then selects.
  const struct {
    HDS_Hub* by;
    const char* sql;
    Rows rows;
  } kSteps[] = {
      {&two, "INSERT INTO O4SRV.TNODELST VALUES('n1', 'M', '*L', '')", {"n1"}},
      {nullptr, "INSERT INTO \"O4SRV.TNODELST\" VALUES('n2', ' ', '*L', '')", {"n1", "n2"}},
      {&one, "DELETE FROM O4SRV.TNODELST WHERE NODE = 'n1' AND NODELIST = '*L'", {"n2"}},
      {&two, "UPDATE O4SRV.TNODELST SET NODETYPE = 'V' WHERE NODELIST = '*L'", {}},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.sql);
    if (step.by != nullptr) {
      change(*step.by, step.sql);
      EXPECT_EQ(step.rows, selected(*step.by, database, list)) << "at once through the changer";
    } else {
      run(database, step.sql);
    }
    for (HDS_Hub* hub : {&one, &two}) {
      Rows rows;
      for (int i = 0; i < 200 && (rows = selected(*hub, database, list)) != step.rows; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(step.rows, rows);
    }
  }
  EXPECT_EQ(Rows{"n1"}, selected(two, database, node));
}

// A log-on one process remembers stands only until another process changes the user: a new
// password, a disabled user or a removed row is seen by every hub-server on the database as soon
// as the notice comes, not at its next start.
TEST_F(PgSchema, RememberedLogOnFollowsAnotherProcessesChange) {
  HDS_Hub one("HUB_PG", "HUB_PG", clusterUri(database), "", false);
  HDS_Hub two("HUB_PG", "HUB_PG", clusterUri(database), "", false);
  std::string error;
  ASSERT_EQ(0, one.open(&error)) << error;
  ASSERT_EQ(0, two.open(&error)) << error;
  ASSERT_EQ(0, one.addUser("alice", "first", 0));
  auto settlesAt = [&](const char* password, int expected) {
    int status = -1;
    for (int i = 0; i < 100 && (status = two.verifyLogon("alice", password)) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return status;
  };
  ASSERT_EQ(0, settlesAt("first", 0));
  ASSERT_EQ(0, two.verifyLogon("alice", "first")) << "remembered now";
  // What another process does to the user, and what the second hub then answers.
  const struct {
    const char* what;
    std::function<void()> change;
    const char* password;
    int expected;
  } kCases[] = {
      {"new password through the first hub", [&] { one.addUser("alice", "second", 0); }, "first",
       SQL1_LOGON_BAD_PASSWORD},
      {"the new one then works", [] {}, "second", 0},
      {"disabled through the first hub",
       [&] { one.addUser("alice", "second", SQL1_USER_DISABLED); }, "second", SQL1_LOGON_DISABLED},
      {"enabled again", [&] { one.addUser("alice", "second", 0); }, "second", 0},
      {"row removed by another connection",
       [&] { run(database, "DELETE FROM \"#USERS\" WHERE userid = 'alice'"); }, "second",
       SQL1_LOGON_UNKNOWN_USER},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(c.expected, settlesAt(c.password, c.expected));
  }
}

}  // namespace
