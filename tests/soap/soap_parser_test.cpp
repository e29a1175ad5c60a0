// tests/soap/soap_parser_test.cpp: the request record, the CT method table and the SOAP message
// parser, over small SOAP bodies.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "soap/request_record.h"
#include "soap/soap_parser.h"
#include "tests/support/soap_messages.h"
#include "tests/support/trace_capture.h"
#include "xml/ksh_xml.h"

namespace {

// Feeds small SOAP bodies to the parser and checks the record, the action, the return code and the
// fault it leaves. Parse gives back one object that holds the body, the connection, the record and
// the document, and the checks read from it while it is alive. The tests run from the method table
// through envelope forms and the elements each kind of method reads, to limits, exceptions,
// escaping and traces. A return code of 0 means accepted, 1 a fault of the client and 8 an
// exception caught inside the parse.
TEST(RequestRecord, StartsEmptyAndHoldsSixteenCharacterFields) {
  WSQL_Request_t req{};
  EXPECT_EQ(0,
            req.parmCount + req.filterCount + req.valueCount + req.attributeCount + req.rowCount);
  EXPECT_EQ(0u, req.columnCount + req.methods + req.elements + req.options);
  EXPECT_EQ(nullptr, req.table);
  EXPECT_EQ(nullptr, req.handle);
  EXPECT_GE(sizeof req.userid, 17u);  // 16 characters and a terminator
  EXPECT_GE(sizeof req.password, 17u);
  EXPECT_GE(sizeof req.client, 17u);
}

// Pins the position, the default action and the bit of each row. CT_EMail and CT_Email are two
// spellings with the same bit, 0x80000, and CT_Action is the row with an empty default action. A
// method added to the table has to be added here at the same place.
TEST(CTMethods, RowsInSearchOrder) {
  static const WSQL_CTMethod_t kExpected[] = {
      {"CT_EMail", "start", 0x80000},           {"CT_Email", "start", 0x80000},
      {"CT_Affinity", "start", 0x8000},         {"CT_Export", "start", 0x40000},
      {"CT_Redirect", "start", 0x20000},        {"CT_Execute", "start", 0x10000},
      {"CT_Get", "start", 0x8000000},           {"CT_Alert", "insert", 0x80000000},
      {"CT_Acknowledge", "insert", 0x40000000}, {"CT_Reset", "insert", 0x20000000},
      {"CT_Resurface", "insert", 0x10000000},   {"CT_SQL", "sql", 0x4000000},
      {"CT_WTO", "start", 0x2000000},           {"CT_Activate", "insert", 0x800000},
      {"CT_Deactivate", "insert", 0x400000},    {"CT_Thresholds", "start", 0x200000},
      {"CT_Login", "login", 0x100000},          {"CT_Action", "", 0x1000000}};
  // The loop indexes both arrays, so a different count has to stop the test before it reads past
  // the shorter one.
  ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], CTMethodCount);
  for (size_t i = 0; i < CTMethodCount; i++) {
    EXPECT_STREQ(kExpected[i].name, CTMethods[i].name) << i;
    EXPECT_STREQ(kExpected[i].action, CTMethods[i].action) << kExpected[i].name;
    EXPECT_EQ(kExpected[i].method, CTMethods[i].method) << kExpected[i].name;
  }
  EXPECT_EQ(nullptr, WSQL_FindCTMethod("ct_get"));  // case matters
}

// A methods word can hold several bits, so the class checks look for a bit and do not compare the
// whole word: CT_Alert together with CT_Action is still a status method, while CT_Get with
// CT_Action is not.
TEST(CTMethods, MethodClasses) {
  EXPECT_TRUE(WSQL_IsStatusMethod(WSQL_CT_RESURFACE));
  EXPECT_TRUE(WSQL_IsStatusMethod(WSQL_CT_ALERT | WSQL_CT_ACTION));
  EXPECT_FALSE(WSQL_IsStatusMethod(WSQL_CT_GET | WSQL_CT_ACTION | WSQL_ACTION_START));
  EXPECT_TRUE(WSQL_IsMetaMethod(WSQL_CT_AFFINITY));
  EXPECT_TRUE(WSQL_IsMetaMethod(WSQL_CT_EMAIL));
  EXPECT_FALSE(WSQL_IsMetaMethod(WSQL_CT_LOGIN));
  EXPECT_TRUE(WSQL_IsActivationMethod(WSQL_CT_DEACTIVATE));
  // The bit of CT_Login is dropped along with the action bits, so a login alone gives 0.
  EXPECT_EQ(0u, WSQL_MethodValue(WSQL_CT_LOGIN | WSQL_ACTION_BITS));
  // The action bit 0x8 is taken off, but WSQL_CT_ACTION stays, because it is a method bit and not
  // one of the action bits.
  EXPECT_EQ(WSQL_CT_GET | WSQL_CT_ACTION, WSQL_MethodValue(WSQL_CT_GET | WSQL_CT_ACTION | 0x8));
}

