// tests/methods/ack_expiry_test.cpp: the data-server behaviour behind the status and command
// methods: acknowledgements that expire and raise their event again, hub logs read with a target,
// command selects with a target term.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dataserver/ack_expiry.h"
#include "dataserver/hub_store.h"
#include "dataserver/translator.h"
#include "platform/sql1.h"

namespace {

class AckExpiry : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/ksh-ack-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir = folder;
    hub = std::make_unique<HDS_Hub>("HUB_A", "SRV", dir + "/hub.db", "127.0.0.1:1", true);
    std::string error;
    ASSERT_EQ(0, hub->open(&error)) << error;
    c = hub->acquire(&error);
    ASSERT_NE(nullptr, c) << error;
    exec("INSERT INTO \"O4SRV.TSITSTSH\" VALUES('S1','N1','','0','HUB','Y','r','1','1','')");
  }
  void TearDown() override {
    if (c != nullptr) hub->release(c);
    hub.reset();
    std::string command = "rm -rf '" + dir + "'";
    (void)system(command.c_str());  // best effort clean-up of the temporary folder
  }

  void exec(const std::string& sql) {
    std::string message;
    ASSERT_EQ(0, c->execute(sql, &message)) << sql << ": " << message;
  }
  // A status row for S1 on N1 (GBLTMSTMP carries the expiry of an acknowledgement).
  void status(const char* state, const char* global) {
    exec(std::string("INSERT INTO \"O4SRV.TSITSTSH\" VALUES('S1','N1','','0','HUB','") + state +
         "','x','1','" + global + "','')");
  }
  std::string scalar(const std::string& sql) {
    std::string error;
    HDS_Statement* stmt = c->statement(sql, &error);
    EXPECT_NE(nullptr, stmt) << sql << ": " << error;
    std::string out = "<none>";
    if (stmt != nullptr && stmt->step() == HDS_STEP_ROW) {
      int length = 0;
      const char* text = stmt->text(0, &length);
      out = text ? std::string(text, size_t(length)) : "NULL";
    }
    if (stmt != nullptr) stmt->reset();
    return out;
  }
  std::string current() { return scalar("SELECT DELTASTAT FROM \"O4SRV.ISITSTSH\""); }
  std::string expiries() { return scalar("SELECT count(*) FROM \"#ACKEXPIRY\""); }
  int sweep(long long later) {
    std::string error;
    int rc = HDS_RaiseExpiredAcknowledgements(c, hub->dialect(), time(nullptr) + later, 60, &error);
    EXPECT_EQ(0, rc) << error;
    return rc;
  }

  std::string dir;
  std::unique_ptr<HDS_Hub> hub;
  HDS_Connection* c = nullptr;
};

TEST_F(AckExpiry, RaisedAgainOnceTheExpiryPasses) {
  status("A", "5");  // five minutes
  EXPECT_EQ("A", current());
  EXPECT_EQ("1", expiries());
  sweep(4 * 60);
  EXPECT_EQ("A", current()) << "not yet expired";
  sweep(5 * 60 + 1);
  EXPECT_EQ("Y", current());
  EXPECT_EQ("0", expiries());
  EXPECT_EQ("2", scalar("SELECT count(*) FROM \"O4SRV.TSITSTSH\" WHERE DELTASTAT = 'Y'"))
      << "the raise is a history row too";
  sweep(3600);
  EXPECT_EQ("2", scalar("SELECT count(*) FROM \"O4SRV.TSITSTSH\" WHERE DELTASTAT = 'Y'"))
      << "raised once";
}

