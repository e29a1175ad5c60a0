// platform/bss/environment.cpp: configured values: an env file preloaded by the host, then the
// process environment. One mutex guards the table; values are interned and never freed, so a
// returned pointer stays valid for the process whatever changes later.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bss1.h"

namespace {

struct Environment {
  std::mutex mutex;
  std::unordered_map<std::string, const char*> configured;  // env file and BSS1_SetEnv
  std::unordered_map<std::string, const char*> process;     // interned getenv results
  std::vector<const char*> retired;  // replaced values a caller may still read: kept, never freed
};

// Never destroyed: values handed out must outlive every static destructor.
Environment& Env() {
  static Environment* environment = new Environment;
  return *environment;
}

const char* Intern(const char* value) {
  size_t length = strlen(value);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, value, length + 1);
  return copy;
}

// Called with the mutex held. Null when the name is set nowhere.
const char* LookUp(Environment& env, const std::string& name) {
  auto found = env.configured.find(name);
  if (found != env.configured.end()) return found->second;
  const char* value = getenv(name.c_str());
  if (!value) return nullptr;
  const char*& interned = env.process[name];
  if (!interned || strcmp(interned, value) != 0) {
    if (interned) env.retired.push_back(interned);
    interned = Intern(value);
  }
  return interned;
}

void SetLocked(Environment& env, const std::string& name, const char* value) {
  auto found = env.configured.find(name);
  if (found != env.configured.end() && value && strcmp(found->second, value) == 0) return;
  if (found != env.configured.end()) {
    env.retired.push_back(found->second);
    env.configured.erase(found);
  }
  const char* copy = value ? Intern(value) : nullptr;
  if (copy) env.configured.emplace(name, copy);
}

std::string Trim(const char* begin, const char* end) {
  while (begin < end && isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) --end;
  return std::string(begin, end);
}

const char* GetLocked(const char* name, const char* defaultValue) {
  Environment& env = Env();
  std::lock_guard<std::mutex> hold(env.mutex);
  const char* cursor = name;
  for (;;) {
    const char* end = strchr(cursor, '=');
    size_t length = end ? static_cast<size_t>(end - cursor) : strlen(cursor);
    if (length > 0) {
      const char* value = LookUp(env, std::string(cursor, length));
      if (value) return value;
    }
    if (!end) return defaultValue;
    cursor = end + 1;
  }
}

}  // namespace

// Short of memory (the lookup copies the name, interning grows a table) a setting reads as unset:
// its default applies, and the caller, often C code or a status-returning function, sees no throw.
extern "C" const char* BSS1_GetEnv(const char* name, const char* defaultValue) {
  if (!name || !*name) return defaultValue;
  try {
    return GetLocked(name, defaultValue);
  } catch (...) {
    return defaultValue;
  }
}

extern "C" int BSS1_ReadEnvNumber(const char* name, long lowest, long highest, long* value) {
  const char* text = BSS1_GetEnv(name, nullptr);
  if (text == nullptr || *text == '\0') return BSS1_SETTING_UNSET;
  char* end = nullptr;
  long number = strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < lowest || number > highest)
    return BSS1_SETTING_MALFORMED;
  *value = number;
  return 0;
}

extern "C" long BSS1_GetEnvNumber(const char* name, long fallback, long lowest, long highest) {
  long value = fallback;
  (void)BSS1_ReadEnvNumber(name, lowest, highest, &value);
  return value;
}

extern "C" void BSS1_SetEnv(const char* name, const char* value) {
  if (!name || !*name) return;
  Environment& env = Env();
  std::lock_guard<std::mutex> hold(env.mutex);
  SetLocked(env, name, value);
}

extern "C" int BSS1_LoadEnvFile(const char* path) {
  FILE* file = path ? fopen(path, "r") : nullptr;
  if (!file) return 8;
  int rc = 0;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  Environment& env = Env();
  while ((length = getline(&line, &capacity, file)) >= 0) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
    const char* start = line;
    while (isspace(static_cast<unsigned char>(*start))) ++start;
    if (*start == '\0' || *start == '#') continue;
    const char* equals = strchr(start, '=');
    std::string key = equals ? Trim(start, equals) : std::string();
    if (key.empty()) {
      rc = 1;  // not KEY=VALUE: skipped, the rest still loads
      continue;
    }
    const char* value = equals + 1;
    while (*value == ' ' || *value == '\t') ++value;
    std::lock_guard<std::mutex> hold(env.mutex);
    SetLocked(env, key, value);
  }
  bool readFailed = ferror(file) != 0;
  free(line);
  fclose(file);
  return readFailed ? 8 : rc;
}