// An empty method element is enough to set the method and its default action.
TEST(SoapParser, EveryMethodElementGivesItsBitAndDefaultAction) {
  for (size_t i = 0; i < CTMethodCount; i++) {
    const WSQL_CTMethod_t& row = CTMethods[i];
    auto p = Parse(Env(std::string("<") + row.name + "/>"));
    EXPECT_EQ(0u, p->rc) << row.name;
    // A default action of start may set its own bit, so that bit is masked off before the
    // comparison. Nothing else is masked, so the defaults insert, sql and login must leave no bit
    // behind.
    EXPECT_EQ(row.method, p->req.methods & ~WSQL_ACTION_START) << row.name;
    EXPECT_EQ(WSQL_OPT_SOAP, p->req.options) << row.name;
    ASSERT_NE(nullptr, p->action) << row.name;
    EXPECT_STREQ(row.action, p->action) << row.name;
  }
}

// The envelope is recognised by its namespace and not by its prefix, so soap-env, soap, s and no
// prefix at all lead to the same method. An Envelope in that namespace must have a Body, or the
// message is refused with code 1. A method without an envelope, or inside some other wrapper, is
// found too.
TEST(SoapParser, EnvelopeForms) {
  const std::string get = "<CT_Get><object>NT_System</object></CT_Get>";
  // The envelope namespace of SOAP 1.2. A message in it is accepted with code 0, but its method is
  // not found, so the methods word has no CT_Get bit.
  static const char kOtherNs[] = "http://www.w3.org/2003/05/soap-envelope";
  const struct {
    const char* label;
    std::string body;
    STC1_ rc;
    const char* fault;  // "" = none
    bool method;        // CT_Get found
  } kCases[] = {
      {"SOAP-ENV", Env(get), 0, "", true},
      {"zeep prefix",
       std::string("<soap-env:Envelope xmlns:soap-env=\"") + kNs + "\"><soap-env:Body>" + get +
           "</soap-env:Body></soap-env:Envelope>",
       0, "", true},
      {"soap prefix with a Header",
       std::string("<soap:Envelope xmlns:soap=\"") + kNs +
           "\"><soap:Header><auth><userid>h</userid></auth></soap:Header><soap:Body>" + get +
           "</soap:Body></soap:Envelope>",
       0, "", true},
      {"s prefix, Body prefix declared on the Body",
       std::string("<s:Envelope xmlns:s=\"") + kNs + "\"><s:Header/><b:Body xmlns:b=\"" + kNs +
           "\">" + get + "</b:Body></s:Envelope>",
       0, "", true},
      {"default namespace",
       std::string("<Envelope xmlns=\"") + kNs + "\"><Header/><Body>" + get + "</Body></Envelope>",
       0, "", true},
      {"SOAP-ENV with a Header",
       std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kNs +
           "\"><SOAP-ENV:Header><x><y/></x></SOAP-ENV:Header><SOAP-ENV:Body>" + get +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
       0, "", true},
      {"bare method", get, 0, "", true},
      {"method inside a wrapper", "<request>" + get + "</request>", 0, "", true},
      {"SOAP-ENV without Body",
       std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kNs +
           "\"><SOAP-ENV:Header/></SOAP-ENV:Envelope>",
       1, "Invalid SOAP message", false},
      {"prefixed Envelope without Body",
       std::string("<s:Envelope xmlns:s=\"") + kNs + "\">" + get + "</s:Envelope>", 1,
       "Invalid SOAP message", false},
      {"other namespace with a Header is read from the root",
       std::string("<s:Envelope xmlns:s=\"") + kOtherNs + "\"><s:Header/><s:Body>" + get +
           "</s:Body></s:Envelope>",
       0, "", false},
      {"not well-formed", "<CT_Get><table>x</CT_Get>", 1, "XML parse error", false},
      {"cut off", "<CT_Get><table>x</table>", 1, "XML parse error", false},
      {"empty body", "", 1, "XML parse error", false},
  };
  for (const auto& c : kCases) {
    auto p = Parse(c.body);
    EXPECT_EQ(c.rc, p->rc) << c.label;
    EXPECT_EQ(c.fault, p->fault()) << c.label;
    if (*c.fault) {
      EXPECT_TRUE(p->conn.clientFault()) << c.label;
    }
    // The detail text comes from the XML parser and varies with the error, so it is only required
    // to be there.
    if (strcmp(c.fault, "XML parse error") == 0) {
      EXPECT_NE("", p->detail()) << c.label;
    }
    EXPECT_EQ(c.method, (p->req.methods & WSQL_CT_GET) != 0) << c.label;
    if (c.method) {
      // The object name is stored in table. The check for null comes first so that a missing name
      // ends the test with the case's label.
      ASSERT_NE(nullptr, p->req.table) << c.label;
      EXPECT_STREQ("NT_System", p->req.table) << c.label;
    }
  }
}

// A target of *ALL shows up in three places: as the parm NODELIST=*ALL, as the all-systems option
// and unchanged in targets. The element target sets the same bit as targets.
TEST(SoapParser, CtGetForAllSystems) {
  auto p = Parse(Call("CT_Get", "<object>NT_System</object><target>*ALL</target>"));
  EXPECT_EQ(0u, p->rc);
  EXPECT_EQ(WSQL_CT_GET | WSQL_ACTION_START, p->req.methods);
  EXPECT_EQ(Strings{"NODELIST=*ALL"}, p->parms());
  EXPECT_EQ(WSQL_OPT_SOAP | WSQL_OPT_ALL_SYSTEMS, p->req.options);
  EXPECT_STREQ("start", p->action);
  EXPECT_STREQ("*ALL", p->req.targets);
  EXPECT_EQ(WSQL_EL_TARGETS | WSQL_EL_OBJECT, p->req.elements);
}

