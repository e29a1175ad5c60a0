// tests/platform/trace_test.cpp: trace levels per unit, run-time switching and the line format.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ras1.h"
#include "platform/trace/trace_config.h"
#include "test_files.h"

// Drives the trace calls against a temporary file and reads that file back to check which lines
// came out and in what form. The macro defines the unit that the trace macros in these tests work
// with, and settings such as "flow:tracetest" pick it out by name. A fixture test configures,
// traces, then reads Lines(), in several tests through ParseTraceLine. The trace configuration is
// shared by the whole process, so TearDown has to put it back after each fixture test, and the
// host-output tests also clear the environment variables they set.
RAS1_DEFINE_UNIT(tracetest);

namespace {

// The columns of "YYYY-MM-DD HH:MM:SS.mmm [tid] unit:line LEVEL text".
struct TraceLine {
  std::string where;  // unit:line
  std::string level;
  std::string text;
};

// Splits a trace line into its columns; false when it is not in the trace line form.
bool ParseTraceLine(const std::string& line, TraceLine* out) {
  // After the loop, at is 25, the index of the first digit of the thread id.
  static const char kTimeShape[] = "0000-00-00 00:00:00.000 [";  // 0 = any digit
  size_t at = 0;
  for (; kTimeShape[at]; ++at) {
    if (at >= line.size()) return false;
    // isdigit is undefined for negative values, so a byte above 127 has to become unsigned first.
    bool digit = isdigit(static_cast<unsigned char>(line[at]));
    if (kTimeShape[at] == '0' ? !digit : line[at] != kTimeShape[at]) return false;
  }
  // An empty thread id, as in "[] ", leaves close equal to at and is refused.
  size_t close = line.find("] ", at);
  if (close == std::string::npos || close == at) return false;
  // The search above may have stopped at a "] " inside the message. Requiring digits all the way
  // to close refuses such a line.
  for (size_t i = at; i < close; ++i)
    if (!isdigit(static_cast<unsigned char>(line[i]))) return false;
  // From "[77] soap:12 FLOW hi there" this takes "soap:12", then "FLOW", and leaves "hi there" as
  // the text, blanks included.
  size_t whereEnd = line.find(' ', close + 2);
  if (whereEnd == std::string::npos) return false;
  size_t levelEnd = line.find(' ', whereEnd + 1);
  out->where = line.substr(close + 2, whereEnd - close - 2);
  // A line may end with its level. The level then runs to the end of the line and the text is
  // empty.
  out->level = line.substr(
      whereEnd + 1, levelEnd == std::string::npos ? std::string::npos : levelEnd - whereEnd - 1);
  out->text = levelEnd == std::string::npos ? "" : line.substr(levelEnd + 1);
  // The columns are filled in before this last check, so out is changed even when a missing colon
  // makes the result false.
  return out->where.find(':') != std::string::npos;
}

// GoogleTest builds a new fixture object for each test, so file_ is new each time while the trace
// configuration carries over unless TearDown resets it.
class TraceTest : public testing::Test {
 protected:
  void TearDown() override { RAS1_Configure(nullptr, ""); }  // closes the file before removal
  TempPath file_{"trace"};
};

TEST_F(TraceTest, UnitSwitchedOnAtRunTimeShowsUnitLevelAndLine) {
  RAS1_Configure("error", file_.c_str());
  RAS1_TRACE(RAS1_FLOW, "hidden %d", 1);
  // The count of exactly one line further down also depends on this flow line having been dropped.
  EXPECT_TRUE(file_.Lines().empty());

  unsigned stampBefore = RAS1_GlobalStamp();
  // A null file name keeps the current output, so the next line still lands in file_.
  RAS1_Configure("flow:tracetest", nullptr);
  EXPECT_NE(stampBefore, RAS1_GlobalStamp());
  // The trace call must stay on the very next line, or the expected unit:line column is off.
  int line = __LINE__ + 1;  // the trace call below
  RAS1_TRACE(RAS1_FLOW, "shown %d", 42);

  std::vector<std::string> lines = file_.Lines();
  ASSERT_EQ(1u, lines.size());
  TraceLine parsed;
  ASSERT_TRUE(ParseTraceLine(lines[0], &parsed)) << lines[0];
  EXPECT_EQ("tracetest:" + std::to_string(line), parsed.where);
  EXPECT_EQ("FLOW", parsed.level);
  EXPECT_EQ("shown 42", parsed.text);
  // The trace call brought the unit's own stamp up to the global one, which is how a unit notices
  // that the settings have changed since it last looked.
  EXPECT_EQ(RAS1_GlobalStamp(), RAS1__unit.stamp.load());
  // The new settings name only flow, yet errors stay on.
  EXPECT_EQ(unsigned(RAS1_FLOW | RAS1_ERROR), RAS1_LEVEL());
}

// A fault met in a loop: its error line is written once a second with the count of its repeats,
// while other lines (other texts, other levels) are all written.
TEST_F(TraceTest, RepeatedErrorLinesAreCountedNotWritten) {
  RAS1_Configure("error,flow:tracetest", file_.c_str());
  const int kRepeats = 1000;
  // In turns 0 to 2 two other lines come between the repeats. If they ended the count, "same
  // fault" would be written in turns 0, 1, 2 and 3, one more than the limit of 3 below.
  for (int i = 0; i < kRepeats; ++i) {
    RAS1_TRACE(RAS1_ERROR, "same fault");
    if (i < 3) RAS1_TRACE(RAS1_ERROR, "fault number %d", i);
    if (i < 3) RAS1_TRACE(RAS1_FLOW, "same flow");
  }
  RAS1_Configure(nullptr, "");  // writes the counted repeats to the file it leaves
  int written = 0, counted = 0, numbered = 0, flows = 0;
  for (const std::string& line : file_.Lines()) {
    TraceLine parsed;
    ASSERT_TRUE(ParseTraceLine(line, &parsed)) << line;
    // Stays 0 unless sscanf reads a number from the summary form of the line.
    unsigned repeats = 0;
    if (parsed.text == "same fault")
      ++written;
    else if (sscanf(parsed.text.c_str(), "same fault (repeated %u more times within a second)",
                    &repeats) == 1)
      counted += static_cast<int>(repeats);
    else if (parsed.text.rfind("fault number ", 0) == 0)
      ++numbered;
    else if (parsed.text == "same flow")
      ++flows;
  }
  // With one line written and 999 reported as repeats, for example, the sum is 1000.
  EXPECT_EQ(kRepeats, written + counted) << "every repeat is written or counted";
  EXPECT_GE(written, 1);
  EXPECT_LE(written, 3) << "written about once a second, not a thousand times";
  EXPECT_EQ(3, numbered);
  EXPECT_EQ(3, flows);
}

TEST_F(TraceTest, PerUnitAndGlobalLevels) {
  // Units can also be set up by hand. RAS1_Level works out the level from the unit's name, so
  // three names can be checked in one test.
  RAS1_Unit request = {"request", 0, 0};
  RAS1_Unit soap = {"soap", 0, 0};
  RAS1_Unit other = {"kshcat", 0, 0};
  RAS1_Configure("error,flow:request,detail:soap", file_.c_str());
  EXPECT_EQ(unsigned(RAS1_ERROR | RAS1_FLOW), RAS1_Level(&request));
  EXPECT_EQ(unsigned(RAS1_ERROR | RAS1_DETAIL), RAS1_Level(&soap));
  // A unit that no item names gets only the bare levels, here error.
  EXPECT_EQ(unsigned(RAS1_ERROR), RAS1_Level(&other));

  RAS1_Configure("flow", nullptr);  // a bare level reaches every unit at its next call
  // New settings replace the old ones instead of adding to them: soap loses the detail level it
  // had above.
  EXPECT_EQ(unsigned(RAS1_ERROR | RAS1_FLOW), RAS1_Level(&soap));
  EXPECT_EQ(unsigned(RAS1_ERROR | RAS1_FLOW), RAS1_Level(&other));
}

// Items are separated by commas, and blanks and letter case do not matter. A unit name must match
// whole, so "request" does not cover "requests", unless it ends in a star. This needs no file,
// hence no fixture.
TEST(TraceConfig, LevelOfUnit) {
  // clang-format off
  static const struct {
    const char* settings;
    const char* unit;
    // The exact mask. Error is included unless none or off applies to the unit: "flow:x" would
    // give error and flow, while "none,flow:x" gives flow alone.
    unsigned level;
  } kCases[] = {
      /* settings                              unit        level */
      {nullptr, "any", RAS1_ERROR},
      {"", "any", RAS1_ERROR},
      {"error,flow:request,detail:soap", "request", RAS1_ERROR | RAS1_FLOW},
      {"error,flow:request,detail:soap", "soap", RAS1_ERROR | RAS1_DETAIL},
      {"error,flow:request,detail:soap", "requests", RAS1_ERROR},
      {"flow:REQUEST", "Request", RAS1_ERROR | RAS1_FLOW},
      {"detail", "x", RAS1_ERROR | RAS1_DETAIL},
      {"events:x,entry:y", "y", RAS1_ERROR | RAS1_EVENTS},
      {"all", "x", RAS1_ERROR | RAS1_EVENTS | RAS1_FLOW | RAS1_DETAIL},
      {"none", "x", 0},
      {"OFF", "x", 0},
      {"all,off:x", "x", 0},
      {"none,flow:x", "x", RAS1_FLOW},
      {"all,none:x", "x", 0},
      {"all,none:x", "y", RAS1_ERROR | RAS1_EVENTS | RAS1_FLOW | RAS1_DETAIL},
      {"none:x,detail:x", "x", RAS1_DETAIL},
      {"flow:ksh*", "kshreq", RAS1_ERROR | RAS1_FLOW},
      {"flow:ksh*", "kuix", RAS1_ERROR},
      {" flow : x , detail ", "x", RAS1_ERROR | RAS1_FLOW | RAS1_DETAIL},
      {"0x11:x", "x", RAS1_ERROR | RAS1_FLOW | RAS1_DETAIL},
      {"flwo,detial:x", "x", RAS1_ERROR},  // typos never silence errors
  };
  // clang-format on
  for (const auto& c : kCases) {
    TraceConfig config = ParseTraceConfig(c.settings);
    EXPECT_EQ(c.level, TraceLevelOf(config, c.unit))
        << "settings \"" << (c.settings ? c.settings : "(null)") << "\" unit " << c.unit;
  }
}

TEST_F(TraceTest, EventAndDumpLines) {
  RAS1_Configure("all:tracetest", file_.c_str());
  // Passed to each call below, so all of them report this one number wherever they stand.
  int line = __LINE__;
  RAS1_Event(&RAS1__unit, line, RAS1_ENTRY);
  RAS1_Event(&RAS1__unit, line, RAS1_EXIT_VALUE, 7);
  RAS1_Event(&RAS1__unit, line, RAS1_EXIT);
  // 17 letters and a newline make 18 bytes: a full row of 16 and a second row of 2 at offset 0x10.
  RAS1_Dump(&RAS1__unit, line, "ABCDEFGHIJKLMNOPQ\n", 18, "letters");
  RAS1_Dump(&RAS1__unit, line, "", 0, nullptr);

  std::vector<std::string> lines = file_.Lines();
  // Three events, a heading with two rows for the first dump, and a heading alone for the empty
  // one.
  ASSERT_EQ(7u, lines.size());
  std::string where = "tracetest:" + std::to_string(line) + " ";
  TraceLine parsed;
  ASSERT_TRUE(ParseTraceLine(lines[0], &parsed)) << lines[0];
  EXPECT_EQ("EVENT", parsed.level);
  EXPECT_EQ("Entry", parsed.text);
  EXPECT_NE(std::string::npos, lines[1].find(where + "EVENT Exit: 7 (0x7)")) << lines[1];
  EXPECT_NE(std::string::npos, lines[2].find(where + "EVENT Exit")) << lines[2];
  // The heading goes on with an address that differs between runs, so only its beginning is
  // compared.
  EXPECT_NE(std::string::npos, lines[3].find(where + "DUMP letters 18 bytes at")) << lines[3];
  EXPECT_EQ("  00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|",
            lines[4]);
  // A short row is padded so that its text column lines up with the row above, and the newline
  // (0a) is shown as a dot.
  EXPECT_EQ("  00000010  51 0a                                             |Q.|", lines[5]);
  EXPECT_NE(std::string::npos, lines[6].find(where + "DUMP memory 0 bytes")) << lines[6];
}

TEST_F(TraceTest, LongLinesAreWrittenWhole) {
  RAS1_Configure("detail:tracetest", file_.c_str());
  std::string text(5000, 'x');
  // The bar after the text marks its end. A line cut at some buffer size would lose it.
  RAS1_TRACE(RAS1_DETAIL, "%s|", text.c_str());
  std::vector<std::string> lines = file_.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" DETAIL " + text + "|"));
}

