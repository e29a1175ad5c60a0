// tests/server/file_cache_test.cpp: the kept copies of files: found only for the very state they
// were read from, kept only once that state has settled, and held within their budget.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/file_cache.h"

namespace {

const WSQL_FileState kState = {1, 100, 4, {1000, 500}, {1000, 700}};
const struct timespec kLater = {1010, 0};  // long after kState changed

std::shared_ptr<WSQL_KeptFile> copyOf(const WSQL_FileState& state, const std::string& content) {
  auto file = std::make_shared<WSQL_KeptFile>();
  file->state = state;
  file->content = content;
  file->lastModified[0] = '\0';
  return file;
}

TEST(FileCache, FindsACopyOnlyForTheStateItWasReadFrom) {
  static const struct {
    const char* change;
    void (*apply)(WSQL_FileState*);
    bool same;
  } kCases[] = {
      {"none", [](WSQL_FileState*) {}, true},
      {"device", [](WSQL_FileState* s) { s->device++; }, false},
      {"inode", [](WSQL_FileState* s) { s->inode++; }, false},
      {"size", [](WSQL_FileState* s) { s->size++; }, false},
      {"modified seconds", [](WSQL_FileState* s) { s->modified.tv_sec++; }, false},
      {"modified nanoseconds", [](WSQL_FileState* s) { s->modified.tv_nsec++; }, false},
      {"changed seconds", [](WSQL_FileState* s) { s->changed.tv_sec++; }, false},
      {"changed nanoseconds", [](WSQL_FileState* s) { s->changed.tv_nsec++; }, false},
  };
  for (const auto& c : kCases) {
    WSQL_FileCache cache;
    cache.keep("page.htm", copyOf(kState, "abcd"), kLater);
    WSQL_FileState seen = kState;
    c.apply(&seen);
    bool same = c.same;
    std::shared_ptr<const WSQL_KeptFile> found = cache.find("page.htm", seen);
    EXPECT_EQ(same, found != nullptr) << c.change;
    if (found != nullptr) {
      EXPECT_EQ("abcd", found->content) << c.change;
    }
    // A copy of another state is dropped, not kept beside the new one.
    EXPECT_EQ(same ? 4u : 0u, cache.bytes()) << c.change;
    EXPECT_EQ(same, cache.find("page.htm", kState) != nullptr) << c.change;
    EXPECT_EQ(nullptr, cache.find("other.htm", kState)) << c.change;
  }
}

TEST(FileCache, KeepsOnlyStatesSettledBeforeTheRead) {
  static const struct {
    struct timespec readAt;
    bool kept;
  } kCases[] = {
      {{1000, 700}, false},                        // read in the tick of the change
      {{1001, 900}, false}, {{1002, 700}, false},  // exactly the settling time later
      {{1002, 701}, true},  {{1003, 0}, true},
      {{999, 0}, false},  // a change time ahead of the clock
  };
  for (const auto& c : kCases) {
    WSQL_FileCache cache;
    EXPECT_EQ(c.kept, WSQL_FileCache::settled(kState, c.readAt)) << c.readAt.tv_sec;
    cache.keep("page.htm", copyOf(kState, "abcd"), c.readAt);
    EXPECT_EQ(c.kept, cache.find("page.htm", kState) != nullptr) << c.readAt.tv_sec;
  }
}

TEST(FileCache, KeepsNoLargeFileAndStaysWithinItsBudget) {
  WSQL_FileCache large;
  WSQL_FileState big = kState;
  big.size = WSQL_FileCache::kMaxFileBytes + 1;
  large.keep("big.htm", copyOf(big, std::string(WSQL_FileCache::kMaxFileBytes + 1, 'x')), kLater);
  EXPECT_EQ(nullptr, large.find("big.htm", big));

  const size_t budget = 64u << 10;
  WSQL_FileCache cache(budget);
  for (int i = 0; i < 200; i++) {
    WSQL_FileState state = kState;
    state.inode = 1000 + i;
    state.size = 1024;
    cache.keep("page" + std::to_string(i) + ".htm", copyOf(state, std::string(1024, 'x')), kLater);
    EXPECT_LE(cache.bytes(), budget) << i;
  }
  EXPECT_GT(cache.bytes(), budget / 2);
  // The newest copy always finds room.
  WSQL_FileState last = kState;
  last.inode = 1199;
  last.size = 1024;
  EXPECT_NE(nullptr, cache.find("page199.htm", last));
}

}  // namespace
