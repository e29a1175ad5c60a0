// tests/soap/get_setup_test.cpp: the CT_Get setup over parsed SOAP bodies and a small catalog.
#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.h"
#include "soap/get_setup.h"
#include "tests/support/soap_messages.h"

namespace {

// One table: NT.NTPROCESS, object NT_Process, with two attributes. Installed before anything
// asks for the catalog, so no attribute file is read.
class GetSetupTest : public ::testing::Test {
 protected:
  // The catalog pointer is shared by the whole process, so the set-up adds to a catalog that is
  // already there and returns early when the table is in it. Nothing takes the table out again,
  // which is why a second run of the set-up must not add it twice.
  static void SetUpTestSuite() {
    if (WSQL_CatalogPtr == nullptr) WSQL_CatalogPtr = new WSQL_Catalog();
    if (WSQL_CatalogPtr->GetTable("NT.NTPROCESS") != nullptr) return;
    auto* table = new WSQL_Table("NT.NTPROCESS", "NT_Process", "");
    table->AppendColumn(new WSQL_Column("PROCNAME", "Process_Name", false));
    table->AppendColumn(new WSQL_Column("CPUUSED", "CPUUsed", false));
    ASSERT_EQ(0, WSQL_CatalogPtr->AddTable(table));
    // If WSQL_GetCatalog built a catalog of its own, the tests would look names up in other tables
    // than the one above.
    ASSERT_EQ(WSQL_CatalogPtr, WSQL_GetCatalog());
  }