TEST_F(AckExpiry, AnExpiryWhoseRaiseFailsIsKeptForTheNextSweep) {
  status("A", "5");
  exec(
      "CREATE TRIGGER \"#REFUSE\" BEFORE INSERT ON \"O4SRV.TSITSTSH\" WHEN NEW.DELTASTAT = 'Y' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::string error;
  EXPECT_EQ(SQL1_STORAGE_ERROR,
            HDS_RaiseExpiredAcknowledgements(c, hub->dialect(), time(nullptr) + 3600, 60, &error));
  EXPECT_NE(std::string::npos, error.find("refused")) << error;
  EXPECT_EQ("1", expiries()) << "the claim went back with the raise";
  EXPECT_EQ("A", current());
  exec("DROP TRIGGER \"#REFUSE\"");
  sweep(3600);
  EXPECT_EQ("Y", current());
  EXPECT_EQ("0", expiries());
}

TEST_F(AckExpiry, WhatKeepsOrDropsAnExpiry) {
  static const struct {
    const char* label;
    const char* steps;  // state:global pairs applied after the raise of SetUp
    const char* current;
    const char* expire;  // the kept expiry, "<none>" when none
  } kCases[] = {
      {"acknowledged with expiry", "A:5", "A", "5"},
      {"leading digits count", "A:7x", "A", "7"},
      {"acknowledged without expiry", "A:1261231064942000", "A", "<none>"},
      {"reset drops it", "A:5 N:1261231064942000", "N", "<none>"},
      {"resurface drops it", "A:5 E:1261231064942000", "Y", "<none>"},
      {"new raise drops it", "A:5 Y:1261231064942000", "Y", "<none>"},
      {"a second acknowledgement of an acknowledged event changes nothing", "A:5 A:9", "A", "5"},
      {"acknowledging a reset event sets none", "N:1 A:5", "N", "<none>"},
  };
  for (const auto& k : kCases) {
    exec("DELETE FROM \"#ACKEXPIRY\"; UPDATE \"O4SRV.ISITSTSH\" SET DELTASTAT = 'Y'");
    std::string steps = k.steps;
    for (size_t at = 0; at < steps.size();) {
      size_t end = steps.find(' ', at);
      std::string step = steps.substr(at, end == std::string::npos ? std::string::npos : end - at);
      status(step.substr(0, 1).c_str(), step.substr(2).c_str());
      at = end == std::string::npos ? steps.size() : end + 1;
    }
    EXPECT_EQ(k.current, current()) << k.label;
    EXPECT_EQ(k.expire, scalar("SELECT EXPIRE FROM \"#ACKEXPIRY\"")) << k.label;
    EXPECT_GE(1, std::stoi(expiries())) << k.label;
  }
}

TEST_F(AckExpiry, TranslatorMarksStatusTablesAndReadsHubLogsWithATarget) {
  static const struct {
    const char* sql;
    bool status;
  } kCases[] = {
      {"SELECT SITNAME FROM O4SRV.ISITSTSH WHERE SYSTEM.PARMA(\"NODELIST\", \"*ALL\", 4)", true},
      {"INSERT INTO O4SRV.TSITSTSH (SITNAME) VALUES (?)", true},
      {"SELECT MESSAGE FROM O4SRV.TMSGLOG WHERE SYSTEM.PARMA(\"NODELIST\", \"demo1:DM\", 8)",
       false},
      {"SELECT OVERRIDES FROM O4SRV.TOVRRIDE WHERE SYSTEM.PARMA(\"NODELIST\", \"*ALL\", 4)", false},
      {"SELECT ACTSECURE,CLCMD FROM O4SRV.CLACTRMT WHERE  SYSTEM.PARMA(\"NODELIST\", \"n\", 1) AND "
       "ACTSECURE = ? AND CLCMD = ?",
       false},
  };
  for (const auto& k : kCases) {
    HDS_Translation t;
    std::string error;
    EXPECT_EQ(0, HDS_Translate(*hub, k.sql, &t, &error)) << k.sql << ": " << error;
    EXPECT_EQ(k.status, t.situationStatus) << k.sql;
  }
  HDS_Translation command;
  std::string error;
  ASSERT_EQ(0, HDS_Translate(*hub, kCases[4].sql, &command, &error)) << error;
  EXPECT_EQ(HDS_COMMAND_THRESHOLD, command.command);
  EXPECT_GE(command.commandParam, 0);
}

}  // namespace
