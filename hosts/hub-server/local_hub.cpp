// hosts/hub-server/local_hub.cpp: registers and seeds the local hub's data server.
#include "local_hub.h"

#include <stdio.h>
#include <sys/stat.h>

#include "demo_layout.h"

namespace {
std::string hubName;

bool IsDatabaseServerUri(const std::string& database) {
  return database.compare(0, 13, "postgresql://") == 0 ||
         database.compare(0, 11, "postgres://") == 0;
}

// The store as messages name it: a URI without the password of its user part and without its
// parameters (one may be a password).
std::string StoreName(const std::string& database) {
  if (!IsDatabaseServerUri(database)) return database;
  size_t start = database.find("://") + 3;
  size_t query = database.find('?', start);
  std::string name = database.substr(0, query);
  if (query != std::string::npos) name += "?...";
  size_t at = name.find('@', start), colon = name.find(':', start), slash = name.find('/', start);
  if (at == std::string::npos || colon == std::string::npos || colon > at ||
      (slash != std::string::npos && slash < at))
    return name;
  return name.substr(0, colon) + name.substr(at);
}
const int kLocalHub = 1;  // SQL1_HUB_LOCAL
}  // namespace

int OpenLocalHub(const KshLibrary& ksh, bool demo, HSV1_LocalServer* local, std::string* error) {
  hubName = ksh.getEnv("KSH_HUB_NAME", "HUB_DEMO");
  std::string server = ksh.getEnv("KSH_HUB_SERVER", hubName.c_str());
  std::string database = ksh.getEnv("KSH_HUB_DATABASE", "hub.db");
  if (hubName.empty() || hubName.size() >= sizeof local->managementServerName || server.empty() ||
      server.size() >= sizeof local->serverName) {
    *error = "KSH_HUB_NAME and KSH_HUB_SERVER must be 1 to 32 characters";
    return 1;
  }
  snprintf(local->managementServerName, sizeof local->managementServerName, "%s", hubName.c_str());
  snprintf(local->serverName, sizeof local->serverName, "%s", server.c_str());
  local->flags = HSV1_FLAG_LOGON_SETTINGS | HSV1_FLAG_RECENT;
  bool server_store = IsDatabaseServerUri(database);
  if (ksh.registerHub(hubName.c_str(), server.c_str(), database.c_str(), nullptr, kLocalHub) != 0) {
    *error = "cannot open the hub database " + StoreName(database) + " (see the trace)";
    return 1;
  }
  // A store is new when this start made its hub tables: an absent file, or a database without
  // them.
  bool fresh = ksh.hubIsNew(hubName.c_str()) == 1;
  if (!demo) return 0;
  const char* password = ksh.getEnv("KSH_DEMO_PASSWORD", "");
  if (!fresh) {
    // A kept database gets this run's password, which may be a newly made one.
    if (ksh.addUser(hubName.c_str(), "sysadmin", password, 0) != 0 ||
        ksh.addUser(hubName.c_str(), "viewer", password, 0) != 0) {
      *error = "cannot set the demo users' password in " + StoreName(database);
      return 1;
    }
    return 0;
  }
  {
    std::string demoData = ShareFolder() + "/demo";
    if (ksh.seedDemoHub(hubName.c_str(), demoData.c_str(), password) != 0) {
      (void)ksh.unregisterHub(hubName.c_str());
      // A half-seeded file would be kept by the next start; a database server's seed runs in one
      // transaction, which left no demo data (the hub tables stay, and a later start keeps them
      // as they are: only the start that made them seeds, so that two starting together never
      // both seed).
      if (!server_store) (void)remove(database.c_str());
      *error = "cannot seed the demo hub database " + StoreName(database) + " (see the trace)";
      return 1;
    }
  }
  return 0;
}

int InjectDemoFailure(const KshLibrary& ksh) {
  int status = 0, count = 0;
  char rest = 0;
  const char* setting = ksh.getEnv("KSH_DEMO_FAILURE", "160:1");
  if (sscanf(setting, "%d:%d%c", &status, &count, &rest) != 2 || status < 150 || status > 199 ||
      count < 1 || hubName.empty()) {
    fprintf(stderr, "hub-server: KSH_DEMO_FAILURE must be STATUS:COUNT with STATUS 150 to 199\n");
    return 1;
  }
  if (ksh.injectFailure(hubName.c_str(), status, count) != 0) return 1;
  // Whoever sent the signal learns that it was taken, and from when the failure holds.
  printf("hub-server: the next %d data-server calls of hub %s fail with status %d\n", count,
         hubName.c_str(), status);
  fflush(stdout);
  return 0;
}

void CloseLocalHub(const KshLibrary& ksh) {
  if (!hubName.empty()) (void)ksh.unregisterHub(hubName.c_str());
}
