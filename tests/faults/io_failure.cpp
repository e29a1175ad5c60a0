// tests/faults/io_failure.cpp: the replaced file-system calls behind the fault switch. Each
// forwards to the next definition in the process (the C library's, or a sanitizer's).
#include "tests/faults/io_failure.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every part of the switch is thread_local, so arming on one thread neither counts nor fails calls
// made by another. The state starts as zero, which means disarmed.
thread_local bool armed;
thread_local IoCall armedCall;
thread_local unsigned long counts[kIoCallKinds];
thread_local unsigned long failAtCount;
thread_local bool reached;

template <class Function>
Function next(const char* name) {
  // RTLD_NEXT starts the search after this object; a plain lookup could find the replacement
  // itself and recurse without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Pipes, sockets and terminals give false, and so does a descriptor that fstat rejects.
bool regularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// True when this call is the one to fail; errno is then set to error.
bool failsNow(IoCall call, int error) {
  if (!armed) return false;
  // Counting comes before the kind test, so one armed run tallies all four kinds. The match is
  // exact: with failAt 2 the first call passes, the second fails and the third passes again.
  ++counts[call];
  if (call != armedCall || counts[call] != failAtCount) return false;
  reached = true;
  errno = error;
  return true;
}

}  // namespace

const char* IoCallName(IoCall call) {
  static const char* const kNames[kIoCallKinds] = {"write", "fsync", "rename", "link"};
  return kNames[call];
}

void IoFailureArm(IoCall call, unsigned long failAt) {
  for (unsigned long& c : counts) c = 0;
  armedCall = call;
  failAtCount = failAt;
  reached = false;
  armed = true;
}

unsigned long IoFailureDisarm(IoCall call, bool* failed) {
  // The counts stay readable until the next arm on this thread.
  armed = false;
  if (failed != nullptr) *failed = reached;
  return counts[call];
}

void IoFailureLimitFileSize(long long bytes) {
  // The static initializer runs once per process. Left at its default action, SIGXFSZ would end
  // the process before write could return EFBIG.
  static bool ignored = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)ignored;
  struct rlimit limit;
  // The hard limit read here is written back unchanged, so a later call can raise the soft limit
  // again.
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes < 0 ? limit.rlim_max : static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
}

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  // The order matters: fstat is skipped while disarmed, and failsNow, which counts, sees regular
  // files only.
  if (armed && regularFile(fd) && failsNow(kIoWrite, ENOSPC)) return -1;
  return real(fd, data, size);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  if (armed && regularFile(fd) && failsNow(kIoFsync, EIO)) return -1;
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = next<int (*)(int)>("fdatasync");
  // This shares the fsync count: an fsync followed by an fdatasync are calls 1 and 2 of kIoFsync.
  if (armed && regularFile(fd) && failsNow(kIoFsync, EIO)) return -1;
  return real(fd);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  // There is no descriptor to test, so each rename counts. A failed one returns before the real
  // call and leaves both names as they were.
  if (failsNow(kIoRename, EIO)) return -1;
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  if (failsNow(kIoRename, EIO)) return -1;
  return real(fromDir, from, toDir, to);
}

int link(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("link");
  if (failsNow(kIoLink, EIO)) return -1;
  return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (failsNow(kIoLink, EIO)) return -1;
  return real(fromDir, from, toDir, to, flags);
}

}  // extern "C"
