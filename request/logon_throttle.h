// request/logon_throttle.h: slows down repeated failed log-ons of one user id. After five
// failures within a minute every further log-on of that user id waits first, 250 ms doubling with
// each failure up to 8 s; a successful log-on forgets the failures. The faults stay as they are.
// Thread safe: one table for the process, under its own lock, passed without it while empty.
#ifndef KSH_REQUEST_LOGON_THROTTLE_H
#define KSH_REQUEST_LOGON_THROTTLE_H

#include <stddef.h>

#include <string>
#include <unordered_map>

class WSQL_LogonThrottle {
 public:
  enum : int { kFreeFailures = 5, kWindowMs = 60000, kFirstDelayMs = 250, kMaxDelayMs = 8000 };
  enum : size_t { kMaxUsers = 4096 };  // user ids remembered at once; the oldest go first

  // Milliseconds a log-on of user must wait at time nowMs (0 for none).
  int delayFor(const std::string& user, long long nowMs) const;
  void failed(const std::string& user, long long nowMs);
  void succeeded(const std::string& user);
  size_t users() const { return _users.size(); }

 private:
  struct Failures {
    long long firstMs;  // start of the current minute of failures
    int count;
  };
  void forgetOld(long long nowMs);
  std::unordered_map<std::string, Failures> _users;
};

// The process's throttle around a data-server log-on of the 16-character user field: Pause waits
// as long as the throttle says (less when the server stops), then Result records the log-on's
// status (a refusal of the user's credentials counts as a failure, 0 as a success).
void WSQL_LogonPause(const char* user16);
void WSQL_LogonResult(const char* user16, int status);
// True when WSQL_LogonPause(user16) would wait now.
bool WSQL_LogonWouldPause(const char* user16);
// Forgets every failure, as a restart does. For programs that fail log-ons on purpose by the
// thousand (the fuzz targets, between inputs), where the waits would be all they measure.
void WSQL_LogonForgetFailures();

#endif