TEST_F(TraceTest, ConcurrentLinesStayWhole) {
  RAS1_Configure("flow:tracetest", file_.c_str());
  const int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) RAS1_TRACE(RAS1_FLOW, "thread %d line %d end", t, i);
    });
  for (auto& thread : threads) thread.join();

  std::vector<std::string> lines = file_.Lines();
  ASSERT_EQ(size_t(kThreads * kLines), lines.size());
  // Holds, for each thread, the index its next line must have.
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& line : lines) {
    TraceLine parsed;
    ASSERT_TRUE(ParseTraceLine(line, &parsed)) << line;
    int thread = -1, index = -1;
    // Room for the three characters of %3s and the terminator.
    char end[4] = "";
    ASSERT_EQ(3, sscanf(parsed.text.c_str(), "thread %d line %d %3s", &thread, &index, end))
        << line;
    ASSERT_STREQ("end", end) << line;
    // The first line of a thread must carry index 0, the next 1, and so on, though lines of
    // different threads may mix. A thread number out of range makes at() throw instead of reading
    // past the vector.
    ASSERT_EQ(perThread.at(thread), index) << line;  // each thread's lines arrive in order
    ++perThread[thread];
  }
}

TEST_F(TraceTest, ReconfiguringWhileTracingIsSafe) {
  RAS1_Configure("flow:tracetest", file_.c_str());
  std::atomic<bool> stop{false};
  std::thread tracer([&] {
    while (!stop.load()) RAS1_TRACE(RAS1_FLOW, "tick");
  });
  // The last turn has i = 199 and leaves flow on, so the test sets error itself before it checks
  // the level.
  for (int i = 0; i < 200; ++i) RAS1_Configure(i % 2 ? "flow:tracetest" : "error", nullptr);
  stop = true;
  // The lambda uses stop by reference, so the thread has to end before stop goes out of scope.
  tracer.join();
  RAS1_Configure("error", nullptr);
  EXPECT_EQ(unsigned(RAS1_ERROR), RAS1_LEVEL());
}

