// hosts/hub-server/options.h: the command line of hub-server.
#ifndef KSH_HOSTS_HUB_SERVER_OPTIONS_H
#define KSH_HOSTS_HUB_SERVER_OPTIONS_H

#include <string>

struct HubServerOptions {
  std::string listen;   // ADDR:PORT; empty = the configured or default address
  std::string workdir;  // working folder; empty = the current folder (demo: ./hub-demo)
  std::string envFile;  // KEY=VALUE settings
  bool demo = false;
  bool tls = false;  // with demo: serve HTTPS with the demo's own certificate
  bool help = false;
};

// Parses argv. 0, or 2 with a message in error for a bad command line.
int ParseHubServerOptions(int argc, char** argv, HubServerOptions* options, std::string* error);

extern const char kHubServerUsage[];

#endif
