// request/logon_throttle.cpp: the failed log-on slow-down; see logon_throttle.h.
#include "request/logon_throttle.h"

#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/ras1.h"
#include "platform/sql1.h"
#include "request/request.h"

RAS1_DEFINE_UNIT(kshlgth);

int WSQL_LogonThrottle::delayFor(const std::string& user, long long nowMs) const {
  auto found = _users.find(user);
  if (found == _users.end() || nowMs - found->second.firstMs > kWindowMs) return 0;
  int over = found->second.count - kFreeFailures;
  if (over < 0) return 0;
  long long delay = static_cast<long long>(kFirstDelayMs) << (over > 10 ? 10 : over);
  return delay > kMaxDelayMs ? static_cast<int>(kMaxDelayMs) : static_cast<int>(delay);
}

void WSQL_LogonThrottle::failed(const std::string& user, long long nowMs) {
  auto found = _users.find(user);
  if (found == _users.end()) {
    if (_users.size() >= kMaxUsers) forgetOld(nowMs);
    _users[user] = Failures{nowMs, 1};
    return;
  }
  Failures& failures = found->second;
  if (nowMs - failures.firstMs > kWindowMs && failures.count <= kFreeFailures) {
    failures = Failures{nowMs, 1};  // a new minute; one that is already slowed stays slowed
  } else {
    ++failures.count;
    if (failures.count > kFreeFailures) failures.firstMs = nowMs;  // slowed while it goes on
  }
}

void WSQL_LogonThrottle::succeeded(const std::string& user) {
  _users.erase(user);
}

void WSQL_LogonThrottle::forgetOld(long long nowMs) {
  for (auto it = _users.begin(); it != _users.end();)
    it = nowMs - it->second.firstMs > kWindowMs ? _users.erase(it) : std::next(it);
  while (_users.size() >= kMaxUsers) {
    auto oldest = _users.begin();
    for (auto it = _users.begin(); it != _users.end(); ++it)
      if (it->second.firstMs < oldest->second.firstMs) oldest = it;
    _users.erase(oldest);
  }
}

namespace {

std::mutex throttleMutex;
WSQL_LogonThrottle throttle;
// How many user ids the table holds, written under the lock after each change. Nearly always 0:
// then no log-on can be slowed and a success has nothing to forget, so every log-on passes
// without the lock all request threads would otherwise take three times each.
std::atomic<size_t> trackedUsers{0};

void noteTracked() {
  trackedUsers.store(throttle.users(), std::memory_order_release);
}

bool noneTracked() {
  return trackedUsers.load(std::memory_order_acquire) == 0;
}

long long nowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string userOf(const char* user16) {
  return std::string(user16, strnlen(user16, 16));
}

bool refusesCredentials(int status) {
  switch (status) {
    case SQL1_LOGON_NO_USER:
    case SQL1_LOGON_UNKNOWN_USER:
    case SQL1_LOGON_BAD_PASSWORD:
    case SQL1_LOGON_DISABLED:
    case SQL1_LOGON_EXPIRED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void WSQL_LogonPause(const char* user16) {
  if (noneTracked()) return;
  std::string user = userOf(user16);
  int delay;
  {
    std::lock_guard<std::mutex> hold(throttleMutex);
    delay = throttle.delayFor(user, nowMs());
  }
  if (delay == 0) return;
  RAS1_TRACE(RAS1_ERROR, "Log-on of user %s delayed %d ms after repeated failed log-ons",
             user.c_str(), delay);
  // In slices, so that a stopping server does not wait for the slowed log-ons.
  for (int waited = 0; waited < delay && !WSQL_Request::stopRequested(); waited += 50) {
    struct timespec slice = {0, 50 * 1000000L};
    nanosleep(&slice, nullptr);
  }
}

bool WSQL_LogonWouldPause(const char* user16) {
  if (noneTracked()) return false;
  std::string user = userOf(user16);
  std::lock_guard<std::mutex> hold(throttleMutex);
  return throttle.delayFor(user, nowMs()) != 0;
}

void WSQL_LogonResult(const char* user16, int status) {
  if (status == 0 && noneTracked()) return;                // nothing to forget
  if (status != 0 && !refusesCredentials(status)) return;  // not a refusal: nothing to count
  std::string user = userOf(user16);
  std::lock_guard<std::mutex> hold(throttleMutex);
  if (status == 0)
    throttle.succeeded(user);
  else
    throttle.failed(user, nowMs());
  noteTracked();
}

void WSQL_LogonForgetFailures() {
  std::lock_guard<std::mutex> hold(throttleMutex);
  throttle = WSQL_LogonThrottle();
  noteTracked();
}
