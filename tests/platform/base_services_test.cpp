// tests/platform/base_services_test.cpp: once-only initialisation, locks, tokenizer, match and
// host information.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bss1.h"

namespace {

// Tests the platform's base services through their public calls: eight threads race into one
// once-only initialiser, four threads share a counter under a lock, and tables of cases drive the
// tokenizer and the caseless match. OnceProbe brings the evidence from the once body back to the
// test that raced for it. AllTokens joins a token sequence into one string, so a table row can
// state the whole result.
struct OnceProbe {
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
};

void RunOnceBody(void* argument) {
  auto* probe = static_cast<OnceProbe*>(argument);
  probe->runs++;
  usleep(20000);  // late callers must wait for this, not skip past it
  probe->finished = true;
}

TEST(Once, RunsExactlyOnceUnderEightThreadsAndLaterCallersWait) {
  BSS1_Once once = BSS1_ONCE_INIT;
  OnceProbe probe;
  std::atomic<int> ready{0};
  std::atomic<int> sawUnfinished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      ready++;
      // Start gate: the threads spin here until all eight have arrived, so that their calls to the
      // initialiser overlap as closely as possible.
      while (ready.load() < 8) {
      }
      BSS1_InitializeOnce(&once, RunOnceBody, &probe, __FILE__, __LINE__);
      // A caller let through while the body still slept would read false here. The count is
      // checked after the joins.
      if (!probe.finished) sawUnfinished++;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(1, probe.runs.load());
  EXPECT_EQ(0, sawUnfinished.load());
  BSS1_InitializeOnce(&once, RunOnceBody, &probe, __FILE__, __LINE__);
  EXPECT_EQ(1, probe.runs.load());
}

TEST(Lock, SerialisesUpdates) {
  BSS1_Lock lock;
  BSS1_InitializeLock(&lock);
  // A plain long, so without the lock two threads could read the same value and lose an update; 4
  // threads x 10000 must give exactly 40000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        BSS1_GetLock(&lock);
        ++counter;
        BSS1_ReleaseLock(&lock);
      }
    });
  for (auto& thread : threads) thread.join();
  BSS1_DestroyLock(&lock);
  EXPECT_EQ(40000, counter);
}

std::string AllTokens(const char* text, size_t length, const char* delimiters) {
  std::string joined;
  const char* cursor = text;
  size_t remaining = length;
  const char* token;
  size_t tokenLength;
  // The tokenizer advances cursor and remaining itself, so each call resumes where the last one
  // stopped; a nonzero result ends the loop.
  while (BSS1_Tokenize(&cursor, &remaining, &token, &tokenLength, delimiters) == 0) {
    joined.append(token, tokenLength);
    // The bar follows each token, the last one too. "a,b;;c" gives "a|b|c|", which shows that
    // neighbouring delimiters make no token between them.
    joined += '|';
  }
  EXPECT_EQ(0u, remaining) << text;
  return joined;
}

TEST(Tokenize, GivesEachTokenThenEnds) {
  // clang-format off
  static const struct {
    const char* text;
    size_t length;  // 0 = whole text
    const char* delimiters;
    const char* tokens;
  } kCases[] = {
      /* text                    length  delimiters  tokens */
      {"alpha beta  gamma", 0, " ", "alpha|beta|gamma|"},
      {"  lead and trail  ", 0, " ", "lead|and|trail|"},
      {"a,b;;c", 0, ",;", "a|b|c|"},
      {"", 0, " ", ""},
      {"   ", 0, " ", ""},
      {"one", 0, " ", "one|"},
      {"abc def", 5, " ", "abc|d|"},  // the length bounds the text
      {"x\ty\nz", 0, nullptr, "x|y|z|"},
      {"/a/b/", 0, "/", "a|b|"},
  };
  // clang-format on
  for (const auto& c : kCases)
    EXPECT_EQ(c.tokens, AllTokens(c.text, c.length ? c.length : strlen(c.text), c.delimiters))
        << "\"" << c.text << "\"";
}

TEST(Match, ComparesLengthCharactersIgnoringCase) {
  // clang-format off
  static const struct {
    const char* text;
    const char* pattern;
    // Only this many characters count: "HtMl" matches "htm" over 3, and over 0 even "abc" matches
    // "xyz".
    size_t length;
    bool matches;
  } kCases[] = {
      /* text    pattern  length  matches */
      {"html", "HTML", 4, true},  {"HtMl", "htm", 3, true}, {"htm", "html", 4, false},
      {"xml", "xsl", 3, false},   {"abc", "xyz", 0, true},  {"css", "css", 3, true},
  };
  // clang-format on
  for (const auto& c : kCases)
    EXPECT_EQ(c.matches, BSS1_Match(c.text, c.pattern, c.length) == 0)
        << c.text << " vs " << c.pattern << " over " << c.length;
}

TEST(Info, ServicePointIsTheHostName) {
  char expected[256] = {};
  ASSERT_EQ(0, gethostname(expected, sizeof expected - 1));
  char buffer[256];
  EXPECT_EQ(strlen(expected), BSS1_Info(BSS1_INFO_SERVICE_POINT, buffer, sizeof buffer));
  EXPECT_STREQ(expected, buffer);

  char small[3];
  // Three bytes hold two characters and the terminator, and the returned length is what was
  // stored, not what the full value would need.
  size_t length = BSS1_Info(25, small, sizeof small);
  EXPECT_EQ(std::min<size_t>(2, strlen(expected)), length);
  EXPECT_EQ('\0', small[length]);
  EXPECT_EQ(0u, BSS1_Info(99, buffer, sizeof buffer));
  EXPECT_EQ(0u, BSS1_Info(25, buffer, 0));
}

TEST(Time, GivesSecondsSinceTheEpoch) {
  time_t before = time(nullptr);
  time_t now = 0;
  BSS1_GetTime(&now);
  EXPECT_GE(now, before);
  BSS1_Sleep(0);
}

}  // namespace
