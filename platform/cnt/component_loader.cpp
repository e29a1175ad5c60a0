// platform/cnt/component_loader.cpp: binding entries of other components at run time, and the
// component registration calls of the hosts' base library. Thread safe: dlopen is, and the
// registry has its own mutex.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/bss1.h"
#include "platform/cnt1.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(cnt);

namespace {

// A component record's name is its leading text; longer names are not ours.
const size_t kComponentNameMax = 64;

__attribute__((format(printf, 2, 3))) void SetError(char* errorText, const char* format, ...) {
  if (!errorText) return;
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(errorText, CNT1_ERROR_TEXT_SIZE, format, arguments);
  va_end(arguments);
}

const char* LoaderReason(const char* fallback) {
  const char* reason = dlerror();
  return reason ? reason : fallback;
}

// The folder that holds this library, found from one of its own addresses.
std::string OwnFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&CNT1_Load), &info) == 0 || !info.dli_fname) return "";
  const char* slash = strrchr(info.dli_fname, '/');
  return slash ? std::string(info.dli_fname, slash - info.dli_fname) : "";
}

// Folders tried in order before the system's own search.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  const char* path = BSS1_GetEnv("KSH_COMPONENT_PATH", "");
  const char* token;
  size_t tokenLength;
  size_t remaining = strlen(path);
  while (BSS1_Tokenize(&path, &remaining, &token, &tokenLength, ":") == 0)
    folders.emplace_back(token, tokenLength);
  std::string own = OwnFolder();
  if (!own.empty()) folders.push_back(own);
  return folders;
}

// Opens the first lib<component>.so found; on failure errorText says why.
void* OpenComponent(const std::string& fileName, char* errorText) {
  bool reasonSet = false;
  for (const std::string& folder : SearchFolders()) {
    std::string candidate = folder + "/" + fileName;
    if (access(candidate.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    // Present but unloadable: that reason beats a later "not found" from the system search.
    SetError(errorText, "%s", LoaderReason("cannot load"));
    reasonSet = true;
  }
  void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) return handle;
  const char* reason = LoaderReason("cannot load");
  if (!reasonSet) SetError(errorText, "%s (%s)", reason, fileName.c_str());
  return nullptr;
}

struct Registry {
  std::mutex mutex;
  std::vector<std::string> names;
};

Registry& Components() {
  static Registry* registry = new Registry;  // never destroyed: hosts register from any thread
  return *registry;
}

}  // namespace

extern "C" int CNT1_Load(const char* component, const char* entry, void** function,
                         char* errorText) {
  if (function) *function = nullptr;
  if (errorText) errorText[0] = '\0';
  if (!function || !component || !*component || !entry || !*entry) {
    SetError(errorText, "component and entry names are required");
    return 1;
  }
  if (strchr(component, '/')) {  // a component is a name, never a path
    SetError(errorText, "invalid component name \"%s\"", component);
    return 1;
  }
  std::string fileName = std::string("lib") + component + ".so";
  void* handle = OpenComponent(fileName, errorText);
  if (!handle) {
    // Flow, not error: an optional component's absence is its caller's to judge.
    RAS1_TRACE(RAS1_FLOW, "cannot load component %s: %s", component, errorText ? errorText : "");
    return 1;
  }
  dlerror();
  void* symbol = dlsym(handle, entry);
  if (!symbol) {
    SetError(errorText, "%s (entry %s)", LoaderReason("not found"), entry);
    RAS1_TRACE(RAS1_FLOW, "component %s has no entry %s", component, entry);
    dlclose(handle);
    return 1;
  }
  // The handle stays open for the process: the bound function must stay callable.
  *function = symbol;
  RAS1_TRACE(RAS1_FLOW, "bound %s in %s", entry, fileName.c_str());
  return 0;
}

extern "C" void kglcnmnt(void* componentRecord, void* /*reserved*/) {
  if (!componentRecord) return;
  const char* text = static_cast<const char*>(componentRecord);
  std::string name(text, strnlen(text, kComponentNameMax));
  if (name.empty()) return;
  Registry& registry = Components();
  std::lock_guard<std::mutex> hold(registry.mutex);
  for (const std::string& known : registry.names)
    if (strcasecmp(known.c_str(), name.c_str()) == 0) return;
  registry.names.push_back(std::move(name));
  RAS1_TRACE(RAS1_FLOW, "component %s registered", registry.names.back().c_str());
}

extern "C" int CNT1_IsRegistered(const char* name) {
  if (!name) return 0;
  Registry& registry = Components();
  std::lock_guard<std::mutex> hold(registry.mutex);
  for (const std::string& known : registry.names)
    if (strcasecmp(known.c_str(), name) == 0) return 1;
  return 0;
}

// The hosts' base library brackets each hub thread and request callback with this pair to set up
// and tear down its per-thread error and recovery context. Ours keeps none that needs it: trace
// thread ids are taken lazily per thread and guarded regions are scopes (platform/pfm1.h), so
// both calls have nothing to do. They exist so that the callers keep their documented bracket.
extern "C" void kglercm() {}
extern "C" void kglerdm() {}
