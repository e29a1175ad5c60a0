// tests/platform/metrics_registry_test.cpp: the metrics registry's bounds, sums and exposition.
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/metrics.h"

namespace {

// Feeds labels, requests and counts to the metrics registry and checks the slots it gives and the
// text it writes. The helper asks for the length with no buffer, writes into a larger string and
// cuts that to the length reported; the spare 4096 bytes leave room for growth between the two
// calls. No call takes a registry handle, so the tests in one process share labels and counts.
std::string exposition() {
  std::string text(MTR_WriteExposition(nullptr, 0) + 4096, '\0');
  text.resize(MTR_WriteExposition(&text[0], text.size()));
  return text;
}

}  // namespace

TEST(MetricsLabels, AreBoundedAndFoundAgain) {
  static const char* const kEmpty[] = {nullptr, ""};
  for (const char* none : kEmpty) EXPECT_EQ(MTR_LABEL_NONE, MTR_MethodLabel(none));
  std::vector<std::string> names;
  // Three times as many names as slots, so the table is sure to run full.
  for (unsigned i = 0; i < 3 * MTR_MAX_METHODS; i++)
    names.push_back("CT_Method" + std::to_string(i));
  std::vector<unsigned> slots;
  for (const std::string& name : names) slots.push_back(MTR_MethodLabel(name.c_str()));
  for (size_t i = 0; i < names.size(); i++) {
    std::string copy = names[i];  // another address, the same name
    EXPECT_EQ(slots[i], MTR_MethodLabel(copy.c_str())) << names[i];
    EXPECT_LT(slots[i], unsigned(MTR_MAX_METHODS)) << names[i];
  }
  // Every slot but "none" is used: the named ones, then "other" for all the names past them.
  EXPECT_EQ(size_t(MTR_MAX_METHODS - 1), std::set<unsigned>(slots.begin(), slots.end()).size());
  EXPECT_EQ(slots[slots.size() - 2], slots.back()) << "names past the slots share one";
}

TEST(MetricsExposition, TellsTheRoomItNeeds) {
  std::string whole = exposition();
  ASSERT_GT(whole.size(), 100u);
  // A size equal to the text is still one short, because the terminator needs a byte: size 100
  // keeps 99 characters.
  const size_t kSizes[] = {0, 1, 100, whole.size(), whole.size() + 1, whole.size() + 100};
  for (size_t size : kSizes) {
    // Filled with 'x', so a zero found at the end of the kept text was written by the call.
    std::vector<char> out(size + 1, 'x');
    size_t length = MTR_WriteExposition(size ? out.data() : nullptr, size);
    EXPECT_EQ(whole.size(), length) << size;
    if (size == 0) continue;
    size_t kept = length < size ? length : size - 1;
    EXPECT_EQ('\0', out[kept]) << size;
    EXPECT_EQ(whole.substr(0, kept), std::string(out.data(), kept)) << size;
  }
}

TEST(MetricsExposition, EscapesLabelValues) {
  unsigned service = MTR_ServiceLabel("odd\"service\\name\nhere");
  MTR_CountRequest(service, MTR_LABEL_NONE, MTR_SUCCESS, 200, 1000);
  // The quote, the backslash and the newline each come out as a two-character escape.
  EXPECT_NE(std::string::npos, exposition().find("service=\"odd\\\"service\\\\name\\nhere\""))
      << exposition();
}

TEST(MetricsCounters, SumEveryThreadsAdditions) {
  const int kThreads = 24, kEach = 20000;  // more threads than stripes
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; i++) {
        MTR_Add(MTR_SUBREQUESTS, 1);
        MTR_CountStatement(1, 0, 1000);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string text = exposition();
  // 24 x 20000 gives 480000. The newlines on both sides pin the whole line, so the match holds
  // only if nothing else in the process has added to this counter.
  EXPECT_NE(std::string::npos,
            text.find("\nksh_subrequests_total " + std::to_string(kThreads * kEach) + "\n"));
  EXPECT_NE(
      std::string::npos,
      text.find("ksh_dataserver_statement_duration_seconds_bucket{kind=\"query\",le=\"0.0001\"} " +
                std::to_string(kThreads * kEach) + "\n"))
      << text;
}
