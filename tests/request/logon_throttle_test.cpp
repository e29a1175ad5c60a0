// tests/request/logon_throttle_test.cpp: the slow-down of repeated failed log-ons, on a clock of
// the test's own.
#include <string>

#include <gtest/gtest.h>

#include "platform/sql1.h"
#include "request/logon_throttle.h"

namespace {

TEST(LogonThrottle, DelayGrowsAfterFiveFailuresWithinAMinute) {
  WSQL_LogonThrottle throttle;
  // failures so far (one a second) -> delay before the next log-on
  static const struct {
    int failures;
    int delay;
  } kCases[] = {{0, 0},    {1, 0},    {4, 0},     {5, 250},  {6, 500},
                {7, 1000}, {9, 4000}, {10, 8000}, {20, 8000}};
  int done = 0;
  for (const auto& c : kCases) {
    for (; done < c.failures; ++done) throttle.failed("sysadmin", 1000LL * done);
    EXPECT_EQ(c.delay, throttle.delayFor("sysadmin", 1000LL * done)) << c.failures;
    EXPECT_EQ(0, throttle.delayFor("viewer", 1000LL * done)) << "another user is not slowed";
  }
}

TEST(LogonThrottle, SuccessAndTimeForgetFailures) {
  WSQL_LogonThrottle throttle;
  for (int i = 0; i < 7; ++i) throttle.failed("u", i);
  EXPECT_GT(throttle.delayFor("u", 10), 0);
  throttle.succeeded("u");
  EXPECT_EQ(0, throttle.delayFor("u", 10)) << "a success resets";
  // Four failures, then a quiet minute: the next failures count afresh.
  for (int i = 0; i < 4; ++i) throttle.failed("w", i);
  for (int i = 0; i < 4; ++i) throttle.failed("w", 70000 + i);
  EXPECT_EQ(0, throttle.delayFor("w", 70010));
  // A slowed user id stays slowed until a minute passes without failures.
  for (int i = 0; i < 6; ++i) throttle.failed("x", i);
  EXPECT_EQ(500, throttle.delayFor("x", 50000));
  EXPECT_EQ(0, throttle.delayFor("x", 5 + WSQL_LogonThrottle::kWindowMs + 1));
}

TEST(LogonThrottle, RemembersABoundedNumberOfUserIds) {
  WSQL_LogonThrottle throttle;
  for (size_t i = 0; i < WSQL_LogonThrottle::kMaxUsers + 100; ++i)
    throttle.failed("spray" + std::to_string(i), static_cast<long long>(i));
  EXPECT_EQ(static_cast<size_t>(WSQL_LogonThrottle::kMaxUsers), throttle.users());
  // The oldest went first; the newest are still counted.
  throttle.failed("spray0", 5000);
  for (int i = 0; i < 5; ++i)
    throttle.failed("spray" + std::to_string(WSQL_LogonThrottle::kMaxUsers + 99), 5000 + i);
  EXPECT_GT(throttle.delayFor("spray" + std::to_string(WSQL_LogonThrottle::kMaxUsers + 99), 5010),
            0);
  EXPECT_EQ(0, throttle.delayFor("spray0", 5010));
}

// The process's throttle passes log-ons without its lock while it tracks no user; that must not
// miss the failures that start tracking one, nor the success that ends it.
TEST(LogonThrottle, TheProcessThrottleFollowsEachResult) {
  WSQL_LogonForgetFailures();
  char user[16] = {'s', 'l', 'o', 'w', 'e', 'd'};
  char other[16] = {'o', 't', 'h', 'e', 'r'};
  EXPECT_FALSE(WSQL_LogonWouldPause(user));
  for (int i = 0; i < 10; ++i) WSQL_LogonResult(user, SQL1_NO_SERVER);
  EXPECT_FALSE(WSQL_LogonWouldPause(user)) << "an unreachable server is not a refusal";
  for (int i = 0; i < WSQL_LogonThrottle::kFreeFailures; ++i)
    WSQL_LogonResult(user, SQL1_LOGON_BAD_PASSWORD);
  EXPECT_TRUE(WSQL_LogonWouldPause(user));
  WSQL_LogonResult(other, 0);
  EXPECT_TRUE(WSQL_LogonWouldPause(user)) << "another user's success forgets nothing of this one";
  EXPECT_FALSE(WSQL_LogonWouldPause(other));
  WSQL_LogonResult(user, 0);
  EXPECT_FALSE(WSQL_LogonWouldPause(user));
  for (int i = 0; i < WSQL_LogonThrottle::kFreeFailures; ++i)
    WSQL_LogonResult(user, SQL1_LOGON_UNKNOWN_USER);
  EXPECT_TRUE(WSQL_LogonWouldPause(user));
  WSQL_LogonForgetFailures();
  EXPECT_FALSE(WSQL_LogonWouldPause(user));
}

}  // namespace
