// platform/bss/base_services.cpp: locks, once-only initialisation, time, tokenizer, match and host
// information. All calls are thread safe; none keeps state of its own beyond the caller's records.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "platform/bss1.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(bss);

extern "C" void BSS1_InitializeLock(BSS1_Lock* lock) {
  pthread_mutex_init(&lock->mutex, nullptr);
}
extern "C" void BSS1_GetLock(BSS1_Lock* lock) {
  pthread_mutex_lock(&lock->mutex);
}
extern "C" void BSS1_ReleaseLock(BSS1_Lock* lock) {
  pthread_mutex_unlock(&lock->mutex);
}
extern "C" void BSS1_DestroyLock(BSS1_Lock* lock) {
  pthread_mutex_destroy(&lock->mutex);
}

extern "C" void BSS1_InitializeOnce(BSS1_Once* once, void (*function)(void*), void* argument,
                                    const char* file, int line) {
  if (once->done.load(std::memory_order_acquire)) return;
  pthread_mutex_lock(&once->mutex);
  if (!once->done.load(std::memory_order_relaxed)) {
    RAS1_TRACE(RAS1_FLOW, "once-only initialisation from %s:%d", file ? file : "?", line);
    if (function) function(argument);
    once->done.store(1, std::memory_order_release);
  }
  pthread_mutex_unlock(&once->mutex);
}

extern "C" void BSS1_GetTime(time_t* seconds) {
  if (seconds) *seconds = time(nullptr);
}

extern "C" void BSS1_HubStamp(const struct tm* local, char* out) {
  // Room for any int, so that no field of a far year can make the call write past out.
  char stamp[96];
  snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d%02d000", (local->tm_year / 100) % 10,
           local->tm_year % 100, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
           local->tm_sec);
  size_t length = strnlen(stamp, 16);
  memcpy(out, stamp, length);
  out[length] = '\0';
}

extern "C" void BSS1_Sleep(unsigned seconds) {
  struct timespec remaining = {static_cast<time_t>(seconds), 0};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

extern "C" int BSS1_Tokenize(const char** cursor, size_t* remaining, const char** token,
                             size_t* tokenLength, const char* delimiters) {
  if (!delimiters) delimiters = " \t\r\n";
  const char* at = *cursor;
  size_t left = *remaining;
  while (left > 0 && *at && strchr(delimiters, *at)) ++at, --left;
  *token = at;
  *tokenLength = 0;
  if (left == 0 || !*at) {
    *cursor = at;
    *remaining = 0;
    return 1;
  }
  size_t length = 0;
  while (length < left && at[length] && !strchr(delimiters, at[length])) ++length;
  *tokenLength = length;
  *cursor = at + length;
  *remaining = left - length;
  return 0;
}

extern "C" int BSS1_Match(const char* text, const char* pattern, size_t length) {
  if (!text || !pattern) return text == pattern ? 0 : 1;
  return strncasecmp(text, pattern, length) == 0 ? 0 : 1;
}

extern "C" size_t BSS1_Info(int item, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (item != BSS1_INFO_SERVICE_POINT) return 0;
  char host[256];
  if (gethostname(host, sizeof host) != 0) return 0;
  host[sizeof host - 1] = '\0';
  size_t length = strnlen(host, size - 1);
  memcpy(buffer, host, length);
  buffer[length] = '\0';
  return length;
}
