// tests/platform/environment_test.cpp: configured values from the env file, the process
// environment and BSS1_SetEnv, and names joined by "=".
#include <limits.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/bss1.h"
#include "test_files.h"

namespace {

// Sets values through an env file, the process environment and BSS1_SetEnv, then reads them back
// by one name, by names joined with "=", or as a number within a range. Value turns the outcome
// into a string, with "(default)" standing for a name found nowhere, so table rows can compare
// text. Each test uses setting names of its own, because the environment is shared by the whole
// process.
std::string Value(const char* name) {
  const char* value = BSS1_GetEnv(name, "(default)");
  // A std::string cannot be built from a null pointer, so null gets a visible text.
  return value ? value : "(null)";
}

TEST(Environment, EnvFileWinsOverProcessEnvironment) {
  setenv("KSHT_BOTH", "process", 1);
  setenv("KSHT_PROCESS_ONLY", "from process", 1);
  TempPath file("env");
  // A value starts after the first "=", so the URL keeps its own "b=c"; blanks around name and
  // value and the carriage return are dropped.
  file.Write(
      "# settings of the test hub\n\nKSHT_BOTH=file\n  KSHT_SPACED =  padded value\r\n"
      "KSHT_URL=http://h:1/a?b=c\nKSHT_EMPTY=\n");
  EXPECT_EQ(0, BSS1_LoadEnvFile(file.c_str()));

  // clang-format off
  static const struct {
    // Joined names are tried from left to right, and the order of names outranks the source:
    // KSHT_PROCESS_ONLY=KSHT_BOTH gives "from process" although the env file sets KSHT_BOTH.
    const char* name;
    const char* value;
  } kCases[] = {
      /* name                                   value */
      {"KSHT_BOTH", "file"},
      {"KSHT_PROCESS_ONLY", "from process"},
      {"KSHT_SPACED", "padded value"},
      {"KSHT_URL", "http://h:1/a?b=c"},
      {"KSHT_EMPTY", ""},
      {"KSHT_NOWHERE", "(default)"},
      {"KSHT_NOWHERE=KSHT_BOTH", "file"},
      {"KSHT_PROCESS_ONLY=KSHT_BOTH", "from process"},
      {"KSHT_NOWHERE=KSHT_ALSO_NOT=KSHT_PROCESS_ONLY", "from process"},
      {"KSHT_NOWHERE=KSHT_ALSO_NOT", "(default)"},
      {"=KSHT_BOTH=", "file"},
      {"", "(default)"},
  };
  // clang-format on
  for (const auto& c : kCases) EXPECT_EQ(c.value, Value(c.name)) << c.name;
  EXPECT_EQ(nullptr, BSS1_GetEnv("KSHT_NOWHERE", nullptr));
}

TEST(Environment, BadLinesAreSkippedAndReported) {
  TempPath file("env");
  // The last line has no newline and must still be read.
  file.Write("KSHT_BEFORE=1\nthis line has no equals sign\n=no name\nKSHT_AFTER=2");
  // Two lines are bad and the result is still 1, so it says that lines were skipped, not how many.
  EXPECT_EQ(1, BSS1_LoadEnvFile(file.c_str()));
  EXPECT_EQ("1", Value("KSHT_BEFORE"));
  EXPECT_EQ("2", Value("KSHT_AFTER"));
}

TEST(Environment, UnreadableFileGives8) {
  EXPECT_EQ(8, BSS1_LoadEnvFile("/nonexistent/ksh.env"));
  EXPECT_EQ(8, BSS1_LoadEnvFile(nullptr));
}

TEST(Environment, SetEnvOverridesAndRemovalFallsBack) {
  setenv("KSHT_SET", "process", 1);
  BSS1_SetEnv("KSHT_SET", "configured");
  // This pointer is held across the next change to show that a new value does not overwrite the
  // old text.
  const char* first = BSS1_GetEnv("KSHT_SET", nullptr);
  EXPECT_STREQ("configured", first);
  BSS1_SetEnv("KSHT_SET", "changed");
  EXPECT_STREQ("changed", BSS1_GetEnv("KSHT_SET", nullptr));
  EXPECT_STREQ("configured", first);  // earlier values stay readable for the process
  BSS1_SetEnv("KSHT_SET", nullptr);
  EXPECT_STREQ("process", BSS1_GetEnv("KSHT_SET", nullptr));
}

TEST(Environment, ProcessValuesStayValidAfterTheyChange) {
  setenv("KSHT_CHANGING", "one", 1);
  // setenv may replace the environment's own string, so the pointer returned here has to refer to
  // text that outlives the change.
  const char* before = BSS1_GetEnv("KSHT_CHANGING", nullptr);
  setenv("KSHT_CHANGING", "two", 1);
  EXPECT_STREQ("two", BSS1_GetEnv("KSHT_CHANGING", nullptr));
  EXPECT_STREQ("one", before);
}

TEST(Environment, WholeNumbersWithinTheRangeElseTheFallback) {
  const int kUnset = BSS1_SETTING_UNSET, kMalformed = BSS1_SETTING_MALFORMED;
  // clang-format off
  static const struct {
    const char* value;  // null: unset
    // A number outside the range is refused, not clamped: 101 in 1..100 gives the fallback 7.
    // Twenty nines do not fit a long and are read as LONG_MAX, which passes only where highest
    // allows it.
    long lowest, highest, expected;
    int found;  // what the telling read returns
  } kCases[] = {
      /* value      lowest highest expected found */
      {nullptr, 1, 100, 7, kUnset},
      {"", 1, 100, 7, kUnset},
      {"42", 1, 100, 42, 0},
      {" 42", 1, 100, 42, 0},
      {"+42", 1, 100, 42, 0},
      {"42x", 1, 100, 7, kMalformed},
      {"4 2", 1, 100, 7, kMalformed},
      {"42 ", 1, 100, 7, kMalformed},
      {" ", 1, 100, 7, kMalformed},
      {"x", 1, 100, 7, kMalformed},
      {"0x10", 1, 100, 7, kMalformed},
      {"0", 1, 100, 7, kMalformed},
      {"0", 0, 100, 0, 0},
      {"-3", 1, 100, 7, kMalformed},
      {"-3", -5, 100, -3, 0},
      {"100", 1, 100, 100, 0},
      {"101", 1, 100, 7, kMalformed},
      {"1", 1, 100, 1, 0},
      {"99999999999999999999", 1, 100, 7, kMalformed},
      {"99999999999999999999", 0, LONG_MAX, LONG_MAX, 0},
  };
  // clang-format on
  for (const auto& c : kCases) {
    BSS1_SetEnv("KSHT_NUMBER", c.value);
    EXPECT_EQ(c.expected, BSS1_GetEnvNumber("KSHT_NUMBER", 7, c.lowest, c.highest))
        << (c.value ? c.value : "(unset)") << " in " << c.lowest << ".." << c.highest;
    // Starts at the same 7 that the other read takes as its fallback, so one expected column
    // serves both.
    long value = 7;
    EXPECT_EQ(c.found, BSS1_ReadEnvNumber("KSHT_NUMBER", c.lowest, c.highest, &value))
        << (c.value ? c.value : "(unset)") << " in " << c.lowest << ".." << c.highest;
    EXPECT_EQ(c.expected, value) << "left as it was unless taken: "
                                 << (c.value ? c.value : "(unset)");
  }
  BSS1_SetEnv("KSHT_NUMBER", nullptr);
}

TEST(Environment, NumbersOfJoinedNamesComeFromTheFirstThatIsSet) {
  BSS1_SetEnv("KSHT_FIRST", nullptr);
  BSS1_SetEnv("KSHT_SECOND", "12");
  EXPECT_EQ(12, BSS1_GetEnvNumber("KSHT_FIRST=KSHT_SECOND", 7, 1, 100));
  BSS1_SetEnv("KSHT_FIRST", "x");
  // The first name that is set decides, even with a malformed value: "x" leads to the fallback 7,
  // not on to the 12 of the second name.
  EXPECT_EQ(7, BSS1_GetEnvNumber("KSHT_FIRST=KSHT_SECOND", 7, 1, 100));
  BSS1_SetEnv("KSHT_FIRST", nullptr);
  BSS1_SetEnv("KSHT_SECOND", nullptr);
}

}  // namespace
