// tests/platform/fault_frames_test.cpp: guarded regions turn library exceptions into statuses.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pfm1.h"
#include "test_files.h"

// Runs short lambdas under PFM1_Guard and checks both the returned status and the lines that reach
// the trace file. A body that returns keeps its own status; one that throws yields the status
// given by the caller and adds one line. The unit defined here supplies the name that starts the
// message.
RAS1_DEFINE_UNIT(guardtest);

namespace {

class GuardedRegion : public testing::Test {
 protected:
  void SetUp() override { RAS1_Configure("error", file_.c_str()); }
  // Runs before file_ is destroyed, so tracing has left the file by the time it is removed.
  void TearDown() override { RAS1_Configure(nullptr, ""); }
  TempPath file_{"guard"};
};

TEST_F(GuardedRegion, ReturnsTheBodyStatus) {
  EXPECT_EQ(KSH_NOT_FOUND, PFM1_Guard(&RAS1__unit, __LINE__, "lookup", KSH_FAULT,
                                      [] { return STC1_(KSH_NOT_FOUND); }));
  EXPECT_TRUE(file_.Lines().empty());
}

TEST_F(GuardedRegion, BadAllocBecomesTheFaultStatusAndAnAbendLine) {
  // Taken once, so the line passed in and the line expected in the text agree.
  int line = __LINE__;
  STC1_ rc = PFM1_Guard(&RAS1__unit, line, "parseRequest", KSH_FAULT,
                        []() -> STC1_ { throw std::bad_alloc(); });
  EXPECT_EQ(KSH_FAULT, rc);
  std::vector<std::string> lines = file_.Lines();
  ASSERT_EQ(1u, lines.size());
  std::string expected = "guardtest:" + std::to_string(line) + " ERROR parseRequest abend: ";
  EXPECT_NE(std::string::npos, lines[0].find(expected + "std::bad_alloc")) << lines[0];
}

TEST_F(GuardedRegion, AnyThrownValueIsCaught) {
  // An int carries no message, so the line says "unknown fault".
  EXPECT_EQ(KSH_FAULT,
            PFM1_Guard(&RAS1__unit, __LINE__, "start", KSH_FAULT, []() -> STC1_ { throw 5; }));
  // Without a unit the fault is still traced, under "pfm".
  EXPECT_EQ(KSH_REFUSED, PFM1_Guard(nullptr, 0, "end", KSH_REFUSED,
                                    []() -> STC1_ { throw std::out_of_range("index 9"); }));
  std::vector<std::string> lines = file_.Lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("start abend: unknown fault")) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find(" pfm:")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find("end abend: index 9")) << lines[1];
}

}  // namespace
