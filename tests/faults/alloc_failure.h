// tests/faults/alloc_failure.h: a switch that makes the i-th allocation of the calling thread fail.
// The test program replaces malloc, calloc, realloc and the global operator new with versions that
// count while the switch is armed; every other thread allocates as usual.
#ifndef KSH_TESTS_FAULTS_ALLOC_FAILURE_H
#define KSH_TESTS_FAULTS_ALLOC_FAILURE_H

#include <stddef.h>

// Counts the calling thread's allocations from now on; the failAt-th (1 = the first) returns null
// (operator new throws std::bad_alloc). failAt 0 counts without failing.
void AllocFailureArm(unsigned long failAt);
// Stops counting. Returns the allocations counted since the arm; *failed tells whether the chosen
// one was reached (and failed).
unsigned long AllocFailureDisarm(bool* failed);

#endif