  // Parses the CT_Get body and runs the setup on its record.
  static std::unique_ptr<Parsed> Setup(const std::string& inner, STC1_* rc,
                                       const char* method = "CT_Get") {
    auto p = Parse(Call(method, inner));
    // A body the parser refuses is a mistake in the case and not in the setup, so it is reported
    // with its text. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    EXPECT_EQ(0u, p->rc) << inner << ": " << p->fault();
    *rc = WSQL_SetupGetMethod(&p->conn, &p->req);
    // The caller gets the whole object, since the connection, the record and the fault text it
    // checks all live in it.
    return p;
  }
};

// An attribute name loses its percent sign and blank before the lookup, so %CPU Used finds
// CPUUsed, while a refusal quotes the name as it was sent. Column names match in any case and
// table names do not. A missing object or table is refused only when a column, attribute or filter
// has to be looked up in it.
TEST_F(GetSetupTest, Checks) {
  const struct {
    const char* label;
    const char* inner;
    STC1_ rc;
    const char* fault;  // "" = none
  } kCases[] = {
      {"known attributes",
       "<attribute>NT_Process.Process_Name</attribute>"
       "<attribute>NT_Process.%CPU Used</attribute>",
       0, ""},
      {"known column by table, any case", "<table>NT.NTPROCESS</table><column>procname</column>", 0,
       ""},
      {"unknown column", "<table>NT.NTPROCESS</table><column>NOPE</column>", 400,
       "CT_Get column \"NOPE\" Not Found."},
      {"unknown attribute shown as written", "<attribute>NT_Process.%Bad Name</attribute>", 400,
       "CT_Get attribute \"%Bad Name\" Not Found."},
      {"Write_Time without history", "<attribute>NT_Process.Write_Time</attribute>", 400,
       "CT_Get attribute \"Write_Time\" Not Found."},
      {"Write_Time with history",
       "<history>Y</history><attribute>NT_Process.Write_Time</attribute>", 0, ""},
      {"WRITETIME column with history",
       "<history>Y</history><table>NT.NTPROCESS</table><column>writetime</column>", 0, ""},
      {"unknown filter column", "<table>NT.NTPROCESS</table><filter>NODE;EQ;x</filter>", 400,
       "CT_Get filter column \"NODE\" Not Found."},
      {"known filter attribute", "<object>NT_Process</object><afilter>%CPU Used;GT;5</afilter>", 0,
       ""},
      {"unknown filter attribute", "<object>NT_Process</object><afilter>Nope;GT;5</afilter>", 400,
       "CT_Get filter attribute \"Nope\" Not Found."},
      {"unknown object with an attribute", "<attribute>Missing.Attr</attribute>", 400,
       "CT_Get object \"Missing\" Not Found."},
      {"unknown object without columns or filters", "<object>Missing</object>", 0, ""},
      {"unknown table with a column", "<table>NT.MISSING</table><column>A</column>", 400,
       "CT_Get table \"NT.MISSING\" Not Found."},
      {"table names are case-sensitive", "<table>nt.ntprocess</table><column>PROCNAME</column>",
       400, "CT_Get table \"nt.ntprocess\" Not Found."},
      {"no table with a column", "<column>A</column>", 400, "CT_Get table \"\" Not Found."},
  };
  for (const auto& c : kCases) {
    STC1_ rc = 0;
    auto p = Setup(c.inner, &rc);
    EXPECT_EQ(c.rc, rc) << c.label;
    EXPECT_EQ(c.fault, p->fault()) << c.label;
    if (*c.fault) {
      EXPECT_TRUE(p->conn.clientFault()) << c.label;
    }
  }
}

// The converted name takes the place of the sent one in the select list and in the filters. A name
// that is then refused has been converted too: %Bad Name is left as BadName.
TEST_F(GetSetupTest, AttributeNamesConvertedInPlace) {
  STC1_ rc = 0;
  auto p =
      Setup("<attribute>NT_Process.%CPU Used</attribute><afilter>%CPU Used;GT;5</afilter>", &rc);
  EXPECT_EQ(0u, rc);
  EXPECT_STREQ("CPUUsed", p->req.columns[0]);
  EXPECT_STREQ("CPUUsed", p->req.filters[0].column);
  p = Setup("<attribute>NT_Process.%Bad Name</attribute>", &rc);
  EXPECT_STREQ("BadName", p->req.columns[0]);
}

// A CT_Get without a target gets the parm NODELIST=*ALL and the all-systems option, even for an
// object the catalog lacks. A target of its own leaves just NODELIST=N1, and CT_Action gets no
// default.
TEST_F(GetSetupTest, DefaultTarget) {
  STC1_ rc = 0;
  auto p = Setup("<object>Missing</object>", &rc);
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(Strings{"NODELIST=*ALL"}, p->parms());
  EXPECT_NE(0u, p->req.options & WSQL_OPT_ALL_SYSTEMS);

  p = Setup("<object>NT_Process</object><target>N1</target>", &rc);
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(Strings{"NODELIST=N1"}, p->parms());
  EXPECT_EQ(0u, p->req.options & WSQL_OPT_ALL_SYSTEMS);

  p = Setup("<object>NT_Process</object><action>start</action>", &rc, "CT_Action");
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(0, p->req.parmCount);
}

// The same table and column give 400 for CT_Get in Checks; for CT_Action they pass without a
// catalog lookup refusing them.
TEST_F(GetSetupTest, CtActionWithoutTablePasses) {
  STC1_ rc = 0;
  auto p =
      Setup("<table>NT.MISSING</table><column>A</column><action>start</action>", &rc, "CT_Action");
  EXPECT_EQ(0u, rc);
  EXPECT_EQ("", p->fault());
}

// Ten parmas fill the parm array, so the default NODELIST has no slot left. The setup gives 7 and
// a server fault, and the count stays at 10 instead of running past the array.
TEST_F(GetSetupTest, NoRoomForTheDefaultParm) {
  STC1_ rc = 0;
  auto p = Setup(Repeat("<parma>P#;v</parma>", 1, 10) + "<object>NT_Process</object>", &rc);
  EXPECT_EQ(7u, rc);
  EXPECT_TRUE(p->conn.serverFault());
  EXPECT_EQ("Unable to obtain memory.", p->fault());
  EXPECT_EQ(10, p->req.parmCount);
}

TEST_F(GetSetupTest, FaultInsideIsAServerFault) {
  auto p = Parse(Call("CT_Get", "<table>NT.NTPROCESS</table><column>NOPE</column>"));
  // The parse has to succeed before the throw is armed, so that the exception arises in the setup,
  // which turns it into code 8.
  ASSERT_EQ(0u, p->rc);
  p->conn.throwOnRequestTexts = true;  // the refusal's trace line reads the client address
  EXPECT_EQ(8u, WSQL_SetupGetMethod(&p->conn, &p->req));
  EXPECT_TRUE(p->conn.serverFault());
  EXPECT_EQ("CT_Get Method values abnormal end", p->fault());
}

}  // namespace
