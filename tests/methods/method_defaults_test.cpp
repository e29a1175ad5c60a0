// tests/methods/method_defaults_test.cpp: the defaults of the state-changing CT methods over
// parsed SOAP bodies: alert texts, column order, time stamps, sub-requests, command texts.
#include <gtest/gtest.h>

#include "tests/methods/method_fixture.h"

namespace {

class MethodDefaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallCatalog(); }
  void SetUp() override { hub = MakeHub(); }
  std::unique_ptr<WSQL_Hub> hub;
};

TEST_F(MethodDefaults, AlertTextForms) {
  static const struct {
    const char* label;
    const char* method;
    const char* inner;
    const char* results;  // RESULTS with stamps as <stamp>
  } kCases[] = {
      {"reset: user only", "CT_Reset", "<name>S1</name><source>N1</source>", "USR=sysadmin~"},
      {"resurface: user only", "CT_Resurface", "<name>S1</name>", "USR=sysadmin~"},
      {"acknowledge with expire and data", "CT_Acknowledge",
       "<name>S1</name><source>N1</source><expire>60</expire><data>looking</data>",
       "USR=sysadmin;IUS=sysadmin;GTM=<stamp>;LTM=<stamp>;ATM=<stamp>;EXP=60;TXT=looking;~"},
      {"acknowledge with expire", "CT_Acknowledge", "<name>S1</name><expire>5</expire>",
       "USR=sysadmin;IUS=sysadmin;GTM=<stamp>;LTM=<stamp>;ATM=<stamp>;EXP=5~"},
      {"acknowledge with data", "CT_Acknowledge", "<name>S1</name><data>on it</data>",
       "USR=sysadmin;TXT=on it;~"},
      {"alert with data", "CT_Alert", "<name>S1</name><source>HUB_T</source><data>full</data>",
       "USR=sysadmin;DATA=full~"},
      {"alert without data", "CT_Alert", "<name>S1</name><source>HUB_T</source>",
       "USR=sysadmin;DATA=No data was provided~"},
      {"alert with attributes: predicate form", "CT_Alert",
       "<name>Demo_CPU_High</name><source>HUB_T</source><data><Demo_CPU.Busy_Percent>95"
       "</Demo_CPU.Busy_Percent><Demo_CPU.CPU_ID>0</Demo_CPU.CPU_ID></data>",
       "*PREDICATE=SYSTEM.PARMA(\"SITNAME\", \"Demo_CPU_High\", 13);DEMOCPU.BUSY=95;"
       "DEMOCPU.CPUID=0~"},
      {"results and timestamp given: no text of ours", "CT_Reset",
       "<name>S1</name><results>theirs</results><timestamp>1240101000000000</timestamp>", "theirs"},
  };
  for (const auto& c : kCases) {
    auto r = RunMethod(c.method, std::string(kUser) + c.inner, hub.get());
    ASSERT_EQ(0u, r->rc) << c.label << ": " << r->fault();
    EXPECT_EQ(c.results, Stamps(r->value("RESULTS"))) << c.label;
  }
}

TEST_F(MethodDefaults, UserIsTheClientAddressWithoutUserid) {
  auto p = Parse(Call("CT_Reset", "<name>S1</name>"));
  (void)WSQL_CopyField(p->req.client, sizeof p->req.client, "127.0.0.1");  // as the SOAP start does
  char buffer[WSQL_METHOD_DEFAULTS_SIZE] = {};
  ASSERT_EQ(0u, WSQL_CheckSoapMethod(&p->conn, hub.get(), &p->req, buffer, sizeof buffer))
      << p->fault();
  EXPECT_STREQ("USR=127.0.0.1~", p->req.values[6]);
  EXPECT_STREQ("RESULTS", p->req.columns[6]);
}

TEST_F(MethodDefaults, InvalidAlertAttributes) {
  static const struct {
    const char* attribute;
    const char* fault;
    const char* detail;
  } kCases[] = {
      {"Busy_Percent", "Invalid alert attribute.  Must be of form object.attribute.",
       "Busy_Percent"},
      {"No_Such.Busy_Percent", "Invalid alert attribute.  Object name not found.", "No_Such"},
      {"Demo_CPU.No_Such", "Invalid alert attribute.  Attribute name not found.", "No_Such"},
  };
  for (const auto& c : kCases) {
    std::string inner = std::string(kUser) + "<name>S1</name><source>HUB_T</source><data><" +
                        c.attribute + ">1</" + c.attribute + "></data>";
    auto r = RunMethod("CT_Alert", inner, hub.get());
    EXPECT_EQ(1u, r->rc) << c.attribute;
    EXPECT_EQ(c.fault, r->fault()) << c.attribute;
    EXPECT_EQ(c.detail, r->detail()) << c.attribute;
    EXPECT_TRUE(r->p->conn.clientFault()) << c.attribute;
  }
}

