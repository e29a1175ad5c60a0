// hosts/hub-server/library.h: the entries of libksh that the host binds at run time by their plain
// names.
#ifndef KSH_HOSTS_HUB_SERVER_LIBRARY_H
#define KSH_HOSTS_HUB_SERVER_LIBRARY_H

#include <stddef.h>

#include <string>

#include "platform/hsv1.h"
#include "server/server_start.h"

struct KshLibrary {
  void* handle = nullptr;
  int (*kshstart)(WSQL_Anchor*) = nullptr;
  int (*kshstop)(WSQL_Anchor*) = nullptr;
  void (*registerHost)(HSV1_StartCall, HSV1_ConfigTestCall) = nullptr;
  unsigned (*setListenAddress)(const char*) = nullptr;
  unsigned (*waitListening)(const char*, unsigned, int*) = nullptr;
  int (*loadEnvFile)(const char*) = nullptr;
  void (*setEnv)(const char*, const char*) = nullptr;
  const char* (*getEnv)(const char*, const char*) = nullptr;
  long (*getEnvNumber)(const char*, long, long, long) = nullptr;
  int (*describeServiceHub)(const char*, char*, size_t, char*, size_t) = nullptr;
  int (*registerHub)(const char*, const char*, const char*, const char*, int) = nullptr;
  int (*unregisterHub)(const char*) = nullptr;
  int (*hubIsNew)(const char*) = nullptr;
  int (*seedDemoHub)(const char*, const char*, const char*) = nullptr;
  int (*addUser)(const char*, const char*, const char*, int) = nullptr;
  int (*injectFailure)(const char*, int, int) = nullptr;
  void (*setTraceOutput)(const char*) = nullptr;
  int (*tlsWanted)() = nullptr;
  int (*loadTls)(char*, size_t) = nullptr;
};

// Loads libksh (beside the program's lib folder, else through the system's search) and binds every
// entry. 0, or 1 with the loader's reason in error.
int LoadKshLibrary(KshLibrary* library, std::string* error);

// The folder holding the program (/proc/self/exe), without a trailing "/".
std::string ProgramFolder();

#endif
