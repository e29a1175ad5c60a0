// tests/request/request_test.cpp: statement texts of every request form, the refusals that keep
// client names and values out of the SQL, and requests run on an in-process demo hub (rows,
// persisted handles, communication failures).
#include <stdint.h>

#include <string>

#include "request/ds_request.h"
#include "tests/support/request_fixture.h"

using namespace requesttest;

namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DemoHubEnvironment);

WSQL_Hub* hub() {
  return DemoHubEnvironment::hub;
}

struct Built {
  STC1_ status;
  std::string sql;
  std::string fault;
};

Built build(WSQL_Request_t& req, const char* action) {
  FakeConnection conn;
  conn.setBuffer(0);
  WSQL_Request request(hub(), &conn);
  Built built;
  built.status = request.InitReq(&req, action);
  built.sql = request._sql;
  built.fault = conn.faultString != nullptr ? conn.faultString : "";
  request.Done(0);
  return built;
}

void addFilter(WSQL_Request_t& req, const char* column, const char* oper, const char* value,
               bool attribute = false) {
  WSQL_Filter_t& f = req.filters[req.filterCount++];
  f.column = column;
  f.oper = oper;
  f.value = value;
  f.isAttribute = attribute;
}

TEST(FilterOper, MapsEveryListedOperatorIgnoringCase) {
  static const struct {
    const char* op;
    const char* sql;
  } kCases[] = {{"EQ", "="},      {"ne", "<>"}, {"Ge", ">="},    {"LE", "<="},
                {"LT", "<"},      {"gt", ">"},  {"AND", "AND"},  {"or", "OR"},
                {"LIKE", "LIKE"}, {"=", ""},    {"EQ OR 1", ""}, {"", ""}};
  for (const auto& c : kCases) EXPECT_STREQ(c.sql, WSQL_Request::filterOper(c.op)) << c.op;
}

TEST(BuildSQL, HubTableWithOneParmHasTwoBlanksBeforeParma) {
  WSQL_Request_t req = soapRecord("O4SRV.TNODELST", false);
  req.parms[req.parmCount++] = {"NODELIST", "*ALL"};
  Built b = build(req, "start");
  ASSERT_EQ(0u, b.status) << b.fault;
  EXPECT_NE(std::string::npos,
            b.sql.find(" FROM O4SRV.TNODELST WHERE  SYSTEM.PARMA(\"NODELIST\", \"*ALL\", 4)"))
      << b.sql;
}

TEST(BuildSQL, FilterLiteralsByColumnType) {
  static const struct {
    const char* column;
    const char* op;
    const char* value;
    const char* text;
  } kCases[] = {
      {"BUSY", "GT", "5", " BUSY > 5"},
      {"NAME", "EQ", "cpu0", " NAME = \"cpu0\""},
      {"NAME", "EQ", "a\"b", " NAME = \"a\"\"b\""},  // the delimiter doubled, still one literal
      {"NAME", "LIKE", "cpu%", " NAME LIKE \"cpu%\""},
  };
  for (const auto& c : kCases) {
    WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
    req.thrunode = "HUB_DEMO";
    addFilter(req, c.column, c.op, c.value);
    Built b = build(req, "start");
    ASSERT_EQ(0u, b.status) << c.value << ": " << b.fault;
    EXPECT_NE(std::string::npos, b.sql.find(c.text)) << c.value << ": " << b.sql;
  }
}

TEST(BuildSQL, RefusesNamesAndValuesThatWouldChangeTheStatement) {
  static const struct {
    const char* column;
    const char* op;
    const char* value;
    const char* fault;
  } kCases[] = {
      {"BUSY", "GT", "5 OR 1=1", "Invalid numeric filter value"},
      {"BUSY", "= 1 OR", "5", "Invalid filter operator"},
      {"BUSY;DROP", "EQ", "5", "Invalid filter column"},
      {"NOSUCHCOLUMN", "EQ", "5", "Invalid filter column"},
  };
  for (const auto& c : kCases) {
    WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
    req.thrunode = "HUB_DEMO";
    addFilter(req, c.column, c.op, c.value);
    Built b = build(req, "start");
    EXPECT_EQ(1u, b.status) << c.column << " " << c.op << " " << c.value;
    EXPECT_EQ(c.fault, b.fault) << c.column << " " << c.op << " " << c.value;
  }
}

TEST(BuildSQL, ThruNodeOfTheHubItselfGivesNoAtClause) {
  static const struct {
    const char* thrunode;
    bool at;
  } kCases[] = {{"HUB_DEMO", false}, {"REMOTE_TEMS", true}};
  for (const auto& c : kCases) {
    WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
    req.thrunode = c.thrunode;
    Built b = build(req, "start");
    ASSERT_EQ(0u, b.status) << c.thrunode << ": " << b.fault;
    EXPECT_EQ(c.at, b.sql.find(" AT (\"REMOTE_TEMS\")") != std::string::npos)
        << c.thrunode << ": " << b.sql;
  }
}

