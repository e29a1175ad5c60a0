// foundation/event_wait.cpp: the posted-code event and its four waits.
// The event's own mutex guards code and flag; a wait consumes the posting (code and flag reset).
#include "foundation/event_wait.h"

#include <errno.h>

namespace {

// Maps a failed condition wait to the number the callers compare: every form of timeout becomes
// ETIMEDOUT, and a failure reported without a number becomes EINVAL.
int waitError(int rc) {
  int error = rc > 0 ? rc : errno;
  if (error == 0) return EINVAL;
#ifdef ETIME
  if (error == ETIME) return ETIMEDOUT;
#endif
  if (error == EAGAIN) return ETIMEDOUT;
  return error;
}

// The wait loop shared by all four forms; the caller holds event->mutex.
int waitLocked(EventRecord* event, int* code, const struct timespec* deadline) {
  int error = 0;
  while (event->flag == 0) {
    int rc = deadline != nullptr ? pthread_cond_timedwait(&event->cond, &event->mutex, deadline)
                                 : pthread_cond_wait(&event->cond, &event->mutex);
    if (rc == 0) continue;  // posted, or a spurious wake-up: the loop re-tests flag
    error = waitError(rc);
    if (error == EINTR) {
      error = 0;
      continue;
    }
    break;
  }
  *code = event->code;
  event->code = 0;
  event->flag = 0;
  return error;
}

}  // namespace

extern "C" {

void EventRecord_Init(EventRecord* event) {
  pthread_cond_init(&event->cond, nullptr);
  pthread_mutex_init(&event->mutex, nullptr);
  event->code = 0;
  event->flag = 0;
}

void EventRecord_Destroy(EventRecord* event) {
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
}

void EventRecord_Post(EventRecord* event, int code) {
  pthread_mutex_lock(&event->mutex);
  event->code = code;
  event->flag = 1;
  pthread_cond_signal(&event->cond);
  pthread_mutex_unlock(&event->mutex);
}

int kglvmwfe(EventRecord* event, int* code) {
  pthread_mutex_lock(&event->mutex);
  int error = waitLocked(event, code, nullptr);
  pthread_mutex_unlock(&event->mutex);
  return error;
}

int kglvmtwf(EventRecord* event, int* code, const struct timespec* deadline) {
  pthread_mutex_lock(&event->mutex);
  int error = waitLocked(event, code, deadline);
  pthread_mutex_unlock(&event->mutex);
  return error;
}

int kglvmcw(EventRecord* event, int* code) {
  return waitLocked(event, code, nullptr);
}

int kglvmctw(EventRecord* event, int* code, const struct timespec* deadline) {
  return waitLocked(event, code, deadline);
}

}  // extern "C"