// Each case parses one message and checks what it should have given.
struct ElementCase {
  const char* label;
  std::string body;
  // Gets the whole parse result, so a case can look at the code, the fault and the record
  // together. An ASSERT inside it leaves just this function, and the remaining cases still run.
  std::function<void(const Parsed&)> check;
};

void RunCases(const std::vector<ElementCase>& cases) {
  for (const auto& c : cases) {
    // The checks do not name their case, so the trace adds the label to any failure they report.
    SCOPED_TRACE(c.label);
    auto p = Parse(c.body);
    c.check(*p);
  }
}

// When both forms are sent, object wins over table and targets over target. In the second pair the
// winner stands last in the message, so being first in the document is not what decides.
TEST(SoapParser, TableObjectTargetsAndParmas) {
  RunCases({
      {"table", Call("CT_Get", "<table>O4SRV.TNODELST</table>"),
       [](const Parsed& p) {
         EXPECT_STREQ("O4SRV.TNODELST", p.req.table);
         // The object bit is what tells a table name from an object name, since both are stored in
         // table.
         EXPECT_EQ(0u, p.req.elements & WSQL_EL_OBJECT);
       }},
      {"object wins over table", Call("CT_Get", "<object>Obj</object><table>Tab</table>"),
       [](const Parsed& p) {
         EXPECT_STREQ("Obj", p.req.table);
         EXPECT_NE(0u, p.req.elements & WSQL_EL_OBJECT);
       }},
      {"targets wins over target", Call("CT_Get", "<target>B</target><targets>A</targets>"),
       [](const Parsed& p) {
         EXPECT_EQ(Strings{"NODELIST=A"}, p.parms());
         EXPECT_EQ(0u, p.req.options & WSQL_OPT_ALL_SYSTEMS);
       }},
      {"parmas", Call("CT_Get", "<parma>A;1</parma><parma>B;x;y</parma><parma></parma>"),
       [](const Parsed& p) {
         EXPECT_EQ(0u, p.rc);
         // A parma is split at its first semicolon, so B;x;y becomes the name B with the value
         // x;y. The empty parma is passed over without a fault.
         EXPECT_EQ((Strings{"A=1", "B=x;y"}), p.parms());
       }},
      {"parma without ';' then a valid filter",
       Call("CT_Get", "<parma>NOSEMI</parma><filter>NODE;EQ;abc</filter>"),
       [](const Parsed& p) {
         EXPECT_EQ(1u, p.rc);
         EXPECT_EQ("Request /soap has incorrectly formatted parma.", p.fault());
         // The bad parma sets the code and the fault but does not stop the parse, so the filter
         // behind it is still stored.
         EXPECT_EQ(Strings{"NODE EQ abc"}, p.filters());
       }},
  });
}

// filter and afilter share one list. When a message has both, the filter entries are kept and the
// afilter entries dropped, even when the afilter comes first.
TEST(SoapParser, Filters) {
  RunCases({
      {"filter", Call("CT_Get", "<filter>NODE;EQ;abc</filter><filter>A;NE;b;c</filter>"),
       [](const Parsed& p) {
         EXPECT_EQ(0u, p.rc);
         // The first two semicolons separate column, operator and value, so A;NE;b;c keeps the
         // value b;c whole.
         EXPECT_EQ((Strings{"NODE EQ abc", "A NE b;c"}), p.filters());
       }},
      {"afilter", Call("CT_Get", "<afilter>Write_Time;GE;abc</afilter>"),
       [](const Parsed& p) {
         EXPECT_EQ(0u, p.rc);
         // An entry from an afilter is listed with a trailing a, which an entry from a filter does
         // not have.
         EXPECT_EQ(Strings{"Write_Time GE abc a"}, p.filters());
       }},
      {"filter and afilter: only filter",
       Call("CT_Get", "<afilter>X;EQ;1</afilter><filter>NODE;EQ;abc</filter>"),
       [](const Parsed& p) { EXPECT_EQ(Strings{"NODE EQ abc"}, p.filters()); }},
      {"date/time variable accepted", Call("CT_Get", "<filter>NODE;EQ;$yy$</filter>"),
       [](const Parsed& p) {
         EXPECT_EQ(0u, p.rc);
         // The variable is checked here but not replaced; the record keeps $yy$ as it was sent.
         EXPECT_EQ(Strings{"NODE EQ $yy$"}, p.filters());
       }},
      {"malformed date/time variable",
       Call("CT_Get", "<afilter>Write_Time;GE;$mmdd$</afilter><filter2/>"),
       [](const Parsed& p) {
         EXPECT_EQ(1u, p.rc);
         EXPECT_EQ("Invalid afilter date/time stamp variable.", p.fault());
         // The fault text is general, so the variable that was refused is given in the detail.
         EXPECT_EQ("$mmdd$", p.detail());
       }},
      {"malformed filter ends the list but not the parse",
       Call("CT_Get",
            "<filter>A;EQ;1</filter><filter>NODE=abc</filter><filter>B;EQ;2</filter>"
            "<hub>h1</hub>"),
       [](const Parsed& p) {
         EXPECT_EQ(1u, p.rc);
         EXPECT_EQ("Malformed filter: NODE=abc", p.fault());
         // The second filter ends the list, so B is not stored although it is well formed. The hub
         // element is still read.
         EXPECT_EQ(Strings{"A EQ 1"}, p.filters());
         EXPECT_STREQ("h1", p.req.hub);
       }},
  });
}

