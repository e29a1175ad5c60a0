// tests/command/option_parser_test.cpp: the command's options, their long forms and the refused
// combinations, as a table of command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/export_state.h"

namespace {

// Feeds each command line of a table to KUI_ParseArguments and compares the lists, path, flags and
// codes it leaves behind with the row. joined() flattens a parsed list into comma-separated text,
// and a null or empty list gives "". The parser writes most results into the shared kui state, so
// resetState runs before each row and once after the last.
std::string joined(char** list, int count) {
  std::string out;
  for (int i = 0; list != nullptr && i < count; ++i) out += (i ? "," : "") + std::string(list[i]);
  return out;
}

TEST(OptionParser, ReadsEveryOptionAndItsLongForms) {
  // clang-format off
  static const struct {
    // The words after the command word, which the loop puts in front.
    std::vector<std::string> argv;
    const char* types;
    const char* names;
    // Null means that no path was taken, be it that the option is absent or that nothing follows
    // it. "--path" takes "-odd" as its value although it begins with a dash.
    const char* path;
    const char* list;
    int distribution;
    char force, crypoff;
    // Refused combinations give retCode 1, and errCode tells the pair: 2 for -t with -l, 15 for -t
    // with -n, 16 for -n with -l. All three together give 16. The lists read so far are still
    // expected to be filled.
    int retCode, errCode;
  } kCases[] = {
      /* argv                                    types     names  path  list  d  f    c    rc ec */
      {{}, "", "", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"-t", "ux", "nt"}, "ux,nt", "", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"-T", "ux"}, "ux", "", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"--TYPES", "ux"}, "ux", "", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"--type", "ux"}, "ux", "", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"-t", "-d"}, "", "", nullptr, nullptr, 1, 'N', 'N', 0, 0},
      {{"-t"}, "", "", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"-n", "a", "b", "-d"}, "", "a,b", nullptr, nullptr, 1, 'N', 'N', 0, 0},
      {{"--names", "a", "-n", "b"}, "", "a,b", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"-p", "/x", "-f", "-c"}, "", "", "/x", nullptr, 0, 'Y', 'Y', 0, 0},
      {{"--path", "-odd", "--force", "--crypoff", "--distribution"}, "", "", "-odd", nullptr, 1,
       'Y', 'Y', 0, 0},
      {{"-p"}, "", "", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"-l"}, "", "", nullptr, nullptr, 0, 'N', 'N', 0, 0},
      {{"--LISTFILE", "f.txt", "stray"}, "", "", nullptr, "f.txt", 0, 'N', 'N', 0, 0},
      {{"-t", "ux", "-l", "f"}, "ux", "", nullptr, "f", 0, 'N', 'N', 1, 2},
      {{"-t", "ux", "-n", "a"}, "ux", "a", nullptr, nullptr, 0, 'N', 'N', 1, 15},
      {{"-n", "a", "-l", "f"}, "", "a", nullptr, "f", 0, 'N', 'N', 1, 16},
      {{"-t", "ux", "-n", "a", "-l", "f"}, "ux", "a", nullptr, "f", 0, 'N', 'N', 1, 16},
  };
  // clang-format on
  for (const auto& c : kCases) {
    std::vector<std::string> words = {"bulkexportpcy"};
    words.insert(words.end(), c.argv.begin(), c.argv.end());
    std::string label;
    for (const std::string& w : words) label += w + " ";
    std::vector<char*> argv;
    // These pointers lead into words, which must not grow from here on.
    for (std::string& w : words) argv.push_back(&w[0]);
    kui::resetState();
    KUI_Flags flags = {'N', 'N'};
    KUI_ParseArguments(static_cast<int>(argv.size()), argv.data(), &flags);
    EXPECT_EQ(c.types, joined(kui::typeList, kui::typeCount)) << label;
    EXPECT_EQ(c.names, joined(kui::pcyList, kui::pcyCount)) << label;
    // Null is mapped to "(none)" on both sides, so a missing value and an empty one stay different
    // and a failure prints readably.
    EXPECT_STREQ(c.path != nullptr ? c.path : "(none)",
                 kui::filePath != nullptr ? kui::filePath : "(none)")
        << label;
    EXPECT_STREQ(c.list != nullptr ? c.list : "(none)",
                 kui::fileName != nullptr ? kui::fileName : "(none)")
        << label;
    EXPECT_EQ(c.distribution, kui::distributionReq) << label;
    EXPECT_EQ(c.force, flags.force) << label;
    EXPECT_EQ(c.crypoff, flags.crypoff) << label;
    EXPECT_EQ(c.retCode, kui::retCode) << label;
    EXPECT_EQ(c.errCode, kui::errCode) << label;
  }
  kui::resetState();
}

}  // namespace
