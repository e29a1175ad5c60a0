// hosts/hub-server/library.cpp: binds the libksh entries the host calls.
#include "library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

// Locates libksh relative to the running executable, opens it and fills the caller's table of
// function pointers by symbol name. LoadKshLibrary builds its first path from ProgramFolder, falls
// back to the loader's own search, then passes the open handle to bind once per entry. The table
// is ready for calls only after a return of 0.
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for the one written below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string folder(path);
  size_t slash = folder.rfind('/');
  // "/opt/bin/hub-server" gives "/opt/bin"; a program directly in the root gives an empty string,
  // and "/../lib/libksh.so" still resolves from there.
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

namespace {

// F is deduced from the field, so the cast takes the signature declared in library.h; dlsym itself
// cannot check it.
template <class F>
bool bind(KshLibrary* library, const char* name, F* function, std::string* error) {
  void* symbol = dlsym(library->handle, name);
  if (symbol == nullptr) {
    *error = std::string("libksh has no entry ") + name;
    return false;
  }
  *function = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

int LoadKshLibrary(KshLibrary* library, std::string* error) {
  std::string beside = ProgramFolder() + "/../lib/libksh.so";
  // RTLD_NOW makes unresolved functions fail here rather than at a later call.
  library->handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library->handle == nullptr) library->handle = dlopen("libksh.so", RTLD_NOW | RTLD_GLOBAL);
  if (library->handle == nullptr) {
    // After two failed attempts this is the reason for the second one.
    const char* reason = dlerror();
    *error = std::string("cannot load libksh: ") + (reason != nullptr ? reason : "unknown reason");
    return 1;
  }
  // The chain stops at the first missing entry, so error names that one and later pointers stay
  // unset.
  bool ok = bind(library, "kshstart", &library->kshstart, error) &&
            bind(library, "kshstop", &library->kshstop, error) &&
            bind(library, "HSV1_Register", &library->registerHost, error) &&
            bind(library, "KDH1_SetListenAddress", &library->setListenAddress, error) &&
            bind(library, "KDH1_WaitListening", &library->waitListening, error) &&
            bind(library, "BSS1_LoadEnvFile", &library->loadEnvFile, error) &&
            bind(library, "BSS1_SetEnv", &library->setEnv, error) &&
            bind(library, "BSS1_GetEnv", &library->getEnv, error) &&
            bind(library, "BSS1_GetEnvNumber", &library->getEnvNumber, error) &&
            bind(library, "WSQL_DescribeServiceHub", &library->describeServiceHub, error) &&
            bind(library, "SQL1_RegisterHub", &library->registerHub, error) &&
            bind(library, "SQL1_UnregisterHub", &library->unregisterHub, error) &&
            bind(library, "SQL1_HubIsNew", &library->hubIsNew, error) &&
            bind(library, "SQL1_SeedDemoHub", &library->seedDemoHub, error) &&
            bind(library, "SQL1_AddUser", &library->addUser, error) &&
            bind(library, "SQL1_InjectFailure", &library->injectFailure, error) &&
            bind(library, "RAS1_SetHostOutput", &library->setTraceOutput, error) &&
            bind(library, "TLS_ServerWanted", &library->tlsWanted, error) &&
            bind(library, "TLS_LoadServerCredentials", &library->loadTls, error);
  return ok ? 0 : 1;
}
