// platform/trace/trace.cpp: the trace service: levels per unit, line formatting and output.
// One mutex guards the configuration and the output descriptor; each line is one write(2).
// A trace file is capped (KSH_TRACE_MAX_BYTES): past the cap it becomes PATH.1 (replacing the
// previous one) and a new file is started, so a long run keeps at most twice the cap on disk.
//
// Line format: "YYYY-MM-DD HH:MM:SS.mmm [tid] unit:line LEVEL text", LEVEL being one of DETAIL,
// FLOW, EVENT, ERROR, TRACE (a line written without a level) or DUMP.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>

#include "platform/bss1.h"
#include "platform/ras1.h"
#include "platform/trace/trace_config.h"

std::atomic<unsigned> RAS1_globalStamp{1};

namespace {

// Largest trace file before it is rotated, unless KSH_TRACE_MAX_BYTES says otherwise.
const unsigned long long kDefaultMaxBytes = 16ull << 20;
const unsigned long long kLeastMaxBytes = 4096;

struct TraceState {
  std::mutex mutex;
  bool loaded = false;  // KSH_TRACE and KSH_TRACE_FILE read
  TraceConfig config{RAS1_ERROR, {}};
  int fd = STDERR_FILENO;
  std::string path;             // of fd; empty for stderr
  unsigned long long size = 0;  // bytes in the file at path
  unsigned long long maxBytes = kDefaultMaxBytes;
  bool chosen = false;      // KSH_TRACE_FILE or RAS1_Configure named the output
  std::string hostDefault;  // the host's file for when nothing else is chosen
};

// Never destroyed: units in other static objects may trace while the process exits.
TraceState& State() {
  static TraceState* state = new TraceState;
  return *state;
}

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a trace line that cannot be written is dropped: tracing never fails visibly
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
}

bool MeansStderr(const char* path) {
  return !path || !*path || strcmp(path, "-") == 0;
}

// Opens path for appending; stderr for "", "-" or when it cannot be opened (said on stderr).
int OpenOutput(const char* path) {
  if (MeansStderr(path)) return STDERR_FILENO;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) return fd;
  char message[512];
  int length =
      snprintf(message, sizeof message, "trace: cannot open \"%s\" (%s); tracing to stderr\n", path,
               strerror(errno));
  if (length > 0)
    WriteAll(STDERR_FILENO, message,
             static_cast<size_t>(length) < sizeof message ? static_cast<size_t>(length)
                                                          : sizeof message - 1);
  return STDERR_FILENO;
}

void SetOutput(TraceState& state, const char* path) {
  int fd = OpenOutput(path);
  if (state.fd != STDERR_FILENO) close(state.fd);
  state.fd = fd;
  state.path = fd != STDERR_FILENO ? path : "";
  struct stat status;
  state.size = fd != STDERR_FILENO && fstat(fd, &status) == 0 ? status.st_size : 0;
}

// Past the cap the file becomes PATH.1 and a new one is started. A rename that fails (a folder
// that is no longer writable) leaves the lines going to the full file rather than losing them.
void RotateIfFull(TraceState& state) {
  if (state.path.empty() || state.size < state.maxBytes) return;
  std::string kept = state.path + ".1";
  if (rename(state.path.c_str(), kept.c_str()) != 0) return;
  std::string path = state.path;
  SetOutput(state, path.c_str());
}

unsigned long long MaxBytesSetting() {
  long value =
      BSS1_GetEnvNumber("KSH_TRACE_MAX_BYTES", static_cast<long>(kDefaultMaxBytes), 0, LONG_MAX);
  return std::max(static_cast<unsigned long long>(value), kLeastMaxBytes);
}

// Reads the settings into state; called with the mutex held.
void ReadSettings(TraceState& state) {
  state.loaded = true;
  state.config = ParseTraceConfig(BSS1_GetEnv("KSH_TRACE", nullptr));
  state.maxBytes = MaxBytesSetting();
  const char* file = BSS1_GetEnv("KSH_TRACE_FILE", nullptr);
  state.chosen = file != nullptr;
  SetOutput(state, state.chosen ? file : state.hostDefault.c_str());
}