// The same two elements go to different places by method: a parm for CT_Action, the columns
// SITNAME and ORIGINNODE for a status method, OBJNAME and NODEL for an activation, and nowhere for
// CT_Get.
TEST(SoapParser, NameAndSourceByMethod) {
  RunCases({
      {"CT_Action name is a parm", Call("CT_Action", "<name>S1</name><source>N1</source>"),
       [](const Parsed& p) {
         EXPECT_EQ(Strings{"SITNAME=S1"}, p.parms());
         EXPECT_TRUE(p.columns().empty());
         // The source sets its element bit here although it adds no parm.
         EXPECT_EQ(WSQL_EL_NAME | WSQL_EL_SOURCE, p.req.elements);
       }},
      {"status method", Call("CT_Reset", "<name>S1</name><source>N1</source>"),
       [](const Parsed& p) {
         EXPECT_EQ((Strings{"SITNAME=S1", "ORIGINNODE=N1"}), p.columns());
         // A status method keeps the name in sitname as well as in the column list.
         EXPECT_STREQ("S1", p.req.sitname);
       }},
      {"activation",
       Call("CT_Activate", "<name>S1</name><source>N1</source><type>situation</type>"),
       [](const Parsed& p) {
         // The type word is written as a number, 5140 for a situation and 5130 for a policy.
         EXPECT_EQ((Strings{"OBJNAME=S1", "NODEL=N1", "OBJCLASS=5140"}), p.columns());
       }},
      {"activation of a policy", Call("CT_Deactivate", "<type>Policy</type>"),
       [](const Parsed& p) { EXPECT_EQ(Strings{"OBJCLASS=5130"}, p.columns()); }},
      {"CT_Get ignores name and source", Call("CT_Get", "<name>S1</name><source>N1</source>"),
       [](const Parsed& p) {
         EXPECT_TRUE(p.columns().empty());
         EXPECT_EQ(0, p.req.filterCount);
         EXPECT_EQ(nullptr, p.req.sitname);
       }},
  });
}

TEST(SoapParser, StatusMethodElements) {
  RunCases({
      {"results, timestamp, item, data value",
       Call("CT_Acknowledge",
            "<results>R</results><timestamp>T</timestamp><data>D</data>"
            "<item>I</item><expire>60</expire>"),
       [](const Parsed& p) {
         // The elements results and data both give a RESULTS column, so a column name can occur
         // twice in the list and a reader must not take names as unique.
         EXPECT_EQ((Strings{"RESULTS=R", "LCLTMSTMP=T", "RESULTS=D", "ATOMIZE=I"}), p.columns());
         EXPECT_EQ(WSQL_EL_RESULTS | WSQL_EL_TIMESTAMP | WSQL_EL_DATA | WSQL_EL_ITEM,
                   p.req.elements);
         // expire has a field of its own; it adds neither a column nor an element bit.
         EXPECT_STREQ("60", p.req.expire);
         EXPECT_EQ(0, p.req.parse);
       }},
      {"data children are alert attributes",
       Call("CT_Alert", "<data><NT_System.CPU>90</NT_System.CPU><X.Y/></data>"),
       [](const Parsed& p) {
         // The entries are read by index below, so the count has to be right first. Each child of
         // data gives one entry, with its tag as the column and = as the operator.
         ASSERT_EQ(2, p.req.attributeCount);
         EXPECT_STREQ("NT_System.CPU", p.req.attributes[0].column);
         EXPECT_STREQ("=", p.req.attributes[0].oper);
         EXPECT_STREQ("90", p.req.attributes[0].value);
         // An empty child such as X.Y gives an empty string and not a null pointer.
         EXPECT_STREQ("", p.req.attributes[1].value);
         EXPECT_NE(0u, p.req.elements & WSQL_EL_DATA);
         // With children, data is read as attributes and gives no RESULTS column, unlike the plain
         // text D in the case above.
         EXPECT_TRUE(p.columns().empty());
       }},
      {"CT_Alert type meta", Call("CT_Alert", "<type>META</type>"),
       [](const Parsed& p) {
         // The type word becomes a number: 2 for meta in capitals too, 1 for pure and 0 for any
         // other word, which is stored and not refused.
         EXPECT_EQ(Strings{"TYPE=2"}, p.columns());
         EXPECT_NE(0u, p.req.elements & WSQL_EL_TYPE);
       }},
      {"CT_Alert type pure", Call("CT_Alert", "<type>pure</type>"),
       [](const Parsed& p) { EXPECT_EQ(Strings{"TYPE=1"}, p.columns()); }},
      {"CT_Alert type unknown", Call("CT_Alert", "<type>odd</type>"),
       [](const Parsed& p) { EXPECT_EQ(Strings{"TYPE=0"}, p.columns()); }},
      {"CT_Reset ignores type", Call("CT_Reset", "<type>meta</type>"),
       [](const Parsed& p) {
         EXPECT_TRUE(p.columns().empty());
         EXPECT_EQ(0u, p.req.elements & WSQL_EL_TYPE);
       }},
      {"CT_Get results parse", Call("CT_Get", "<results>Parse</results><data>D</data>"),
       [](const Parsed& p) {
         // For CT_Get the results element is a switch and not a column: the word Parse sets parse
         // to 1. The data element beside it leaves no trace, so the results bit is the only one
         // set.
         EXPECT_EQ(1, p.req.parse);
         EXPECT_TRUE(p.columns().empty());
         EXPECT_EQ(WSQL_EL_RESULTS, p.req.elements);
       }},
      {"select list not read without the start action", Call("CT_Reset", "<column>A</column>"),
       [](const Parsed& p) { EXPECT_EQ(0u, p.req.columnCount); }},
  });
}

