// tests/dataserver/pg_schema_test.cpp: the hub's schema on PostgreSQL: an older version is
// upgraded at open, a newer one is refused, and changes made by another process are counted.
// Runs on the test cluster named by KSH_TEST_PG_CLUSTER (tests/support/pg_cluster.py).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "dataserver/hub_store.h"
#include "dataserver/pg_schema.h"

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
        "#TTMPLSIT_CHANGED",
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

}  // namespace
