// hosts/hub-server/options.cpp: the command line of hub-server.
#include "options.h"

#include <string.h>

// Holds the help text and turns argv into HubServerOptions. Each argument is split at an "=" if it
// has one, then tried as a plain switch, then as an option that stores a string taken from behind
// the "=" or from the next argument. The first bad argument ends parsing with 2, leaving whatever
// was already stored in options. Rules that join several options are checked once the whole line
// has been read.
const char kHubServerUsage[] =
    "usage: hub-server [--demo [--tls]] [--workdir DIR] [--listen ADDR:PORT] [--env-file FILE]\n"
    "\n"
    "Serves the hubs of the hub file over HTTP (SOAP, query-string requests and the web pages).\n"
    "  --demo             lay out the demo hub in the working folder first and serve it: the\n"
    "                     pages go into the file directory and the attribute files into\n"
    "                     ATTRLIB, each refreshed when the build's copy is newer; the hub file,\n"
    "                     glb_site.txt and the database are kept once they exist, with the\n"
    "                     changes an administrator made in place\n"
    "  --tls              with --demo: serve HTTPS with a self-signed certificate for 127.0.0.1\n"
    "                     and localhost, made in DIR/tls/ and kept there\n"
    "  --workdir DIR      working folder (the file directory is DIR/HTML unless KSH_DIRECTORY\n"
    "                     says otherwise, relative to DIR); the demo default is ./hub-demo\n"
    "  --listen ADDR:PORT listen address, e.g. 127.0.0.1:8765 (port 0 picks a free port);\n"
    "                     default KSH_LISTEN, else 127.0.0.1:8765\n"
    "  --env-file FILE    read KEY=VALUE settings (KSH_... variables) from FILE\n"
    "  --help             show this text\n"
    "KSH_TLS_CERT (certificate chain) and KSH_TLS_KEY (key, mode 0600) serve HTTPS only;\n"
    "SIGHUP then re-reads them for new connections (without them, SIGHUP stops the server).\n"
    "SIGINT or SIGTERM stops the server; the exit status is 0 after a clean stop.\n"
    "The trace goes to logs/hub-server.log in the working folder (KSH_TRACE_FILE names another\n"
    "file, - keeps it on stderr; KSH_TRACE sets its levels, none or off silences it).\n"
    "In demo mode SIGUSR1 breaks the local hub's data-server connection once\n"
    "(KSH_DEMO_FAILURE=STATUS:COUNT, default 160:1), to try reconnection, and says so on stdout.\n";

int ParseHubServerOptions(int argc, char** argv, HubServerOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    std::string* target = nullptr;
    const char* name = arg;
    const char* inlineValue = nullptr;
    std::string head;
    // Only the first "=" splits, so "--env-file=a=b" gives the name "--env-file" and the value
    // "a=b". The string head is declared outside this block because name keeps pointing into it.
    if (const char* eq = strchr(arg, '=')) {
      head.assign(arg, static_cast<size_t>(eq - arg));
      name = head.c_str();
      inlineValue = eq + 1;
    }
    // A switch with a value, such as "--demo=yes", matches none of these tests and ends as an
    // unknown option.
    if (strcmp(name, "--demo") == 0 && inlineValue == nullptr) {
      options->demo = true;
      continue;
    }
    if (strcmp(name, "--tls") == 0 && inlineValue == nullptr) {
      options->tls = true;
      continue;
    }
    if ((strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) && inlineValue == nullptr) {
      // Parsing goes on after --help, so a bad argument later in the line still returns 2.
      options->help = true;
      continue;
    }
    if (strcmp(name, "--listen") == 0)
      target = &options->listen;
    else if (strcmp(name, "--workdir") == 0)
      target = &options->workdir;
    else if (strcmp(name, "--env-file") == 0)
      target = &options->envFile;
    // Quotes the whole argument, including any "=value" part.
    if (target == nullptr) {
      *error = std::string("unknown option ") + arg;
      return 2;
    }
    if (inlineValue == nullptr) {
      if (i + 1 >= argc) {
        *error = std::string("option ") + name + " needs a value";
        return 2;
      }
      // Advancing i consumes the value, so the loop does not read it as an option. The next
      // argument is taken even when it starts with a dash.
      inlineValue = argv[++i];
    }
    // Covers both "--listen=" and a separate empty argument. An empty string in options means "not
    // given", so it cannot also be accepted as a value. When an option is repeated, the last value
    // wins.
    if (*inlineValue == '\0') {
      *error = std::string("option ") + name + " needs a non-empty value";
      return 2;
    }
    *target = inlineValue;
  }
  // Checked after the loop so that "--tls --demo" and "--demo --tls" are equally valid.
  if (options->tls && !options->demo) {
    *error =
        "--tls needs --demo (KSH_TLS_CERT and KSH_TLS_KEY serve HTTPS with a certificate of "
        "your own)";
    return 2;
  }
  return 0;
}