TEST(SoapParser, ActionAndSelectList) {
  RunCases({
      {"action insert", Call("CT_Get", "<action>insert</action>"),
       [](const Parsed& p) {
         EXPECT_STREQ("insert", p.action);
         // An action element adds WSQL_CT_ACTION and the bit of its word, and the default start
         // bit is then absent.
         EXPECT_EQ(WSQL_CT_GET | WSQL_CT_ACTION | WSQL_ACTION_INSERT, p.req.methods);
       }},
      {"unknown action word", Call("CT_Action", "<action>Start</action>"),
       [](const Parsed& p) {
         EXPECT_STREQ("Start", p.action);
         // Action words match in their exact case, so Start sets no action bit, though the text is
         // still handed on as the action.
         EXPECT_EQ(WSQL_CT_ACTION, p.req.methods);
       }},
      {"columns", Call("CT_Get", "<table>T</table><column>A</column><column>B</column>"),
       [](const Parsed& p) {
         EXPECT_EQ((Strings{"A", "B"}), p.columns());
         EXPECT_EQ(0, p.req.attributeMode);
         // Columns of a select list have names but no values, so valueCount stays 0 while
         // columnCount grows. Columns from a row have both.
         EXPECT_EQ(0, p.req.valueCount);
       }},
      {"attributes name the object",
       Call("CT_Get",
            "<attribute>NT_System.%CPU Used</attribute><attribute>Server</attribute>"
            "<attribute>Other.X</attribute>"),
       [](const Parsed& p) {
         // The part before the dot is taken off, and the name behind it is kept with its percent
         // sign and blank; the parser does not convert it. Server has no dot and is kept whole.
         EXPECT_EQ((Strings{"%CPU Used", "Server", "X"}), p.columns());
         EXPECT_EQ(1, p.req.attributeMode);
         // The first attribute that names an object sets it, and the later Other.X does not change
         // it.
         EXPECT_STREQ("NT_System", p.req.table);
         EXPECT_NE(0u, p.req.elements & WSQL_EL_OBJECT);
       }},
      {"columns win over attributes",
       Call("CT_Get", "<attribute>O.A</attribute><column>C</column>"),
       [](const Parsed& p) {
         EXPECT_EQ(Strings{"C"}, p.columns());
         // The attribute is dropped entirely, so its object O does not become the table either.
         EXPECT_EQ(nullptr, p.req.table);
       }},
      {"sql, thrunode, hub, history, handle, xsl",
       Call("CT_SQL",
            "<sql>SELECT 1</sql><thrunode>TN</thrunode><hub>H</hub>"
            "<history>yes</history><handle>12</handle><xsl>r.xsl</xsl>"),
       [](const Parsed& p) {
         EXPECT_STREQ("SELECT 1", p.req.sql);
         EXPECT_STREQ("TN", p.req.thrunode);
         EXPECT_STREQ("H", p.req.hub);
         EXPECT_EQ(1, p.req.history);
         EXPECT_STREQ("12", p.req.handle);
         EXPECT_STREQ("sql", p.action);
         ASSERT_NE(nullptr, p.conn.xmlHeaders);
         EXPECT_EQ(1, p.conn.xmlHeaders->Count());
       }},
      {"history no", Call("CT_Get", "<history>No</history>"),
       [](const Parsed& p) { EXPECT_EQ(0, p.req.history); }},
  });
}

