// tests/support/request_fixture.h: an in-process demo hub (data server registered at a test
// address, catalog from the demo attribute files), its hub record, and a connection that keeps
// what the request code writes.
#ifndef KSH_TESTS_SUPPORT_REQUEST_FIXTURE_H
#define KSH_TESTS_SUPPORT_REQUEST_FIXTURE_H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "platform/bss1.h"
#include "platform/sql1.h"
#include "request/hub.h"
#include "request/request.h"
#include "tests/support/fake_connection.h"

namespace requesttest {

inline const char* kHubName = "HUB_REQ";
inline const char* kPassword = "req-Pass1";

inline std::string sourceDir() {
  const char* dir = getenv("KSH_SOURCE_DIR");
  return dir ? dir : ".";
}

// The text the request wrote into the connection's response buffer.
inline std::string bufferText(FakeConnection& conn) {
  conn.buffer->settle();
  return std::string(conn.buffer->data, conn.buffer->used);
}

class DemoHubEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char folder[] = "/tmp/ksh-req-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir = folder;
    ASSERT_EQ(
        0, SQL1_RegisterHub(kHubName, "HUB_DEMO", (dir + "/hub.db").c_str(), "127.0.0.1:1920", 0))
        << SQL1_LastError();
    ASSERT_EQ(0, SQL1_SeedDemoHub(kHubName, (sourceDir() + "/demo").c_str(), kPassword))
        << SQL1_LastError();
    BSS1_SetEnv("CT_ATTRLIB", (sourceDir() + "/demo/attr").c_str());
    ASSERT_NE(nullptr, WSQL_GetCatalog());
    (void)WSQL_Request::initialize();
    hub = new WSQL_Hub(kHubName, "soap", "soap", nullptr);
  }
  void TearDown() override {
    (void)WSQL_Request::terminate();
    delete hub;
    SQL1_UnregisterHub(kHubName);
    std::string command = "rm -rf '" + dir + "'";
    (void)system(command.c_str());  // best effort clean-up of the temporary folder
  }
  std::string dir;
  static inline WSQL_Hub* hub = nullptr;
};

// A zero-filled record for table with the SOAP credentials of the demo administrator.
inline WSQL_Request_t soapRecord(const char* table, bool object) {
  WSQL_Request_t req;
  memset(&req, 0, sizeof req);
  req.table = table;
  req.methods = WSQL_CT_GET | WSQL_ACTION_START;
  req.options = WSQL_OPT_SOAP;
  if (object) req.elements |= WSQL_EL_OBJECT;
  strcpy(req.userid, "sysadmin");
  strcpy(req.password, kPassword);
  return req;
}

}  // namespace requesttest

#endif