TEST(BuildSQL, AttributeModeLeavesOutUnknownAttributes) {
  WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
  req.thrunode = "HUB_DEMO";
  req.attributeMode = 1;
  const char* names[] = {"Busy_Percent", "Nope", "Name"};
  for (const char* n : names) req.columns[req.columnCount++] = n;
  Built b = build(req, "start");
  ASSERT_EQ(0u, b.status) << b.fault;
  EXPECT_EQ(0u, b.sql.find("SELECT BUSY,NAME FROM KDM.DEMOCPU")) << b.sql;
}

TEST(BuildSQL, ClientSqlRunsOneStatementUnchanged) {
  static const struct {
    const char* sql;
    STC1_ status;
  } kCases[] = {
      {"SELECT NAME FROM KDM.DEMOCPU", 0},
      {"SELECT NAME FROM KDM.DEMOCPU WHERE NAME = \"a;b\";  ", 0},
      {"SELECT NAME FROM KDM.DEMOCPU; DELETE FROM KDM.DEMOCPU", 1},
  };
  for (const auto& c : kCases) {
    WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
    req.sql = c.sql;
    Built b = build(req, "sql");
    EXPECT_EQ(c.status, b.status) << c.sql;
    if (c.status == 0) {
      EXPECT_EQ(c.sql, b.sql);
    }
  }
  std::string longest(8095, ' '), tooLong(8096, ' ');
  longest.replace(0, 6, "SELECT");
  tooLong.replace(0, 6, "SELECT");
  WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
  req.sql = longest.c_str();
  EXPECT_EQ(0u, build(req, "sql").status);
  req.sql = tooLong.c_str();
  EXPECT_EQ(7u, build(req, "sql").status);
}

TEST(BuildSQL, InsertUpdateDeleteForms) {
  WSQL_Request_t insert = soapRecord("O4SRV.TNODELST", false);
  const char* columns[] = {"NODE", "NODETYPE", "NODELIST"};
  const char* values[] = {"0", "M", "*T\"EST"};
  for (int i = 0; i < 3; ++i) {
    insert.columns[insert.columnCount++] = columns[i];
    insert.values[insert.valueCount++] = values[i];
  }
  Built b = build(insert, "insert");
  ASSERT_EQ(0u, b.status) << b.fault;
  EXPECT_EQ(
      "INSERT INTO O4SRV.TNODELST AT (\"*HUB\") ( NODE,NODETYPE,NODELIST) VALUES( 0, \"M\", "
      "\"*T\"\"EST\" )",
      b.sql);

  WSQL_Request_t update = soapRecord("O4SRV.TNODELST", false);
  for (int i = 0; i < 2; ++i) {
    update.columns[update.columnCount++] = columns[i];
    update.values[update.valueCount++] = values[i];
  }
  addFilter(update, "NODELIST", "EQ", "*TEST");
  b = build(update, "update");
  ASSERT_EQ(0u, b.status) << b.fault;
  EXPECT_EQ("UPDATE O4SRV.TNODELST SET NODE =  0,NODETYPE =  \"M\" WHERE NODELIST =  \"*TEST\" ",
            b.sql);

  WSQL_Request_t remove = soapRecord("O4SRV.TNODELST", false);
  addFilter(remove, "NODELIST", "EQ", "*TEST");
  addFilter(remove, "NODE", "NE", "x");
  b = build(remove, "delete");
  ASSERT_EQ(0u, b.status) << b.fault;
  EXPECT_EQ("DELETE FROM O4SRV.TNODELST AT (\"*HUB\") WHERE NODELIST = \"*TEST\" AND NODE <> \"x\"",
            b.sql);

  WSQL_Request_t empty = soapRecord("O4SRV.TNODELST", false);
  EXPECT_EQ(5u, build(empty, "insert").status);
  EXPECT_EQ(5u, build(empty, "update").status);
}

// Runs a whole SOAP-form request; returns its status and writes the output into conn.
STC1_ runRequest(FakeConnection& conn, WSQL_Request_t& req, WSQL_Request** kept = nullptr) {
  WSQL_Request* request = new WSQL_Request(hub(), &conn);
  STC1_ rc = request->InitReq(&req, "start");
  if (rc == 0) rc = request->Start();
  if (rc == 0) rc = request->Fetch("start", true);
  if (kept != nullptr && rc == 0 && request->persisted()) {
    request->detach();
    *kept = request;
    return rc;
  }
  request->Done(static_cast<int>(rc));
  delete request;
  return rc;
}

TEST(Run, GetOfOneManagedSystemAnswersTypedRows) {
  FakeConnection conn;
  conn.setBuffer(0);
  WSQL_Request_t req = soapRecord("Demo_CPU", true);
  req.targets = "demo1:DM";
  req.parms[req.parmCount++] = {"NODELIST", "demo1:DM"};
  ASSERT_EQ(0u, runRequest(conn, req)) << (conn.faultString ? conn.faultString : "");
  std::string out = bufferText(conn);
  EXPECT_NE(std::string::npos, out.find("<Busy_Percent dt=\"number\">95</Busy_Percent>")) << out;
  EXPECT_EQ(std::string::npos, out.find("demo2:DM")) << out;
}

