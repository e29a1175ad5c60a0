// platform/trace/trace_config.h: the parsed trace configuration (KSH_TRACE syntax) and the level
// it gives each unit. Plain values; the trace service guards the one live copy with its mutex.
#ifndef KSH_PLATFORM_TRACE_TRACE_CONFIG_H
#define KSH_PLATFORM_TRACE_TRACE_CONFIG_H

#include <string>
#include <vector>

// One "LEVEL:UNIT" target. A name ending in "*" matches every unit it is a prefix of.
struct TraceUnitRule {
  std::string name;  // lower case, without the "*"
  bool prefix;
  bool reset;  // "none" was given for it: the global levels no longer apply
  unsigned bits;
};

struct TraceConfig {
  unsigned globalBits;  // error only, unless bare level words say otherwise
  std::vector<TraceUnitRule> rules;
};

// Parses "error,flow:request,detail:soap". Level words (any case): error, events (or entry),
// flow (or state), detail, all, none (or off), or a number such as 0x51. Unknown words are
// ignored, so a typo never silences the error lines. Null or "" gives errors only.
TraceConfig ParseTraceConfig(const char* settings);

// The level of the named unit: the global bits plus those of every rule naming it; a rule with
// "none" drops the global bits (and earlier rule bits) for that unit.
unsigned TraceLevelOf(const TraceConfig& config, const char* unitName);

#endif