TEST(SoapParser, RowCredentialsAndPersist) {
  RunCases({
      {"row",
       Call("CT_Get",
            "<action>insert</action><row><column name=\"A\">1</column>"
            "<column name=\"B\">2</column><column>skip</column>"
            "<column name=\"X\">3</column></row><row><column name=\"Z\">9</column></row>"),
       [](const Parsed& p) {
         // The column without a name attribute is skipped and does not end the row, so X=3 is
         // still stored.
         EXPECT_EQ((Strings{"A=1", "B=2", "X=3"}), p.columns());
         // One row is read from a message, so Z from the second row is not in the list.
         EXPECT_EQ(1, p.req.rowCount);
         EXPECT_NE(0u, p.req.elements & WSQL_EL_ROW);
       }},
      {"credentials", Call("CT_Get", "<userid>sysadmin</userid><password>pw</password>"),
       [](const Parsed& p) {
         EXPECT_STREQ("sysadmin", p.req.userid);
         EXPECT_STREQ("pw", p.req.password);
         // The bits of userid and password both lie within the mask 0x3.
         EXPECT_EQ(WSQL_EL_USERID | WSQL_EL_PASSWORD, p.req.elements & 0x3);
       }},
      {"persist and handle attributes", Env("<CT_Get persist=\"YES\" handle=\"42\"/>"),
       [](const Parsed& p) {
         EXPECT_NE(0u, p.req.elements & WSQL_EL_PERSIST);
         // The handle attribute fills the same field as a handle element.
         EXPECT_STREQ("42", p.req.handle);
       }},
      {"persist no", Env("<CT_Get persist=\"no\"/>"),
       [](const Parsed& p) { EXPECT_EQ(0u, p.req.elements & WSQL_EL_PERSIST); }},
      {"PersistRequest element", Call("CT_Get", "<PersistRequest/>"),
       [](const Parsed& p) { EXPECT_NE(0u, p.req.elements & WSQL_EL_PERSIST); }},
  });
}

TEST(SoapParser, WtoAndThresholds) {
  RunCases({
      {"CT_WTO parts",
       Call("CT_WTO", "<data>hello</data><severity>3</severity><category>C</category>"),
       [](const Parsed& p) {
         // CT_WTO has no filters of its own kind, so its parts are kept in the filter array with
         // the tag as the column and - as the operator. They count towards the limit of that
         // array.
         EXPECT_EQ((Strings{"data - hello", "severity - 3", "category - C"}), p.filters());
         EXPECT_EQ(WSQL_EL_DATA | WSQL_EL_SEVERITY | WSQL_EL_CATEGORY, p.req.elements);
       }},
      {"severity only for CT_WTO", Call("CT_Get", "<severity>3</severity><data>x</data>"),
       [](const Parsed& p) {
         // Neither element is read for CT_Get, so there is no entry and no element bit.
         EXPECT_EQ(0, p.req.filterCount);
         EXPECT_EQ(0u, p.req.elements);
       }},
      {"threshold tags",
       Call("CT_Thresholds",
            "<target>N</target><name>S</name><keyname>Obj.Key</keyname>"
            "<keyvalue>kv</keyvalue><thresholdname>Obj.Thr</thresholdname>"
            "<thresholdvalue>5</thresholdvalue><thresholddefault>1</thresholddefault>"),
       [](const Parsed& p) {
         EXPECT_EQ(0u, p.rc);
         // Key and threshold names are split at the dot: Obj.Key is kept as Key, and Obj becomes
         // the table below. The target sets its bit but gives no entry here.
         EXPECT_EQ((Strings{"name - S", "keyname - Key", "keyvalue - kv", "thresholdname - Thr",
                            "thresholdvalue - 5", "thresholddefault - 1"}),
                   p.filters());
         EXPECT_STREQ("Obj", p.req.table);
         EXPECT_EQ(WSQL_EL_TARGETS | WSQL_EL_NAME | WSQL_EL_KEYNAME | WSQL_EL_KEYVALUE |
                       WSQL_EL_THRESHOLDNAME | WSQL_EL_THRESHOLDVALUE | WSQL_EL_THRESHOLDDEFAULT,
                   p.req.elements);
       }},
      {"overrides with a value of its own",
       Call("CT_Thresholds",
            "<overrides>x<situation name=\"s\"><threshold column=\"C\">5"
            "</threshold></situation></overrides><thresholdname>O.T</thresholdname>"),
       [](const Parsed& p) {
         // The text x gives the overrides element a value of its own, which makes the parser read
         // it. What is stored is the markup of its children, without the x.
         EXPECT_EQ((Strings{"overrides - <situation name=\"s\"><threshold column=\"C\">5"
                            "</threshold></situation>"}),
                   p.filters());
         EXPECT_NE(0u, p.req.elements & WSQL_EL_OVERRIDES);
         // Once the overrides are taken, the single threshold tags are not read, so thresholdname
         // leaves neither an entry nor a bit.
         EXPECT_EQ(0u, p.req.elements & WSQL_EL_THRESHOLDNAME);
         EXPECT_NE(0u, p.req.options & WSQL_OPT_THRESHOLD_XML);
       }},
      {"overrides as escaped markup",  // the client's character data, written as it was sent
       Call("CT_Thresholds", "<overrides>&lt;situation name=\"s\"/&gt;</overrides>"),
       [](const Parsed& p) {
         // With no child elements the stored text is the element itself, including its own tags.
         EXPECT_EQ(Strings{"overrides - <overrides>&lt;situation name=\"s\"/&gt;</overrides>"},
                   p.filters());
       }},
      {"overrides without a value of its own",
       Call("CT_Thresholds", "<overrides><situation/></overrides><thresholdname>T</thresholdname>"),
       [](const Parsed& p) {
         // Without text of its own, the overrides element is passed over and the single tags are
         // read instead. T has no dot, so no table is set.
         EXPECT_EQ(Strings{"thresholdname - T"}, p.filters());
         EXPECT_EQ(0u, p.req.elements & WSQL_EL_OVERRIDES);
         EXPECT_EQ(nullptr, p.req.table);
       }},
  });
}