TEST(Run, OneCommunicationFailureIsReconnectedAndAPersistentOneIsAFault) {
  static const struct {
    int count;
    STC1_ status;
    const char* fault;
  } kCases[] = {{1, 0, ""}, {5, 160, "Unable to connect to QMX."}};
  for (const auto& c : kCases) {
    // A reconnect is tried only when the hub already had its path: make sure it has one.
    FakeConnection warm;
    warm.setBuffer(0);
    WSQL_Request_t first = soapRecord("KDM.DEMOCPU", false);
    first.thrunode = "HUB_DEMO";
    ASSERT_EQ(0u, runRequest(warm, first)) << c.count;
    SQL1_Counters before{}, after{};
    ASSERT_EQ(0, SQL1_GetCounters(kHubName, &before));
    ASSERT_EQ(0, SQL1_InjectFailure(kHubName, 160, c.count));
    FakeConnection conn;
    conn.setBuffer(0);
    WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
    req.thrunode = "HUB_DEMO";
    EXPECT_EQ(c.status, runRequest(conn, req)) << c.count;
    EXPECT_STREQ(c.fault, conn.faultString ? conn.faultString : "") << c.count;
    ASSERT_EQ(0, SQL1_GetCounters(kHubName, &after));
    EXPECT_EQ(before.lookups + 1, after.lookups) << "one reconnect with a new lookup, " << c.count;
    ASSERT_EQ(0, SQL1_InjectFailure(kHubName, 160, 0));
  }
}

TEST(Run, OpenFailureMidRunIsAServerFaultAndDropsTheHubPath) {
  FakeConnection conn;
  conn.setBuffer(0);
  WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
  req.thrunode = "HUB_DEMO";
  WSQL_Request request(hub(), &conn);
  ASSERT_EQ(0u, request.InitReq(&req, "start"));
  ASSERT_EQ(0u, request.Start());
  ASSERT_EQ(0, SQL1_InjectFailure(kHubName, 170, 1));
  EXPECT_EQ(170u, request.Fetch("start", true));
  EXPECT_TRUE(conn.serverFault());
  EXPECT_STREQ("Unable to open request (170)", conn.faultString);
  EXPECT_EQ(nullptr, hub()->_serverPath);
  std::string out = bufferText(conn);
  EXPECT_NE(std::string::npos, out.find("</TABLE>")) << out;
  EXPECT_EQ(std::string::npos, out.find("<DATA>")) << out;
  request.Done(170);
}

TEST(Run, PersistedRequestIsHandedOnlyToItsCreator) {
  FakeConnection conn;
  conn.setBuffer(0);
  WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
  req.thrunode = "HUB_DEMO";
  req.elements |= WSQL_EL_PERSIST;
  WSQL_Request* kept = nullptr;
  ASSERT_EQ(0u, runRequest(conn, req, &kept)) << (conn.faultString ? conn.faultString : "");
  ASSERT_NE(nullptr, kept);
  std::string header = "handle=\"" + std::to_string(kept->_handle) + "\"";
  EXPECT_NE(std::string::npos, bufferText(conn).find(header));

  FakeConnection other;
  other.setBuffer(0);
  EXPECT_EQ(nullptr, WSQL_Request::locateRequest(kept->_handle, &other, "viewer"));
  for (int fetch = 0; fetch < 2; ++fetch) {
    FakeConnection again;
    again.setBuffer(0);
    WSQL_Request* found = WSQL_Request::locateRequest(kept->_handle, &again, "sysadmin");
    ASSERT_EQ(kept, found) << fetch;
    EXPECT_EQ(0u, found->Fetch("start", true)) << fetch;
    EXPECT_NE(std::string::npos, bufferText(again).find("<Name>cpu0</Name>")) << fetch;
    found->detach();
  }
  kept->Done(0);
  delete kept;
}

// The completion exit names its request by handle: an exit that comes after its request went
// (a wait that timed out) finds nothing and touches nothing; one for a live request posts.
TEST(Run, CompletionExitReachesOnlyALiveRequest) {
  FakeConnection conn;
  conn.setBuffer(0);
  WSQL_Request_t req = soapRecord("KDM.DEMOCPU", false);
  req.thrunode = "HUB_DEMO";
  req.elements |= WSQL_EL_PERSIST;
  WSQL_Request* request = new WSQL_Request(hub(), &conn);
  ASSERT_EQ(0u, request->InitReq(&req, "start"));
  void* parameter = request->_exit.parameter;
  EXPECT_EQ(request->_handle, static_cast<unsigned>(reinterpret_cast<uintptr_t>(parameter)));
  WSQL_Request::Exit(33, parameter);
  int code = 0;
  EXPECT_EQ(0, kglvmwfe(&request->_event, &code));
  EXPECT_EQ(33, code);
  request->Done(0);
  delete request;
  WSQL_Request::Exit(0, parameter);  // the request and its handle are gone
}

}  // namespace
