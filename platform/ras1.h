// platform/ras1.h: the trace service every unit traces through.
// Levels per unit come from KSH_TRACE ("error,flow:request,detail:soap": a bare level applies to
// every unit, LEVEL:UNIT to one unit; "none" or "off" silences them); lines go to KSH_TRACE_FILE
// ("-" for stderr), else to the file the host chose, else to stderr. Levels can change at
// run time: RAS1_Configure bumps the global stamp and every unit re-reads its level on its next
// trace call. All calls are thread safe and never fail visibly.
#ifndef KSH_PLATFORM_RAS1_H
#define KSH_PLATFORM_RAS1_H

#include <stddef.h>

#include <atomic>

// Level bits.
enum : unsigned {
  RAS1_DETAIL = 0x01,
  RAS1_FLOW = 0x10,
  RAS1_EVENTS = 0x40,
  RAS1_ERROR = 0x80,
};

// Event kinds of RAS1_Event.
enum : int { RAS1_ENTRY = 0, RAS1_EXIT_VALUE = 1, RAS1_EXIT = 2 };

// One per source unit; name is the unit name used in KSH_TRACE and in every line. The cached
// fields are atomics because any thread may re-synchronise a unit while others read it.
struct RAS1_Unit {
  const char* name;
  std::atomic<unsigned> stamp;  // global stamp when level was last synchronised; 0 = never
  std::atomic<unsigned> level;  // cached level bits
};

// Defines the unit record of a source file: RAS1_DEFINE_UNIT(kshxmlxp);
#define RAS1_DEFINE_UNIT(unitName) static RAS1_Unit RAS1__unit = {#unitName, 0, 0}

extern "C" {
// The service's global stamp, read through RAS1_GlobalStamp. Starts at 1 so that a unit that was
// never synchronised (stamp 0) always synchronises on its first call.
extern std::atomic<unsigned> RAS1_globalStamp;
// Re-reads the unit's level from the configuration, stores level and stamp in the unit and
// returns the level.
unsigned RAS1_Sync(RAS1_Unit* unit);
// Replaces the configuration (same syntax as KSH_TRACE; null or "" = errors only) and bumps the
// stamp. outputFile null keeps the current destination; "" or "-" means stderr.
void RAS1_Configure(const char* settings, const char* outputFile);
// Called by a host once its settings are loaded: re-reads KSH_TRACE, KSH_TRACE_FILE and
// KSH_TRACE_MAX_BYTES, and sends the lines to path (null or "" = stderr) unless KSH_TRACE_FILE
// names the output. The host makes path's folder.
void RAS1_SetHostOutput(const char* path);
// The writers below print unconditionally: the caller has checked the unit's level first.
// Entry/exit line; with RAS1_EXIT_VALUE one int-sized value follows (a status or count: cast
// anything wider, such as a pointer, before passing it).
void RAS1_Event(RAS1_Unit* unit, int line, int kind, ...);
// One trace line; its level column shows "TRACE".
void RAS1_Printf(RAS1_Unit* unit, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// One trace line whose level column names the highest bit of bits (DETAIL, FLOW, EVENT, ERROR).
void RAS1_PrintfLevel(RAS1_Unit* unit, int line, unsigned bits, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A hex and text dump of length bytes at address, written as one block; title may be null.
void RAS1_Dump(RAS1_Unit* unit, int line, const void* address, size_t length, const char* title);
}

// The service's global stamp; changes whenever the configuration changes.
inline unsigned RAS1_GlobalStamp() {
  return RAS1_globalStamp.load(std::memory_order_relaxed);
}

// The unit's current level: cached while the stamp is current. Off, this is two loads and a
// compare (RAS1_Sync publishes level before stamp, so a current stamp implies a current level).
inline unsigned RAS1_Level(RAS1_Unit* unit) {
  if (__builtin_expect(unit->stamp.load(std::memory_order_acquire) == RAS1_GlobalStamp(), 1))
    return unit->level.load(std::memory_order_relaxed);
  return RAS1_Sync(unit);
}

// Convenience forms used inside a unit that defined its record with RAS1_DEFINE_UNIT.
#define RAS1_LEVEL() RAS1_Level(&RAS1__unit)
#define RAS1_TRACE(bits, ...)                                         \
  do {                                                                \
    if (__builtin_expect((RAS1_Level(&RAS1__unit) & (bits)) != 0, 0)) \
      RAS1_PrintfLevel(&RAS1__unit, __LINE__, (bits), __VA_ARGS__);   \
  } while (0)

#endif