TEST_F(MethodDefaults, ResetRowAndMarkerSubRequest) {
  auto r =
      RunMethod("CT_Reset", std::string(kUser) + "<name>S1</name><source>N1</source>", hub.get());
  ASSERT_EQ(0u, r->rc) << r->fault();
  const WSQL_Request_t& q = r->req();
  EXPECT_STREQ("O4SRV.TSITSTSH", q.table);
  EXPECT_EQ(
      (Strings{"SITNAME=S1", "ORIGINNODE=N1", "ATOMIZE=", "TYPE=", "NODE=", "DELTASTAT=N",
               "RESULTS=USR=sysadmin~", "LCLTMSTMP=<stamp>", "GBLTMSTMP=<stamp>", "LOCFLAG=  "}),
      [&] {
        Strings out;
        for (const auto& c : r->p->columns()) out.push_back(Stamps(c));
        return out;
      }());
  EXPECT_STREQ(
      "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE,DELTASTAT FROM O4SRV.ISITSTSH AT "
      "(\"*HUB\") WHERE SITNAME = ? AND ORIGINNODE = ? AND DELTASTAT = ?",
      q.subSql);
  EXPECT_EQ((Strings{"SITNAME - S1", "ORIGINNODE - N1", "DELTASTAT - Y"}), r->p->filters());
  const uint32_t options = WSQL_OPT_BIND_INPUTS | WSQL_OPT_SUBSQL | WSQL_OPT_SUBSQL_MARKERS;
  EXPECT_EQ(options, q.options & options);
}

TEST_F(MethodDefaults, SubRequestStates) {
  static const struct {
    const char* method;
    const char* written;
    const char* selected;
  } kCases[] = {{"CT_Acknowledge", "A", "Y"}, {"CT_Reset", "N", "Y"}, {"CT_Resurface", "E", "A"}};
  for (const auto& c : kCases) {
    auto r = RunMethod(c.method, std::string(kUser) + "<name>S1</name><item>i</item>", hub.get());
    ASSERT_EQ(0u, r->rc) << c.method << ": " << r->fault();
    EXPECT_EQ(c.written, r->value("DELTASTAT")) << c.method;
    EXPECT_EQ((Strings{"SITNAME - S1", "ATOMIZE - i", std::string("DELTASTAT - ") + c.selected}),
              r->p->filters())
        << c.method;
  }
}

// With client filters the sub-request carries its values as literals; each is escaped so that a
// double quote stays inside its literal.
TEST_F(MethodDefaults, LiteralSubRequestEscapesEveryValue) {
  auto r = RunMethod("CT_Reset",
                     std::string(kUser) +
                         "<name>S\"1</name><source>N\" OR \"1\"=\"1</source>"
                         "<item>a\"b</item><filter>X;EQ;y</filter>",
                     hub.get());
  ASSERT_EQ(0u, r->rc) << r->fault();
  EXPECT_STREQ(
      "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE,DELTASTAT FROM O4SRV.ISITSTSH AT "
      "(\"*HUB\") WHERE SITNAME = \"S\"\"1\" AND DELTASTAT = \"Y\" AND ORIGINNODE = "
      "\"N\"\" OR \"\"1\"\"=\"\"1\" AND ATOMIZE = N\"a\"\"b\"",
      r->req().subSql);
  EXPECT_EQ(0u, r->req().options & WSQL_OPT_SUBSQL_MARKERS);
}