// Reads the environment on first use; called with the mutex held.
void LoadFromEnvironment(TraceState& state) {
  if (!state.loaded) ReadSettings(state);
}

long ThreadId() {
  static thread_local long id = syscall(SYS_gettid);
  return id;
}

// Formats the time column; the date and seconds part is cached per thread for the second.
size_t FormatTime(char* out, size_t size) {
  static thread_local time_t cachedSecond = -1;
  static thread_local char cachedText[32];
  struct timeval now;
  gettimeofday(&now, nullptr);
  if (now.tv_sec != cachedSecond) {
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    strftime(cachedText, sizeof cachedText, "%Y-%m-%d %H:%M:%S", &local);
    cachedSecond = now.tv_sec;
  }
  int length = snprintf(out, size, "%s.%03ld", cachedText, static_cast<long>(now.tv_usec / 1000));
  return length < 0 ? 0 : static_cast<size_t>(length) < size ? length : size - 1;
}

const char* LevelName(unsigned bits) {
  if (bits & RAS1_ERROR) return "ERROR";
  if (bits & RAS1_EVENTS) return "EVENT";
  if (bits & RAS1_FLOW) return "FLOW";
  if (bits & RAS1_DETAIL) return "DETAIL";
  return "TRACE";
}

// Formats "time [tid] unit:line LEVEL " into prefix (cut to fit); returns its length.
size_t FormatPrefix(char (&prefix)[160], RAS1_Unit* unit, int sourceLine, const char* level) {
  size_t length = FormatTime(prefix, sizeof prefix);
  int more = snprintf(prefix + length, sizeof prefix - length, " [%ld] %s:%d %s ", ThreadId(),
                      unit && unit->name ? unit->name : "?", sourceLine, level);
  if (more > 0) length += std::min(static_cast<size_t>(more), sizeof prefix - length - 1);
  return length;
}

// Builds "time [tid] unit:line LEVEL " into line.
void AppendPrefix(std::string* line, RAS1_Unit* unit, int sourceLine, const char* level) {
  char prefix[160];
  line->append(prefix, FormatPrefix(prefix, unit, sourceLine, level));
}

// Writes one finished line (ending in a line feed); called with the mutex held.
void WriteLine(TraceState& state, const char* data, size_t length) {
  WriteAll(state.fd, data, length);
  if (state.path.empty()) return;
  state.size += length;
  RotateIfFull(state);
}

// Identical error lines (same unit, source line and text) within a second are written once; the
// repeats are counted and written as one line when the second is over, so that a fault met in a
// loop cannot fill the disk. A few slots suffice: a flood is one line, or a handful.
struct RepeatSlot {
  std::string key;  // "unit:line LEVEL text": the line without its time and thread
  long long startMs = 0;
  unsigned repeats = 0;  // counted since the line was written
  std::string prefix;    // of the last repeat
};
const size_t kRepeatSlots = 16;
const long long kRepeatWindowMs = 1000;
RepeatSlot repeatSlots[kRepeatSlots];  // under the state's mutex
unsigned pendingRepeats = 0;           // slots with repeats not yet written

long long MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WriteRepeats(TraceState& state, RepeatSlot& slot) {
  if (slot.repeats == 0) return;
  std::string line = slot.prefix + slot.key;
  line.pop_back();  // the key's line feed
  line += " (repeated " + std::to_string(slot.repeats) + " more times within a second)\n";
  WriteLine(state, line.data(), line.size());
  slot.repeats = 0;
  --pendingRepeats;
}

void FlushRepeats(TraceState& state, long long nowMs) {
  if (pendingRepeats == 0) return;
  for (RepeatSlot& slot : repeatSlots)
    if (slot.repeats > 0 && nowMs - slot.startMs >= kRepeatWindowMs) WriteRepeats(state, slot);
}

