// tests/soap/answers_at_once_test.cpp: which parsed SOAP requests may run where nothing may wait,
// on the demo hub's real data server.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/sql1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "soap/answers_at_once.h"

namespace {

// Registers and seeds a throwaway demo hub once for the suite, has it remember one log-on, then
// asks for a table of request records whether each could be answered without waiting. The suite's
// set-up has to come first because the hub name used by the test is the one registered there, and
// the log-on has to precede the table because the one accepted row depends on it. Each record is
// filled by hand and not parsed, so a row can depart from the accepted form in a single field.
const char kHub[] = "HUB_QUICK";
const char kPassword[] = "demo-Pass1";

class QuickHub : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/ksh-quick-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir_ = folder;
    // Without KSH_SOURCE_DIR the demo data is taken from ./demo, so the test then has to be
    // started in the source folder.
    const char* source = getenv("KSH_SOURCE_DIR");
    ASSERT_EQ(0, SQL1_RegisterHub(kHub, nullptr, (dir_ + "/demo.db").c_str(), "127.0.0.1:1920", 0))
        << SQL1_LastError();
    ASSERT_EQ(0, SQL1_SeedDemoHub(kHub, (std::string(source ? source : ".") + "/demo").c_str(),
                                  kPassword))
        << SQL1_LastError();
  }
  static void TearDownTestSuite() {
    (void)SQL1_UnregisterHub(kHub);
    std::string command = "rm -rf '" + dir_ + "'";
    (void)system(command.c_str());  // best effort: a temporary folder
  }
  static std::string dir_;
};
std::string QuickHub::dir_;

TEST_F(QuickHub, OnlyAPlainLocalCtGetOfARememberedLogOnAnswersAtOnce) {
  WSQL_Hub hub(kHub, "soap", "demo", nullptr);
  // The same hub object answers false here and true after the login below, so this check has to
  // stay ahead of the log-on.
  EXPECT_FALSE(WSQL_HubAnswersAtOnce(&hub)) << "its paths are not open yet";
  EXPECT_FALSE(WSQL_HubAnswersAtOnce(nullptr));
  DS_SQLRequest first(&hub, nullptr);
  ASSERT_EQ(0, first.setLogon("sysadmin", kPassword, "127.0.0.1"));
  ASSERT_EQ(0, first.login(DS_LOGIN_VALIDATE)) << "the log-on is remembered from here on";
  EXPECT_TRUE(WSQL_HubAnswersAtOnce(&hub)) << "an open hub of the embedded store";
  static const struct {
    const char* what;
    uint32_t methods;
    const char* action;
    const char* password;
    uint32_t elements;
    const char* hub;
    const char* handle;
    const char* subSql;
    bool atOnce;
  } kCases[] = {
      // what, methods, action, password, elements, hub, handle, sub-request, answered at once
      {"CT_Get", WSQL_CT_GET, "start", kPassword, 0, nullptr, nullptr, nullptr, true},
      {"another password", WSQL_CT_GET, "start", "wrong", 0, nullptr, nullptr, nullptr, false},
      {"the events action", WSQL_CT_GET, "events", kPassword, 0, nullptr, nullptr, nullptr, false},
      {"no action", WSQL_CT_GET, nullptr, kPassword, 0, nullptr, nullptr, nullptr, false},
      {"persisted", WSQL_CT_GET, "start", kPassword, WSQL_EL_PERSIST, nullptr, nullptr, nullptr,
       false},
      {"another hub", WSQL_CT_GET, "start", kPassword, 0, "HUB_X", nullptr, nullptr, false},
      {"a persisted one continued", WSQL_CT_GET, "start", kPassword, 0, nullptr, "12", nullptr,
       false},
      {"with a sub-request", WSQL_CT_GET, "start", kPassword, 0, nullptr, nullptr, "SELECT", false},
      {"CT_Redirect", WSQL_CT_REDIRECT, "start", kPassword, 0, nullptr, nullptr, nullptr, false},
      {"CT_Alert", WSQL_CT_ALERT, "insert", kPassword, 0, nullptr, nullptr, nullptr, false},
      {"CT_Get with CT_Export", WSQL_CT_GET | WSQL_CT_EXPORT, "start", kPassword, 0, nullptr,
       nullptr, nullptr, false},
  };
  for (const auto& c : kCases) {
    WSQL_Request_t req;
    // Zeroing first makes every member a row does not set null or 0, so nothing carries over from
    // the row before.
    memset(&req, 0, sizeof req);
    req.methods = c.methods;
    strcpy(req.userid, "sysadmin");
    strcpy(req.password, c.password);
    req.elements = c.elements;
    req.hub = c.hub;
    req.handle = c.handle;
    req.subSql = c.subSql;
    req.table = "Demo_CPU";
    EXPECT_EQ(c.atOnce, WSQL_AnswersAtOnce(&hub, &req, c.action)) << c.what;
  }
}

}  // namespace
