// platform/ras1.h: the trace service every unit traces through.
// Levels per unit come from KSH_TRACE ("error,flow:request,detail:soap": a bare level applies to
// every unit, LEVEL:UNIT to one unit); lines go to KSH_TRACE_FILE or stderr. Levels can change at
// run time: RAS1_Configure bumps the global stamp and every unit re-reads its level on its next
// trace call. All calls are thread safe and never fail visibly.
#ifndef KSH_PLATFORM_RAS1_H
#define KSH_PLATFORM_RAS1_H

#include <stddef.h>

// Level bits.
enum : unsigned {
  RAS1_DETAIL = 0x01,
  RAS1_FLOW = 0x10,
  RAS1_EVENTS = 0x40,
  RAS1_ERROR = 0x80,
};

// Event kinds of RAS1_Event.
enum : int { RAS1_ENTRY = 0, RAS1_EXIT_VALUE = 1, RAS1_EXIT = 2 };

// One per source unit; name is the unit name used in KSH_TRACE and in every line.
struct RAS1_Unit {
  const char* name;
  unsigned stamp;   // global stamp when level was last synchronised; 0 = never
  unsigned level;   // cached level bits
};

// Defines the unit record of a source file: RAS1_DEFINE_UNIT(kshxmlxp);
#define RAS1_DEFINE_UNIT(unitName) static RAS1_Unit RAS1__unit = {#unitName, 0, 0}

extern "C" {
// The service's global stamp; changes whenever the configuration changes.
unsigned RAS1_GlobalStamp();
// Re-reads the unit's level from the configuration, stores level and stamp in the unit and
// returns the level.
unsigned RAS1_Sync(RAS1_Unit* unit);
// Replaces the configuration (same syntax as KSH_TRACE; null or "" = errors only) and bumps the
// stamp. outputFile null keeps the current destination; "" means stderr.
void RAS1_Configure(const char* spec, const char* outputFile);
void RAS1_Event(RAS1_Unit* unit, int line, int kind, ...);
void RAS1_Printf(RAS1_Unit* unit, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void RAS1_Dump(RAS1_Unit* unit, int line, const void* address, size_t length, const char* title);
}

// The unit's current level: cached while the stamp is current.
inline unsigned RAS1_Level(RAS1_Unit* unit) {
  return unit->stamp == RAS1_GlobalStamp() ? unit->level : RAS1_Sync(unit);
}

// Convenience forms used inside a unit that defined its record with RAS1_DEFINE_UNIT.
#define RAS1_LEVEL() RAS1_Level(&RAS1__unit)
#define RAS1_TRACE(bits, ...)                                                       \
  do {                                                                              \
    if (RAS1_Level(&RAS1__unit) & (bits)) RAS1_Printf(&RAS1__unit, __LINE__, __VA_ARGS__); \
  } while (0)

#endif