TEST_F(MethodDefaults, ColumnReordering) {
  static const struct {
    const char* label;
    Strings in;   // NAME=VALUE as the parser left them
    Strings out;  // the first six afterwards
  } kCases[] = {
      {"already in order",
       {"SITNAME=s", "ORIGINNODE=o", "ATOMIZE=a", "TYPE=t"},
       {"SITNAME=s", "ORIGINNODE=o", "ATOMIZE=a", "TYPE=t", "NODE=", "DELTASTAT=N"}},
      {"reversed",
       {"TYPE=t", "ATOMIZE=a", "ORIGINNODE=o", "SITNAME=s"},
       {"SITNAME=s", "ORIGINNODE=o", "ATOMIZE=a", "TYPE=t", "NODE=", "DELTASTAT=N"}},
      {"client NODE first, another column between",
       {"NODE=n", "ATOMIZE=a", "X=x", "ORIGINNODE=o", "SITNAME=s", "TYPE=t"},
       {"SITNAME=s", "ORIGINNODE=o", "ATOMIZE=a", "TYPE=t", "NODE=n", "X=x"}},
      {"names in any case",
       {"sitname=s", "type=t", "atomize=a", "originnode=o"},
       {"sitname=s", "originnode=o", "atomize=a", "type=t", "NODE=", "DELTASTAT=N"}},
  };
  for (const auto& c : kCases) {
    Parsed p;
    p.req.methods = WSQL_CT_RESET | WSQL_ACTION_INSERT;
    p.req.elements = WSQL_EL_NAME | WSQL_EL_SOURCE | WSQL_EL_ITEM | WSQL_EL_TYPE;
    (void)WSQL_CopyField(p.req.userid, sizeof p.req.userid, "u");
    p.req.sitname = "s";
    std::vector<std::string> names, values;
    for (const auto& nv : c.in) {
      names.push_back(nv.substr(0, nv.find('=')));
      values.push_back(nv.substr(nv.find('=') + 1));
    }
    for (size_t i = 0; i < names.size(); i++) {
      p.req.columns[p.req.columnCount++] = names[i].c_str();
      p.req.values[p.req.valueCount++] = values[i].c_str();
    }
    char buffer[WSQL_METHOD_DEFAULTS_SIZE] = {};
    ASSERT_EQ(0u, WSQL_SetupMethodDefaults(&p.conn, hub.get(), &p.req, buffer, sizeof buffer,
                                           WSQL_CT_RESET))
        << c.label;
    Strings first = p.columns();
    first.resize(6);
    EXPECT_EQ(c.out, first) << c.label;
  }
}

TEST_F(MethodDefaults, AlertRow) {
  auto r = RunMethod("CT_Alert",
                     std::string(kUser) +
                         "<name>S1</name><source>HUB_T</source>"
                         "<type>pure</type><timestamp>1240101000000000</timestamp>",
                     hub.get());
  ASSERT_EQ(0u, r->rc) << r->fault();
  EXPECT_EQ("1240101000000000", r->value("LCLTMSTMP")) << "the client's own stamp";
  EXPECT_EQ((Strings{"LCLTMSTMP=<stamp>", "SITNAME=S1", "ORIGINNODE=HUB_T", "TYPE=1", "ATOMIZE=",
                     "NODE=HUB_T", "DELTASTAT=Y", "RESULTS=USR=sysadmin;DATA=No data was provided~",
                     "GBLTMSTMP=<stamp>", "LOCFLAG=  "}),
            [&] {
              Strings out;
              for (const auto& c : r->p->columns()) out.push_back(Stamps(c));
              return out;
            }());
  EXPECT_EQ(nullptr, r->req().subSql);
  EXPECT_EQ(0u, r->req().options & WSQL_OPT_SUBSQL);
}

TEST_F(MethodDefaults, AcknowledgementExpiryIsTheGlobalStamp) {
  auto r = RunMethod("CT_Acknowledge", std::string(kUser) + "<name>S1</name><expire>60</expire>",
                     hub.get());
  ASSERT_EQ(0u, r->rc) << r->fault();
  EXPECT_EQ("60", r->value("GBLTMSTMP"));
  EXPECT_EQ("<stamp>", Stamps(r->value("LCLTMSTMP")));
}

TEST_F(MethodDefaults, ActivationRows) {
  static const struct {
    const char* method;
    const char* inner;
    Strings columns;
  } kCases[] = {
      {"CT_Activate",
       "<name>Demo_CPU_High</name><source>demo1:DM</source><type>situation</type>",
       {"OBJNAME=Demo_CPU_High", "NODEL=demo1:DM", "OBJCLASS=5140", "LSTUSRPRF=sysadmin",
        "OPERATION=R", "QIBCLASSID=5625", "LSTDATE= "}},
      {"CT_Deactivate",
       "<name>P1</name><type>policy</type>",
       {"OBJNAME=P1", "OBJCLASS=5130", "NODEL=HUB_T", "LSTUSRPRF=sysadmin", "OPERATION=T",
        "QIBCLASSID=5625", "LSTDATE= "}},
  };
  for (const auto& c : kCases) {
    auto r = RunMethod(c.method, std::string(kUser) + c.inner, hub.get());
    ASSERT_EQ(0u, r->rc) << c.method << ": " << r->fault();
    EXPECT_STREQ("O4SRV.TOBJACCL", r->req().table) << c.method;
    EXPECT_EQ(c.columns, r->p->columns()) << c.method;
  }
}