// For these methods the parser takes the method bit and the persist and handle attributes and
// reads no child elements. The parma without a semicolon would give code 1 if it were read, so a
// code of 0 shows that the parse stopped before it.
TEST(SoapParser, MetaMethodsStopAtTheMethodElement) {
  static const char* const kMeta[] = {"CT_Affinity", "CT_Email",    "CT_EMail",
                                      "CT_Export",   "CT_Redirect", "CT_Execute"};
  for (const char* method : kMeta) {
    std::string body = Env(std::string("<") + method +
                           " persist=\"yes\" handle=\"7\"><table>T</table><userid>u</userid>"
                           "<filter>A;EQ;1</filter><target>N</target><parma>bad</parma></" +
                           method + ">");
    auto p = Parse(body);
    EXPECT_EQ(0u, p->rc) << method;
    // The comparison is exact, so the default action start must not set its bit here, unlike for
    // CT_Get.
    EXPECT_EQ(WSQL_FindCTMethod(method)->method, p->req.methods) << method;
    EXPECT_EQ(WSQL_OPT_SOAP, p->req.options) << method;
    EXPECT_EQ(WSQL_EL_PERSIST, p->req.elements) << method;
    EXPECT_STREQ("7", p->req.handle) << method;
    EXPECT_EQ(nullptr, p->req.table) << method;
    EXPECT_EQ(0, p->req.filterCount + p->req.parmCount) << method;
    EXPECT_STREQ("", p->req.userid) << method;
  }
}

// Every limit at its edge is accepted, one past it is refused with a client fault; no count ever
// passes its array.
TEST(SoapParser, LimitsAtAndPastTheEdge) {
  // Repeat puts the running number in place of #, giving C1 to C199. That leaves one free place
  // below the limit of 200 for the column each case adds.
  const std::string row199 = Repeat("<column name=\"C#\">v</column>", 1, 199);
  // Elements of different kinds share one limit. A target takes one of the ten parms, so nine
  // parmas fit and a tenth is refused, and the name of CT_Action counts the same way. For CT_Reset
  // the name is one column: with 199 row columns the item would be the 201st and is refused, with
  // 198 it is the 200th and fits.
  const struct {
    const char* label;
    std::string body;
    const char* fault;  // "" = accepted
  } kCases[] = {
      {"10 parms", Call("CT_Get", "<target>N</target>" + Repeat("<parma>P#;v</parma>", 1, 9)), ""},
      {"11 parms", Call("CT_Get", "<target>N</target>" + Repeat("<parma>P#;v</parma>", 1, 10)),
       "Request /soap has too many parma settings."},
      {"CT_Action name as 11th parm",
       Call("CT_Action", Repeat("<parma>P#;v</parma>", 1, 10) + "<name>S</name>"),
       "Request /soap has too many parma settings."},
      {"20 filters", Call("CT_Get", Repeat("<filter>C#;EQ;v</filter>", 1, 20)), ""},
      {"21 filters", Call("CT_Get", Repeat("<filter>C#;EQ;v</filter>", 1, 21)),
       "Malformed filter: C21;EQ;v"},
      {"CT_Thresholds name after 20 filters",
       Call("CT_Thresholds", Repeat("<filter>C#;EQ;v</filter>", 1, 20) + "<name>S</name>"),
       "Request /soap CT_Threhold has too many tag values."},
      {"200 columns", Call("CT_Get", Repeat("<column>C#</column>", 1, 200)), ""},
      {"201 columns", Call("CT_Get", Repeat("<column>C#</column>", 1, 201)),
       "Request /soap has too many column values."},
      {"200 row columns",
       Call("CT_Get",
            "<action>insert</action><row>" + row199 + "<column name=\"L\">v</column></row>"),
       ""},
      {"201 row columns",
       Call("CT_Get", "<action>insert</action><row>" + row199 +
                          "<column name=\"L\">v</column><column name=\"M\">v</column></row>"),
       "Request /soap has too many column values."},
      {"status method item after 200 columns",
       Call("CT_Reset", "<name>S</name><row>" + row199 + "</row><item>I</item>"),
       "Request /soap has too many column values."},
      {"status method item as 200th column",
       Call("CT_Reset", "<name>S</name><row>" + Repeat("<column name=\"C#\">v</column>", 1, 198) +
                            "</row><item>I</item>"),
       ""},
      {"16-character user id", Call("CT_Get", "<userid>ABCDEFGHIJKLMNOP</userid>"), ""},
      {"17-character user id", Call("CT_Get", "<userid>ABCDEFGHIJKLMNOPQ</userid>"),
       "Request /soap Userid 'xxxxxxx' Length exceeds 16."},
      {"16-character password", Call("CT_Get", "<password>abcdefghijklmnop</password>"), ""},
      {"17-character password", Call("CT_Get", "<password>abcdefghijklmnopq</password>"),
       "Request /soap Password Length 17 exceeds 16."},
      {"11 alert attributes dropped silently",
       Call("CT_Alert", "<data>" + Repeat("<O.A#>v</O.A#>", 1, 11) + "</data>"), ""},
  };
  for (const auto& c : kCases) {
    auto p = Parse(c.body);
    const WSQL_Request_t& r = p->req;
    // An empty fault text starts with the terminator, so *c.fault is 0 and the case expects code
    // 0.
    EXPECT_EQ(*c.fault ? 1u : 0u, p->rc) << c.label;
    EXPECT_EQ(c.fault, p->fault()) << c.label;
    if (*c.fault) {
      EXPECT_TRUE(p->conn.clientFault()) << c.label;
    }
    // The counts are checked after a refusal as well, because a right return code alone would not
    // show that an entry had been written past an array.
    EXPECT_LE(r.parmCount, WSQL_MAX_PARMS) << c.label;
    EXPECT_LE(r.filterCount, WSQL_MAX_FILTERS) << c.label;
    EXPECT_LE(r.columnCount, static_cast<uint32_t>(WSQL_MAX_COLUMNS)) << c.label;
    // Each value belongs to a column, so there can be fewer values than columns but not more.
    EXPECT_LE(r.valueCount, static_cast<int32_t>(r.columnCount)) << c.label;
    EXPECT_LE(r.attributeCount, WSQL_MAX_ATTRIBUTES) << c.label;
  }
}

