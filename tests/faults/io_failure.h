// tests/faults/io_failure.h: a file-system fault switch. The test program replaces write, fsync,
// fdatasync, rename, renameat, link and linkat with versions that count their calls on regular
// files while the switch is armed and make a chosen one fail; writes made through stdio or ICU
// (whose buffers reach the kernel past any replaced function) are failed instead by a file-size
// limit. Only the arming thread is counted.
#ifndef KSH_TESTS_FAULTS_IO_FAILURE_H
#define KSH_TESTS_FAULTS_IO_FAILURE_H

#include <sys/types.h>

enum IoCall { kIoWrite = 0, kIoFsync, kIoRename, kIoLink, kIoCallKinds };

// Name of a call kind for messages ("write", "fsync", ...).
const char* IoCallName(IoCall call);
// Counts the calling thread's calls from now on; the failAt-th call of kind call (1 = the first)
// fails with EIO (ENOSPC for a write). failAt 0 counts without failing.
void IoFailureArm(IoCall call, unsigned long failAt);
// Stops counting. Returns the calls of kind call made since the arm; *failed tells whether the
// chosen one was reached.
unsigned long IoFailureDisarm(IoCall call, bool* failed);
// Makes every write that would grow a file past bytes fail with EFBIG (SIGXFSZ is ignored);
// a negative bytes lifts the limit.
void IoFailureLimitFileSize(long long bytes);

#endif
