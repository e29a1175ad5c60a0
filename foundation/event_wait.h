// foundation/event_wait.h: the condition-based event with a posted code, and its four waits.
// Posting: lock mutex, store code, set flag to 1, signal cond, unlock (EventRecord_Post does it).
#ifndef KSH_FOUNDATION_EVENT_WAIT_H
#define KSH_FOUNDATION_EVENT_WAIT_H

#include <pthread.h>
#include <time.h>

struct EventRecord {
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  int code;  // the posted completion code
  int flag;  // 1 = posted
};

extern "C" {
void EventRecord_Init(EventRecord* event);
void EventRecord_Destroy(EventRecord* event);
// Posts code and wakes one waiter.
void EventRecord_Post(EventRecord* event, int code);

// Each wait returns 0 or an errno value and writes the posted code to *code (then resets code and
// flag). The timed forms take an absolute CLOCK_REALTIME deadline and return ETIMEDOUT when it
// passes with nothing posted (the code is then 0).
int kglvmwfe(EventRecord* event, int* code);                                   // takes the mutex
int kglvmtwf(EventRecord* event, int* code, const struct timespec* deadline);  // takes the mutex
int kglvmcw(EventRecord* event, int* code);                                    // caller holds mutex
int kglvmctw(EventRecord* event, int* code, const struct timespec* deadline);  // caller holds mutex
}

#endif