TEST(SoapParser, SixteenCharacterFieldsKeptWhole) {
  auto p = Parse(
      Call("CT_Get", "<userid>ABCDEFGHIJKLMNOP</userid><password>abcdefghijklmnop</password>"));
  // strnlen stops after 16 characters, so a missing terminator would not let the read run on into
  // the next field. The check of index 16 then asks for the terminator itself.
  EXPECT_EQ(std::string("ABCDEFGHIJKLMNOP"),
            std::string(p->req.userid, strnlen(p->req.userid, 16)));
  EXPECT_EQ(std::string("abcdefghijklmnop"),
            std::string(p->req.password, strnlen(p->req.password, 16)));
  EXPECT_EQ('\0', p->req.userid[16]);
}

// The same body is refused with code 1 in LimitsAtAndPastTheEdge. With the throw armed, the parse
// must catch the exception and give 8 and a server fault in its place.
TEST(SoapParser, FaultInsideTheParseIsAServerFault) {
  auto p = std::make_unique<Parsed>();
  // This has to be set before the parse begins, which is why the object is filled by hand here and
  // not through Parse.
  p->conn.throwOnRequestTexts = true;
  p->body = Call("CT_Get", "<target>N</target>" + Repeat("<parma>P#;v</parma>", 1, 10));
  char* text = &p->body[0];
  unsigned long length = p->body.size();
  STC1_ rc = WSQL_ParseSoapRequest(&p->conn, nullptr, text, &length, &p->req, &p->action, &p->doc);
  EXPECT_EQ(8u, rc);
  EXPECT_TRUE(p->conn.serverFault());
  EXPECT_EQ("Internal error parsing client XML request.", p->fault());
}

// Client texts echoed in a fault come back escaped, so the reply stays well-formed.
TEST(SoapParser, FaultEnvelopeEscapesClientText) {
  auto p = Parse(Call("CT_Get", "<filter>a&lt;b&gt;&amp;&quot;c</filter>"));
  ASSERT_EQ(1u, p->rc);
  // The entities were decoded when the request was parsed, so the fault holds the plain
  // characters. Escaping is left to the writing of the reply.
  EXPECT_EQ("Malformed filter: a<b>&\"c", p->fault());
  p->conn.WriteSoapResponse();
  const std::string& reply = p->conn.written;
  KSH_XML check;
  // A bare < or & in the reply would already fail this parse. Reading faultstring back then shows
  // that the text was escaped once and not twice.
  ASSERT_EQ(0u, check.parseMessage(reply.data(), static_cast<unsigned>(reply.size()))) << reply;
  char* value = nullptr;
  int length = 0;
  ASSERT_EQ(0u, check.getElementValue("faultstring", &value, &length, nullptr, KSH_AnyParent()));
  EXPECT_STREQ("Malformed filter: a<b>&\"c", value);
}

// The parser's own lines never show a user id or password, whatever the level; the document's
// lines never show the password.
TEST(SoapParser, NoCredentialsInTraces) {
  TraceCapture capture("all");
  ASSERT_TRUE(capture.Started()) << capture.Path();
  // The first pair fits its fields and is stored. The second, at 22 characters each, is over the
  // limit of 16, so the lines written on a refusal are covered as well.
  static const char* const kBodies[] = {
      "<userid>SecretUserX</userid><password>SecretPassY</password><target>N</target>",
      "<userid>SecretUserXSecretUserX</userid><password>SecretPassYSecretPassY</password>",
  };
  for (const char* inner : kBodies) (void)Parse(Call("CT_Get", inner));
  capture.Stop();
  std::string trace = capture.Text();
  // Without these two finds, an empty trace would pass the checks for absent texts and prove
  // nothing.
  EXPECT_NE(std::string::npos, trace.find("CT_Method")) << "tracing was not on";
  EXPECT_NE(std::string::npos, trace.find("Length exceeds 16")) << "limit errors not traced";
  EXPECT_EQ(std::string::npos, trace.find("SecretPassY"));
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // The user id is looked for line by line because lines without this marker may hold it, while
    // the password above is looked for in the whole trace.
    if (line.find(" kshprs:") == std::string::npos) continue;
    EXPECT_EQ(std::string::npos, line.find("SecretUserX")) << line;
  }
}

}  // namespace
