// tests/request/hub_test.cpp: the hub record: names, server path texts, communication failures
// and the access lists.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/kshutil.h"
#include "request/hub.h"
#include "server/server_start.h"

namespace {

LinkedList* userList(std::initializer_list<const char*> users) {
  LinkedList* list = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  for (const char* user : users) (void)list->AppendEntry(WSQL_Strdup(user, 0));
  return list;
}

TEST(Hub, NamesServiceAndQualifier) {
  WSQL_Hub plain("HUB_DEMO", "SOAP", "demo", nullptr);
  EXPECT_STREQ("HUB_DEMO", plain._name);
  EXPECT_STREQ("soap", plain._service);
  EXPECT_STREQ("demo", plain._alias);
  EXPECT_EQ(nullptr, plain._serverPath);
  EXPECT_EQ(0, plain._validation);
  EXPECT_EQ(0, plain._globalPathOpen);
  WSQL_Hub qualified("HUB_DEMO", "Soap", "demo", "1920");
  EXPECT_STREQ("HUB_DEMO[1920]", qualified._name);
}

TEST(Hub, RemoteServerPathNamesTheAddress) {
  WSQL_Hub hub("HUB_REMOTE", "soap", "remote", nullptr);
  const char* kPath =
      "NCS:{SOCKET=10.0.0.7:1918} CT/DS:{SERVER=SRVR01 USER=KSH TERMPATH=INVOWNER OWNER=KSH}";
  EXPECT_EQ(static_cast<int>(strlen(kPath)), hub.setServerPath("10.0.0.7:1918", "HUB_REMOTE"));
  EXPECT_STREQ(kPath, hub._serverPath);
  EXPECT_STREQ("HUB_REMOTE", hub._qmxName);
  EXPECT_EQ(0, hub._validation);  // learnt at the first logon
}

// Requests keep the hub's server name while another request learns the path again after a
// communication failure: the text they hold stays as it was.
TEST(Hub, ServerNameTextOutlivesALaterLookup) {
  static const struct {
    const char* first;
    const char* again;
  } kCases[] = {
      {"HUB_REMOTE", "HUB_REMOTE"},  // the usual answer: the same name
      {"HUB_REMOTE", "HUB_MOVED"},   // the lookup now names another server
  };
  for (const auto& c : kCases) {
    WSQL_Hub hub("HUB_REMOTE", "soap", "remote", nullptr);
    (void)hub.setServerPath("10.0.0.7:1918", c.first);
    const char* held = hub._qmxName;
    (void)hub.setGlobalPathStatus(155);
    (void)hub.setServerPath("10.0.0.7:1918", c.again);
    EXPECT_STREQ(c.first, held) << c.again;
    EXPECT_STREQ(c.again, hub._qmxName);
  }
}

TEST(Hub, LocalHubTakesTheLocalPathAndTheAnchorsSettings) {
  static const struct {
    int anchorFlags;
    unsigned localFlags;
    int validation;
    int hubFlags;
  } kCases[] = {{WSQL_ANCHOR_VALIDATE, HSV1_FLAG_LOGON_SETTINGS | HSV1_FLAG_RECENT, 3, 0x10},
                {0, HSV1_FLAG_LOGON_SETTINGS | HSV1_FLAG_RECENT, 1, 0x10},
                {WSQL_ANCHOR_VALIDATE, HSV1_FLAG_RECENT, 3, 0},
                {0, HSV1_FLAG_LOGON_SETTINGS, 1, 0}};
  for (const auto& c : kCases) {
    HSV1_LocalServer local{};
    (void)WSQL_CopyField(local.managementServerName, sizeof local.managementServerName,
                         "HUB_LOCAL");
    (void)WSQL_CopyField(local.serverName, sizeof local.serverName, "local");
    local.flags = c.localFlags;
    WSQL_Anchor anchor{};
    anchor.flags = c.anchorFlags;
    anchor.localServer = &local;
    gAnchor = &anchor;
    WSQL_Hub hub("HUB_LOCAL", "soap", "local", nullptr);
    (void)hub.setServerPath("HUB_LOCAL", "local");
    EXPECT_STREQ("CT/DS:{SERVER=SRVR01 USER=KSH}", hub._serverPath) << c.anchorFlags;
    EXPECT_EQ(c.validation, hub._validation) << c.anchorFlags << " " << c.localFlags;
    EXPECT_EQ(c.hubFlags, hub._hubFlags) << c.anchorFlags << " " << c.localFlags;
    WSQL_Hub other("HUB_OTHER", "soap", "other", nullptr);
    (void)other.setServerPath("10.0.0.9:1918", "localx");  // same prefix, other length
    EXPECT_EQ(0, strncmp(other._serverPath, "NCS:{SOCKET=10.0.0.9:1918}", 26));
    gAnchor = nullptr;
  }
}

TEST(Hub, OnlyCommunicationFailuresDropThePath) {
  static const struct {
    int status;
    bool dropped;
  } kCases[] = {{0, false},  {149, false}, {150, true}, {155, true},
                {199, true}, {200, false}, {514, false}};
  for (const auto& c : kCases) {
    WSQL_Hub hub("HUB_X", "soap", "x", nullptr);
    (void)hub.setServerPath("127.0.0.1:1", "HUB_X");
    hub._validation = 3;
    hub._globalPathOpen = 1;  // a path the data server no longer knows: the handle is not live
    EXPECT_EQ(0, hub.setGlobalPathStatus(c.status)) << c.status;
    EXPECT_EQ(c.dropped, hub._serverPath == nullptr) << c.status;
    EXPECT_EQ(c.dropped ? 0 : 3, hub._validation) << c.status;
    EXPECT_EQ(c.dropped ? 0 : 1, hub._globalPathOpen) << c.status;
  }
}

TEST(Hub, VerifyUserAgainstTheAccessLists) {
  WSQL_Hub open("HUB_A", "soap", "a", nullptr);
  EXPECT_EQ(2, open.verifyUser("anyone"));
  EXPECT_EQ(2, open.verifyUser(nullptr));

  WSQL_Hub queryOnly("HUB_B", "soap", "b", nullptr);
  queryOnly._queryUsers = userList({"U"});
  static const struct {
    const char* user;
    int result;
  } kQueryOnly[] = {{"U", 1}, {"u", 3}, {"other", 3}, {nullptr, 3}};
  for (const auto& c : kQueryOnly)
    EXPECT_EQ(c.result, queryOnly.verifyUser(c.user)) << (c.user ? c.user : "(null)");

  WSQL_Hub both("HUB_C", "soap", "c", nullptr);
  both._queryUsers = userList({"viewer", "sysadmin"});
  both._updateUsers = userList({"sysadmin"});
  static const struct {
    const char* user;
    int result;
  } kBoth[] = {{"sysadmin", 2}, {"viewer", 1}, {"guest", 3}, {nullptr, 3}};
  for (const auto& c : kBoth)
    EXPECT_EQ(c.result, both.verifyUser(c.user)) << (c.user ? c.user : "(null)");
}

// Every request thread checks its user against the same lists at once; the lists take no lock.
TEST(Hub, RequestThreadsVerifyUsersAtOnce) {
  WSQL_Hub hub("HUB_D", "soap", "d", nullptr);
  hub._queryUsers = userList({"viewer", "sysadmin"});
  hub._updateUsers = userList({"sysadmin"});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (hub.verifyUser("sysadmin") != WSQL_USER_UPDATE) ++wrong;
        if (hub.verifyUser("viewer") != WSQL_USER_QUERY) ++wrong;
        if (hub.verifyUser("guest") != WSQL_USER_REFUSED) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
