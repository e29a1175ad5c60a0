// tests/methods/method_checks_test.cpp: the rules each state-changing CT method must meet before
// it runs, with their faults, and the access check of the hub's user lists.
#include <gtest/gtest.h>

#include "tests/methods/method_fixture.h"

namespace {

class MethodChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallCatalog(); }
  void SetUp() override { hub = MakeHub(); }
  std::unique_ptr<WSQL_Hub> hub;
};

TEST_F(MethodChecks, EachCheckWithItsFault) {
  const std::string thresholds =
      "<target>t</target><name>S</name>"
      "<thresholdname>Demo_CPU.Busy_Percent</thresholdname>"
      "<thresholdvalue>1</thresholdvalue>";
  const struct {
    const char* method;
    std::string inner;
    const char* fault;  // "" = passes
  } kCases[] = {
      {"CT_Alert", "<name>S</name>", "Invalid or missing source name for CT_Alert."},
      {"CT_Alert", "<source>HUB_T</source>", "Invalid or missing object name."},
      {"CT_Alert", "<name>S</name><source>HUB_T</source>", ""},
      {"CT_Reset", "<name>S</name><results>r</results>",
       "Missing timestamp for results in CT status method."},
      {"CT_Reset", "<name>S</name><results>r</results><timestamp>1</timestamp><data>d</data>",
       "Results and data cannot both be specified in CT status method."},
      {"CT_Resurface", "<name>S</name><results>r</results><timestamp>1</timestamp>", ""},
      {"CT_Acknowledge", "<name>S</name><expire>0</expire>", "Invalid CT_Alert expire value."},
      {"CT_Acknowledge", "<name>S</name><expire>-5</expire>", "Invalid CT_Alert expire value."},
      {"CT_Acknowledge", "<name>S</name><expire>abc</expire>", "Invalid CT_Alert expire value."},
      {"CT_Acknowledge", "<name>S</name><expire>1</expire>", ""},
      {"CT_Reset", "<expire>0</expire>", "Invalid or missing object name."},
      {"CT_Activate", "<type>situation</type>", "Invalid or missing object name."},
      {"CT_Deactivate", "<name>S</name>", "Invalid or missing object name."},
      {"CT_Activate", "<name>S</name><type>situation</type>", ""},
      {"CT_WTO", "<severity>x</severity>", "Must specify data for CT WTO method"},
      {"CT_WTO", "<data>hello</data>", ""},
      {"CT_Thresholds", "<overrides>x<a/></overrides>",
       "Must specify a target with CT Thresholds method"},
      {"CT_Thresholds", "<target>t</target><overrides>x<a/></overrides>", ""},
      {"CT_Thresholds", "<target>t</target><thresholdname>Demo_CPU.Busy_Percent</thresholdname>",
       "Must specify a situation name with CT Thresholds method"},
      {"CT_Thresholds", "<target>t</target><name>S</name><thresholdvalue>1</thresholdvalue>",
       "Must specify Threshold Name/Value with CT Thresholds method."},
      {"CT_Thresholds",
       "<target>t</target><name>S</name><thresholdname>Demo_CPU.Busy_Percent</thresholdname>",
       "Must specify Threshold Name/Value with CT Thresholds method."},
      {"CT_Thresholds", thresholds + "<keyvalue>1</keyvalue>",
       "Must specify a key name with key value for CT Thresholds method"},
      {"CT_Thresholds", thresholds + "<keyname>Demo_CPU.CPU_ID</keyname>",
       "Must specify a key value with key name for CT Thresholds method"},
      {"CT_Thresholds", thresholds + "<keyname>Demo_CPU.CPU_ID</keyname><keyvalue>1</keyvalue>",
       ""},
  };
  for (const auto& c : kCases) {
    auto r = RunMethod(c.method, std::string(kUser) + c.inner, hub.get());
    const std::string label = std::string(c.method) + " " + c.inner;
    if (*c.fault == '\0') {
      EXPECT_EQ(0u, r->rc) << label << ": " << r->fault();
      EXPECT_NE(nullptr, r->req().table) << label;
    } else {
      EXPECT_EQ(400u, r->rc) << label;
      EXPECT_EQ(c.fault, r->fault()) << label;
      EXPECT_TRUE(r->p->conn.clientFault()) << label;
      const char* table = r->req().table != nullptr ? r->req().table : "";
      EXPECT_NE(0, strncmp(table, "O4SRV.", 6)) << label << ": no defaults after a refusal";
    }
  }
}

TEST_F(MethodChecks, OtherMethodsPassUntouched) {
  for (const char* method : {"CT_Get", "CT_SQL", "CT_Export"}) {
    auto r = RunMethod(method, std::string(kUser) + "<table>KDM.DEMOCPU</table>", hub.get());
    EXPECT_EQ(0u, r->rc) << method;
    EXPECT_EQ("", r->fault()) << method;
    EXPECT_FALSE(WSQL_HasMethodDefaults(WSQL_MethodValue(r->req().methods))) << method;
  }
}

// Every method that changes the hub, CT_WTO included, needs a user on the Update list.
TEST_F(MethodChecks, QueryOnlyUserIsRefused) {
  auto guarded = MakeHub("viewer", "sysadmin");
  static const struct {
    const char* method;
    const char* inner;
  } kCases[] = {
      {"CT_Alert", "<name>S</name><source>HUB_T</source>"},
      {"CT_Acknowledge", "<name>S</name>"},
      {"CT_Reset", "<name>S</name>"},
      {"CT_Resurface", "<name>S</name>"},
      {"CT_Activate", "<name>S</name><type>situation</type>"},
      {"CT_Deactivate", "<name>S</name><type>situation</type>"},
      {"CT_WTO", "<data>d</data>"},
      {"CT_Thresholds", "<target>t</target><overrides>x<a/></overrides>"},
  };
  for (const auto& c : kCases) {
    for (const char* user : {"viewer", "stranger", ""}) {
      std::string inner = std::string("<userid>") + user + "</userid>" + c.inner;
      auto r = RunMethod(c.method, inner, guarded.get());
      EXPECT_EQ(400u, r->rc) << c.method << " " << user;
      EXPECT_EQ("Hub User Access List Validation Failed.", r->fault()) << c.method << " " << user;
    }
    auto allowed =
        RunMethod(c.method, std::string("<userid>sysadmin</userid>") + c.inner, guarded.get());
    EXPECT_EQ(0u, allowed->rc) << c.method << ": " << allowed->fault();
  }
}

}  // namespace
