// tests/foundation/event_wait_test.cpp: the four event waits, timed and untimed, same and other
// thread.
#include "foundation/event_wait.h"

#include <errno.h>
#include <time.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

timespec fromNow(time_t seconds) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += seconds;
  return t;
}

// The two timed forms behind one signature; the caller-holds form gets its mutex taken here.
int timedWait(bool callerHoldsMutex, EventRecord* event, int* code, const timespec* deadline) {
  if (!callerHoldsMutex) return kglvmtwf(event, code, deadline);
  pthread_mutex_lock(&event->mutex);
  int rc = kglvmctw(event, code, deadline);
  pthread_mutex_unlock(&event->mutex);
  return rc;
}

int untimedWait(bool callerHoldsMutex, EventRecord* event, int* code) {
  if (!callerHoldsMutex) return kglvmwfe(event, code);
  pthread_mutex_lock(&event->mutex);
  int rc = kglvmcw(event, code);
  pthread_mutex_unlock(&event->mutex);
  return rc;
}

class EventWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { EventRecord_Init(&event); }
  void TearDown() override { EventRecord_Destroy(&event); }
  EventRecord event;
};

TEST_F(EventWaitTest, PassedDeadlineTimesOutAtOnceUnlessPosted) {
  // clang-format off
  static const struct {
    bool callerHolds;
    bool posted;
    int rc;
    int code;
  } kCases[] = {
      /* kglvmctw? posted  result     code */
      {false, false, ETIMEDOUT, 0},
      {false, true, 0, 42},
      {true, false, ETIMEDOUT, 0},
      {true, true, 0, 42},
  };
  // clang-format on
  for (const auto& c : kCases) {
    if (c.posted) EventRecord_Post(&event, 42);
    timespec deadline = fromNow(-1);
    int code = -1;
    EXPECT_EQ(c.rc, timedWait(c.callerHolds, &event, &code, &deadline))
        << "callerHolds " << c.callerHolds << " posted " << c.posted;
    EXPECT_EQ(c.code, code) << "callerHolds " << c.callerHolds << " posted " << c.posted;
    EXPECT_EQ(0, event.flag) << "the posting is consumed";
    EXPECT_EQ(0, event.code) << "the posting is consumed";
  }
}

TEST_F(EventWaitTest, UntimedWaitReturnsThePostedCode) {
  for (bool callerHolds : {false, true}) {
    EventRecord_Post(&event, 1009);
    int code = -1;
    EXPECT_EQ(0, untimedWait(callerHolds, &event, &code)) << "callerHolds " << callerHolds;
    EXPECT_EQ(1009, code) << "callerHolds " << callerHolds;
    EXPECT_EQ(0, event.flag) << "callerHolds " << callerHolds;
  }
}

TEST_F(EventWaitTest, PostFromAnotherThreadWakesEveryForm) {
  // clang-format off
  static const struct {
    bool timed;
    bool callerHolds;
    int posted;
  } kCases[] = {
      /* timed  kglvmc*  code */
      {false, false, 7},
      {false, true, 8},
      {true, false, 9},
      {true, true, 0},
  };
  // clang-format on
  for (const auto& c : kCases) {
    int code = -1;
    int rc;
    // A deadline an hour away only bounds a broken build; a post ends the wait long before it.
    timespec deadline = fromNow(3600);
    if (c.callerHolds) {
      // The poster blocks on the mutex until the wait releases it, so the wait sees the post.
      pthread_mutex_lock(&event.mutex);
      std::thread poster(EventRecord_Post, &event, c.posted);
      rc = c.timed ? kglvmctw(&event, &code, &deadline) : kglvmcw(&event, &code);
      pthread_mutex_unlock(&event.mutex);
      poster.join();
    } else {
      std::thread poster(EventRecord_Post, &event, c.posted);
      rc = c.timed ? kglvmtwf(&event, &code, &deadline) : kglvmwfe(&event, &code);
      poster.join();
    }
    EXPECT_EQ(0, rc) << "timed " << c.timed << " callerHolds " << c.callerHolds;
    EXPECT_EQ(c.posted, code) << "timed " << c.timed << " callerHolds " << c.callerHolds;
  }
}

}  // namespace