TEST_F(MethodDefaults, ShortUserIsTenCharacters) {
  auto r =
      RunMethod("CT_Activate",
                "<userid>abcdefghijklmnop</userid><name>S</name><type>situation</type>", hub.get());
  ASSERT_EQ(0u, r->rc) << r->fault();
  EXPECT_EQ("abcdefghij", r->value("LSTUSRPRF"));
}

TEST_F(MethodDefaults, ConsoleMessageText) {
  static const struct {
    const char* inner;
    const char* command;
  } kCases[] = {
      {"<data>hello</data><severity>Critical</severity><category>ops</category>",
       "message:severity=Critical;Category=ops;message=hello"},
      {"<data>hello</data>", "message:severity= ;Category= ;message=hello"},
  };
  for (const auto& c : kCases) {
    auto r = RunMethod("CT_WTO", std::string(kUser) + c.inner, hub.get());
    ASSERT_EQ(0u, r->rc) << c.inner << ": " << r->fault();
    EXPECT_STREQ("O4SRV.CLACTLCL", r->req().table);
    EXPECT_EQ((Strings{"ACTSECURE EQ sysadmin", std::string("CLCMD EQ ") + c.command}),
              r->p->filters())
        << c.inner;
  }
}

TEST_F(MethodDefaults, ThresholdTemplates) {
  const std::string base = std::string(kUser) +
                           "<target>demo1:DM</target><name>Demo_CPU_High</name>"
                           "<thresholdname>Demo_CPU.Busy_Percent</thresholdname>"
                           "<thresholdvalue>80</thresholdvalue>";
  const std::string head = "thresh:<?xml version=\"1.0\"?><overrides>";
  static const struct {
    const char* label;
    const char* extra;
    const char* body;
  } kCases[] = {
      {"threshold only", "",
       "<situation name=\"Demo_CPU_High\"><threshold column=\"BUSY\">80</threshold></situation>"},
      {"with default", "<thresholddefault>90</thresholddefault>",
       "<situation name=\"Demo_CPU_High\"><threshold column=\"BUSY\">80</threshold><default>"
       "<threshold column=\"BUSY\">90</threshold></default></situation>"},
      {"with key", "<keyname>Demo_CPU.CPU_ID</keyname><keyvalue>0</keyvalue>",
       "<situation name=\"Demo_CPU_High\"><key column=\"CPUID\" value=\"0\"><threshold "
       "column=\"BUSY\">80</threshold></key></situation>"},
      {"with key and default",
       "<keyname>Demo_CPU.CPU_ID</keyname><keyvalue>0</keyvalue><thresholddefault>90"
       "</thresholddefault>",
       "<situation name=\"Demo_CPU_High\"><key column=\"CPUID\" value=\"0\"><threshold "
       "column=\"BUSY\">80</threshold></key><default><threshold column=\"BUSY\">90</threshold>"
       "</default></situation>"},
      {"values escaped", "<keyname>Demo_CPU.CPU_ID</keyname><keyvalue>a\"&lt;b&gt;&amp;</keyvalue>",
       "<situation name=\"Demo_CPU_High\"><key column=\"CPUID\" value=\"a&quot;&lt;b&gt;&amp;\">"
       "<threshold column=\"BUSY\">80</threshold></key></situation>"},
  };
  for (const auto& c : kCases) {
    auto r = RunMethod("CT_Thresholds", base + c.extra, hub.get());
    ASSERT_EQ(0u, r->rc) << c.label << ": " << r->fault();
    EXPECT_STREQ("O4SRV.CLACTRMT", r->req().table);
    EXPECT_NE(0u, r->req().options & WSQL_OPT_BIND_INPUTS);
    EXPECT_EQ((Strings{"ACTSECURE EQ sysadmin", "CLCMD EQ " + head + c.body + "</overrides>"}),
              r->p->filters())
        << c.label;
  }
}

TEST_F(MethodDefaults, SituationNameCutTo32BeforeEscaping) {
  auto r = RunMethod("CT_Thresholds",
                     std::string(kUser) + "<target>t</target><name>" + std::string(31, 'x') +
                         "&amp;yyy</name><thresholdname>Demo_CPU.Busy_Percent</thresholdname>"
                         "<thresholdvalue>1</thresholdvalue>",
                     hub.get());
  ASSERT_EQ(0u, r->rc) << r->fault();
  EXPECT_NE(std::string::npos,
            r->p->filters()[1].find("name=\"" + std::string(31, 'x') + "&amp;\">"));
}