// A file of its own for the host-output cases, and the process settings they change.
class HostOutputTest : public TraceTest {
 protected:
  // Values inherited from the caller's environment would otherwise decide where the output goes
  // and when it rotates.
  void SetUp() override {
    unsetenv("KSH_TRACE_FILE");
    unsetenv("KSH_TRACE_MAX_BYTES");
  }
  void TearDown() override {
    unsetenv("KSH_TRACE_FILE");
    unsetenv("KSH_TRACE_MAX_BYTES");
    RAS1_SetHostOutput(nullptr);
    // Overriding TearDown replaces the one of TraceTest, so it has to be called here for the file
    // to be closed.
    TraceTest::TearDown();
    (void)remove((std::string(file_.c_str()) + ".1").c_str());
  }
};

TEST_F(HostOutputTest, HostFileUnlessTheSettingNamesTheOutput) {
  static const struct {
    // Null leaves the variable unset, which is not the same as setting it to an empty text: only
    // the unset case uses the host file.
    const char* setting;
    bool inHostFile;
  } kCases[] = {{nullptr, true}, {"-", false}, {"", false}};
  for (const auto& c : kCases) {
    (void)remove(file_.c_str());
    if (c.setting != nullptr) setenv("KSH_TRACE_FILE", c.setting, 1);
    RAS1_SetHostOutput(file_.c_str());
    RAS1_TRACE(RAS1_ERROR, "to the host file");
    EXPECT_EQ(c.inHostFile, file_.Lines().size() == 1u)
        << "KSH_TRACE_FILE=" << (c.setting ? c.setting : "(unset)");
    // The next case must not inherit this setting.
    unsetenv("KSH_TRACE_FILE");
  }
}

