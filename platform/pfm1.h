// platform/pfm1.h: guarded regions. A region runs its body and turns an exception thrown by the
// standard library or a dependency (std::bad_alloc and the like) into a traced abend message and
// the status its caller names. The system's own code throws nothing; no signals, no longjmp.
#ifndef KSH_PLATFORM_PFM1_H
#define KSH_PLATFORM_PFM1_H

#include <exception>

#include "foundation/status.h"
#include "platform/ras1.h"

// Traces "<region> abend: <what>" at error level on unit (the fault service's own unit when null).
extern "C" void PFM1_TraceAbend(RAS1_Unit* unit, int line, const char* region, const char* what);

// Runs body (returning STC1_) inside a guarded region. Returns its status, or faultStatus after
// tracing "<region> abend: <what>" at error level when it threw.
template <class Body>
STC1_ PFM1_Guard(RAS1_Unit* unit, int line, const char* region, STC1_ faultStatus, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    PFM1_TraceAbend(unit, line, region, e.what());
  } catch (...) {
    PFM1_TraceAbend(unit, line, region, "unknown fault");
  }
  return faultStatus;
}

#endif