TEST_F(MethodDefaults, ThresholdOverrides) {
  static const struct {
    const char* label;
    const char* overrides;
    STC1_ rc;
    const char* text;  // the CLCMD payload, or the fault
  } kCases[] = {
      {"well-formed", "x<situation name=\"S\"><threshold column=\"BUSY\">7</threshold></situation>",
       0,
       "thresh:<?xml version=\"1.0\"?><overrides><situation name=\"S\"><threshold "
       "column=\"BUSY\">7</threshold></situation></overrides>"},
      // Escaped markup is the client's character data: stored as sent, never taken as markup.
      {"escaped values",
       "x<situation name=\"a&quot;b\"><threshold column=\"B&amp;\">&lt;7 &amp;"
       "</threshold></situation>",
       0,
       "thresh:<?xml version=\"1.0\"?><overrides><situation name=\"a&quot;b\"><threshold "
       "column=\"B&amp;\">&lt;7 &amp;</threshold></situation></overrides>"},
      {"escaped markup that would close the document", "&lt;/overrides&gt;&lt;x&gt;", 0,
       "thresh:<?xml version=\"1.0\"?><overrides><overrides>&lt;/overrides&gt;&lt;x&gt;"
       "</overrides></overrides>"},
      {"escaped markup that is not XML", "&lt;a&gt;&lt;/b&gt;", 0,
       "thresh:<?xml version=\"1.0\"?><overrides><overrides>&lt;a&gt;&lt;/b&gt;</overrides>"
       "</overrides>"},
  };
  for (const auto& c : kCases) {
    auto r = RunMethod(
        "CT_Thresholds",
        std::string(kUser) + "<target>t</target><overrides>" + c.overrides + "</overrides>",
        hub.get());
    EXPECT_EQ(c.rc, r->rc) << c.label;
    if (c.rc == 0) {
      EXPECT_EQ((Strings{"ACTSECURE EQ sysadmin", std::string("CLCMD EQ ") + c.text}),
                r->p->filters())
          << c.label;
    } else {
      EXPECT_EQ(c.text, r->fault()) << c.label;
      EXPECT_TRUE(r->p->conn.clientFault()) << c.label;
    }
  }
}

TEST_F(MethodDefaults, ThresholdRefusals) {
  static const struct {
    const char* inner;
    const char* fault;
  } kCases[] = {
      {"<target>t</target><name>S</name><thresholdname>No_Such.Busy_Percent</thresholdname>"
       "<thresholdvalue>1</thresholdvalue>",
       "Missing or Invalid Object for key, threshold Name for CT_Thresholds method."},
      {"<target>t</target><name>S</name><thresholdname>Demo_CPU.Nope</thresholdname>"
       "<thresholdvalue>1</thresholdvalue>",
       "Invalid thresholdname for CT_Thresholds method."},
      {"<target>t</target><name>S</name><thresholdname>Demo_CPU.Busy_Percent</thresholdname>"
       "<thresholdvalue>1</thresholdvalue><keyname>Demo_CPU.Nope</keyname><keyvalue>1</keyvalue>",
       "Invalid keyname for CT_Thresholds method."},
  };
  for (const auto& c : kCases) {
    auto r = RunMethod("CT_Thresholds", std::string(kUser) + c.inner, hub.get());
    EXPECT_EQ(400u, r->rc) << c.inner;
    EXPECT_EQ(c.fault, r->fault()) << c.inner;
  }
}

TEST_F(MethodDefaults, FullBufferIsStatus7AndNothingWrittenPast) {
  for (int size : {0, 1, 16, 40, 120}) {
    auto p = Parse(Call("CT_Acknowledge",
                        std::string(kUser) + "<name>S1</name><expire>60</expire><data>d</data>"));
    ASSERT_EQ(0u, p->rc);
    std::vector<char> buffer(size_t(size) + 8, '#');
    STC1_ rc = WSQL_SetupMethodDefaults(&p->conn, hub.get(), &p->req, buffer.data(), size,
                                        WSQL_CT_ACKNOWLEDGE);
    EXPECT_EQ(7u, rc) << size;
    EXPECT_EQ("Unable to obtain memory.", p->fault()) << size;
    EXPECT_TRUE(p->conn.serverFault()) << size;
    for (size_t i = size_t(size); i < buffer.size(); i++) EXPECT_EQ('#', buffer[i]) << size;
  }
}

TEST_F(MethodDefaults, OtherMethodsChangeNothing) {
  auto p = Parse(Call("CT_Get", std::string(kUser) + "<table>KDM.DEMOCPU</table>"));
  char buffer[64] = {};
  WSQL_Request_t before = p->req;
  EXPECT_EQ(0u, WSQL_SetupMethodDefaults(&p->conn, hub.get(), &p->req, buffer, sizeof buffer,
                                         WSQL_CT_GET));
  EXPECT_EQ(0, memcmp(&before, &p->req, sizeof before));
}

}  // namespace