TEST_F(HostOutputTest, FullFileIsRotatedOnce) {
  setenv("KSH_TRACE_MAX_BYTES", "4096", 1);
  RAS1_SetHostOutput(file_.c_str());
  std::string text(100, 'x');
  // The number makes each text different. Equal error lines would be counted as repeats and the
  // file would not fill. The texts alone come to 200 times 109 bytes, more than five times the
  // cap.
  for (int i = 0; i < 200; ++i) RAS1_TRACE(RAS1_ERROR, "line %03d %s", i, text.c_str());
  struct stat current, kept;
  ASSERT_EQ(0, stat(file_.c_str(), &current));
  ASSERT_EQ(0, stat((std::string(file_.c_str()) + ".1").c_str(), &kept));
  // Each file ends at the first line that reaches the cap.
  EXPECT_LT(current.st_size, 4096 + 200);
  // The kept file was left only after it had reached the cap, and the allowance of 200 bytes
  // covers the one line that may run over it.
  EXPECT_GE(kept.st_size, 4096);
  EXPECT_LT(kept.st_size, 4096 + 200);
  std::vector<std::string> lines = file_.Lines();
  ASSERT_FALSE(lines.empty());
  // Writing went on in the current file after the rotation, up to the last line.
  EXPECT_NE(std::string::npos, lines.back().find("line 199 ")) << lines.back();
}

}  // namespace
