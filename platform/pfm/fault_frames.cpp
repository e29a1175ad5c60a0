// platform/pfm/fault_frames.cpp: the trace line of a fault caught by a guarded region
// (PFM1_Guard in platform/pfm1.h). Thread safe through the trace service.
#include "platform/pfm1.h"

RAS1_DEFINE_UNIT(pfm);

extern "C" void PFM1_TraceAbend(RAS1_Unit* unit, int line, const char* region, const char* what) {
  if (!unit) {
    unit = &RAS1__unit;
    line = __LINE__;
  }
  if (RAS1_Level(unit) & RAS1_ERROR)
    RAS1_PrintfLevel(unit, line, RAS1_ERROR, "%s abend: %s", region ? region : "region",
                     what ? what : "unknown fault");
}