// True when the line repeats one written within the last second (it is counted, not written).
bool CountRepeat(TraceState& state, const std::string& line, size_t prefixLength, long long nowMs) {
  // The key starts at the unit column: the prefix is "date time [tid] unit:line LEVEL ".
  size_t unitAt = line.find("] ");
  if (unitAt == std::string::npos || unitAt > prefixLength) return false;
  unitAt += 2;
  std::string key = line.substr(unitAt);
  RepeatSlot& slot = repeatSlots[std::hash<std::string>()(key) % kRepeatSlots];
  if (slot.key == key && nowMs - slot.startMs < kRepeatWindowMs) {
    if (slot.repeats++ == 0) ++pendingRepeats;
    slot.prefix = line.substr(0, unitAt);
    return true;
  }
  WriteRepeats(state, slot);
  slot.key = std::move(key);
  slot.startMs = nowMs;
  return false;
}

// prefixLength > 0 marks an error line, checked for repeats.
void Emit(std::string* line, size_t prefixLength = 0) {
  if (line->empty() || line->back() != '\n') line->push_back('\n');
  TraceState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  LoadFromEnvironment(state);
  long long now = MonotonicMs();
  FlushRepeats(state, now);
  if (prefixLength > 0 && CountRepeat(state, *line, prefixLength, now)) return;
  WriteLine(state, line->data(), line->size());
}

void AppendFormatted(std::string* line, const char* format, va_list arguments) {
  char buffer[512];
  va_list copy;
  va_copy(copy, arguments);
  int length = vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof buffer) {
    line->append(buffer, length);
    return;
  }
  size_t start = line->size();
  line->resize(start + length + 1);
  vsnprintf(&(*line)[start], length + 1, format, arguments);
  line->resize(start + length);
}

// The line built on the stack, cut to fit, and written without allocating: what a trace call
// does when memory runs out while it builds the full line.
void PrintCut(RAS1_Unit* unit, int sourceLine, const char* level, const char* format,
              va_list arguments) {
  char prefix[160];
  char line[1024];
  size_t length = FormatPrefix(prefix, unit, sourceLine, level);
  memcpy(line, prefix, length);
  int more = vsnprintf(line + length, sizeof line - length - 1, format ? format : "", arguments);
  if (more > 0) length += std::min(static_cast<size_t>(more), sizeof line - length - 2);
  while (length > 0 && line[length - 1] == '\n') --length;
  line[length++] = '\n';
  TraceState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  WriteAll(state.fd, line, length);
}

// A trace call never throws: its callers include C code (the XML parser's callbacks) and
// functions whose contract is a status. Short of memory, the line is written cut instead.
void PrintLine(RAS1_Unit* unit, int sourceLine, const char* level, const char* format,
               va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  try {
    std::string line;
    line.reserve(256);
    AppendPrefix(&line, unit, sourceLine, level);
    size_t prefixLength = line.size();
    AppendFormatted(&line, format ? format : "", arguments);
    while (!line.empty() && line.back() == '\n') line.pop_back();  // callers often end with \n
    Emit(&line, strcmp(level, "ERROR") == 0 ? prefixLength : 0);
  } catch (...) {
    try {
      PrintCut(unit, sourceLine, level, format, again);
    } catch (...) {
      // Not even the cut line could be written: it is dropped, as a failed write is.
    }
  }
  va_end(again);
}

void AppendDumpRow(std::string* out, const unsigned char* bytes, size_t offset, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  char row[96];
  int length = snprintf(row, sizeof row, "  %08zx ", offset);
  size_t at = length > 0 ? static_cast<size_t>(length) : 0;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 8) row[at++] = ' ';
    row[at++] = ' ';
    row[at++] = i < count ? kHex[bytes[i] >> 4] : ' ';
    row[at++] = i < count ? kHex[bytes[i] & 0xF] : ' ';
  }
  row[at++] = ' ';
  row[at++] = ' ';
  row[at++] = '|';
  for (size_t i = 0; i < count; ++i)
    row[at++] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  row[at++] = '|';
  row[at++] = '\n';
  out->append(row, at);
}

