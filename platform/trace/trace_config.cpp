// platform/trace/trace_config.cpp: parsing of the trace configuration and per-unit levels.
// Pure functions over values; thread safety is the caller's.
#include "platform/trace/trace_config.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "platform/ras1.h"

namespace {

// Turns a comma-separated settings string into global level bits plus a list of unit rules, then
// works out the bits that apply to a named unit. Items are applied from left to right, so a later
// one can add to or cancel what an earlier one gave. Unit names are stored in lower case and
// compared without regard to case.
const unsigned kAllBits = RAS1_DETAIL | RAS1_FLOW | RAS1_EVENTS | RAS1_ERROR;
const unsigned kUnknown = ~0u;
const unsigned kNone = 0;

// clang-format off
const struct {
  const char* word;
  unsigned bits;
} kLevelWords[] = {
    /* word     bits */
    {"error", RAS1_ERROR}, {"events", RAS1_EVENTS}, {"event", RAS1_EVENTS},
    {"entry", RAS1_EVENTS}, {"flow", RAS1_FLOW},    {"state", RAS1_FLOW},
    {"detail", RAS1_DETAIL}, {"all", kAllBits},     {"none", kNone},
    {"off", kNone},
};
// clang-format on

std::string Trimmed(const char* begin, const char* end) {
  while (begin < end && isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) --end;
  std::string text(begin, end);
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

unsigned LevelOfWord(const std::string& word) {
  for (const auto& entry : kLevelWords)
    if (word == entry.word) return entry.bits;
  // An empty word has to stop here: strtoul would yield 0 for it, and the gap in "flow,,detail"
  // would then act as "none".
  if (word.empty() || !isdigit(static_cast<unsigned char>(word[0]))) return kUnknown;
  char* end = nullptr;
  unsigned long value = strtoul(word.c_str(), &end, 0);
  // Bits outside kAllBits are dropped, and a result of 0 acts as "none".
  return *end == '\0' ? static_cast<unsigned>(value & kAllBits) : kUnknown;
}

void ApplyUnitItem(TraceConfig* config, std::string name, unsigned bits) {
  // A lone "*" becomes an empty prefix, which matches every unit.
  bool prefix = !name.empty() && name.back() == '*';
  if (prefix) name.pop_back();
  for (auto& rule : config->rules) {
    if (rule.name != name || rule.prefix != prefix) continue;
    if (bits == kNone) {
      // The flag survives later items: "none:soap,flow:soap" leaves this rule with reset set and
      // flow as its only bits.
      rule.reset = true;
      rule.bits = 0;
    } else {
      rule.bits |= bits;
    }
    return;
  }
  config->rules.push_back({std::move(name), prefix, bits == kNone, bits});
}

void ApplyItem(TraceConfig* config, const char* begin, const char* end) {
  const char* colon = static_cast<const char*>(memchr(begin, ':', end - begin));
  unsigned bits = LevelOfWord(Trimmed(begin, colon ? colon : end));
  if (bits == kUnknown) return;
  if (!colon) {
    // "none" also clears the initial error bit, so "none,flow" ends with flow alone.
    config->globalBits = bits == kNone ? 0 : config->globalBits | bits;
    return;
  }
  std::string name = Trimmed(colon + 1, end);
  if (!name.empty()) ApplyUnitItem(config, std::move(name), bits);
}

bool RuleMatches(const TraceUnitRule& rule, const char* unitName) {
  size_t length = strlen(unitName);
  if (length < rule.name.size() || (!rule.prefix && length != rule.name.size())) return false;
  return strncasecmp(unitName, rule.name.c_str(), rule.name.size()) == 0;
}

}  // namespace

TraceConfig ParseTraceConfig(const char* settings) {
  TraceConfig config{RAS1_ERROR, {}};
  if (!settings) return config;
  const char* cursor = settings;
  while (*cursor) {
    const char* end = strchr(cursor, ',');
    if (!end) end = cursor + strlen(cursor);
    ApplyItem(&config, cursor, end);
    cursor = *end ? end + 1 : end;
  }
  return config;
}

unsigned TraceLevelOf(const TraceConfig& config, const char* unitName) {
  unsigned bits = config.globalBits;
  unsigned own = 0;
  for (const auto& rule : config.rules) {
    if (!RuleMatches(rule, unitName ? unitName : "")) continue;
    // Only the global bits are cleared; rule bits gather in own, so "none:req*,flow:request" still
    // gives request flow.
    if (rule.reset) bits = 0;
    own |= rule.bits;
  }
  return bits | own;
}