void EventLine(RAS1_Unit* unit, int line, int kind, int value) {
  std::string text;
  AppendPrefix(&text, unit, line, "EVENT");
  if (kind == RAS1_ENTRY) {
    text += "Entry";
  } else if (kind == RAS1_EXIT_VALUE) {
    char buffer[48];
    snprintf(buffer, sizeof buffer, "Exit: %d (0x%x)", value, static_cast<unsigned>(value));
    text += buffer;
  } else {
    text += "Exit";
  }
  Emit(&text);
}

void DumpLines(RAS1_Unit* unit, int line, const void* address, size_t length, const char* title) {
  std::string text;
  AppendPrefix(&text, unit, line, "DUMP");
  char header[128];
  snprintf(header, sizeof header, "%s %zu bytes at %p\n", title ? title : "memory", length,
           address);
  text += header;
  if (!address) length = 0;
  text.reserve(text.size() + (length / 16 + 1) * 80);
  const unsigned char* bytes = static_cast<const unsigned char*>(address);
  for (size_t offset = 0; offset < length; offset += 16)
    AppendDumpRow(&text, bytes + offset, offset, length - offset < 16 ? length - offset : 16);
  Emit(&text);
}

unsigned SyncUnit(RAS1_Unit* unit) {
  TraceState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  LoadFromEnvironment(state);
  // Read and published under the mutex, so a unit never pairs a new stamp with an old level.
  unsigned stamp = RAS1_globalStamp.load(std::memory_order_relaxed);
  unsigned level = TraceLevelOf(state.config, unit->name);
  unit->level.store(level, std::memory_order_relaxed);
  unit->stamp.store(stamp, std::memory_order_release);
  return level;
}

}  // namespace

extern "C" unsigned RAS1_Sync(RAS1_Unit* unit) {
  if (!unit) return 0;
  try {
    return SyncUnit(unit);
  } catch (...) {
    // Short of memory while reading the settings: keep the level the unit had; a later call
    // synchronises again, since the stamp was left as it was.
    return unit->level.load(std::memory_order_relaxed);
  }
}

extern "C" void RAS1_Configure(const char* settings, const char* outputFile) {
  TraceConfig config = ParseTraceConfig(settings);
  TraceState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  LoadFromEnvironment(state);
  state.config = std::move(config);
  if (outputFile) {
    // The old output gets its counted repeats; the new one starts without any.
    for (RepeatSlot& slot : repeatSlots) {
      WriteRepeats(state, slot);
      slot = RepeatSlot();
    }
    state.chosen = true;
    SetOutput(state, outputFile);
  }
  unsigned next = RAS1_globalStamp.load(std::memory_order_relaxed) + 1;
  if (next == 0) next = 1;  // 0 marks a unit that never synchronised
  RAS1_globalStamp.store(next, std::memory_order_release);
}

extern "C" void RAS1_SetHostOutput(const char* path) {
  TraceState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  state.hostDefault = path ? path : "";
  ReadSettings(state);
  unsigned next = RAS1_globalStamp.load(std::memory_order_relaxed) + 1;
  if (next == 0) next = 1;
  RAS1_globalStamp.store(next, std::memory_order_release);
}

extern "C" void RAS1_Printf(RAS1_Unit* unit, int line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintLine(unit, line, "TRACE", format, arguments);
  va_end(arguments);
}

extern "C" void RAS1_PrintfLevel(RAS1_Unit* unit, int line, unsigned bits, const char* format,
                                 ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintLine(unit, line, LevelName(bits), format, arguments);
  va_end(arguments);
}

extern "C" void RAS1_Event(RAS1_Unit* unit, int line, int kind, ...) {
  int value = 0;
  if (kind == RAS1_EXIT_VALUE) {
    va_list arguments;
    va_start(arguments, kind);
    value = va_arg(arguments, int);
    va_end(arguments);
  }
  try {
    EventLine(unit, line, kind, value);
  } catch (...) {
    // Short of memory: an entry or exit line is dropped rather than thrown into the caller.
  }
}

extern "C" void RAS1_Dump(RAS1_Unit* unit, int line, const void* address, size_t length,
                          const char* title) {
  try {
    DumpLines(unit, line, address, length, title);
  } catch (...) {
    // Short of memory: the dump is dropped rather than thrown into the caller.
  }
}
