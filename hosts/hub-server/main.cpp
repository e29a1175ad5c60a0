// hosts/hub-server/main.cpp: the hosting hub server. Loads libksh, provides the hosting server's
// start call and configuration test, owns the local hub's data server, runs kshstart on the main
// thread and turns SIGINT/SIGTERM into kshstop on a thread of its own. In demo mode SIGUSR1 breaks
// the local hub's data-server connection once (KSH_DEMO_FAILURE), to try reconnection from outside.
// Serving TLS, SIGHUP re-reads the certificate and key for new connections.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "demo_certificate.h"
#include "demo_layout.h"
#include "library.h"
#include "local_hub.h"
#include "open_files.h"
#include "options.h"

namespace {

const unsigned kListenWaitMs = 30000;
const char kTraceFolder[] = "logs";

KshLibrary ksh;
WSQL_Anchor anchor;
HSV1_LocalServer localServer;
std::string listenHost = "127.0.0.1";
std::atomic<bool> stopRequested{false};
std::atomic<bool> serverEnded{false};
std::string madePassword;  // the demo password made here, printed once the server listens
std::string traceShown = "the trace";  // where the trace goes, as the messages name it
std::string demoCertificate;  // the --demo --tls certificate, printed once the server listens
bool demoMode = false;
bool servingTls = false;

int startCall(void* hostData, HSV1_LocalServer** local, void*) {
  memset(hostData, 0, sizeof anchor.hostData);
  *local = &localServer;
  return 0;
}

// VALIDATE comes from KSH_VALIDATE (default YES).
int configTest(const char* name, const char* value) {
  if (strcmp(name, "VALIDATE") != 0) return 5;
  const char* validate = ksh.getEnv("KSH_VALIDATE", "YES");
  return strcasecmp(validate, value) == 0 ? 0 : 5;
}

// Open connections keep the certificate they were accepted with; a failed reload keeps serving
// the previous one.
void reloadCertificate() {
  char message[512];
  if (ksh.loadTls(message, sizeof message) != 0)
    fprintf(stderr, "hub-server: certificate not reloaded, the previous one is still served: %s\n",
            message);
}

void* signalThread(void* signals) {
  int signal = 0;
  while (sigwait(static_cast<sigset_t*>(signals), &signal) == 0) {
    if (serverEnded.load()) return nullptr;
    if (signal == SIGUSR1) {
      if (demoMode) (void)InjectDemoFailure(ksh);
      continue;
    }
    if (signal == SIGHUP && servingTls) {
      reloadCertificate();
      continue;
    }
    if (!stopRequested.exchange(true)) {
      ksh.kshstop(&anchor);
      return nullptr;
    }
  }
  return nullptr;
}

void* announceThread(void*) {
  int port = 0;
  if (ksh.waitListening("soap", kListenWaitMs, &port) != 0) {
    fprintf(stderr, "hub-server: the web service did not start listening; see %s\n",
            traceShown.c_str());
    return nullptr;
  }
  char alias[64] = "", name[64] = "";
  (void)ksh.describeServiceHub("soap", alias, sizeof alias, name, sizeof name);
  printf("hub-server: serving %s://%s:%d/soap/\n", servingTls ? "https" : "http",
         listenHost.c_str(), port);
  printf("hub-server: hub alias %s\n", alias);
  printf("hub-server: hub name %s\n", name);
  if (!demoCertificate.empty()) printf("hub-server: certificate %s\n", demoCertificate.c_str());
  if (!madePassword.empty()) printf("hub-server: demo password %s\n", madePassword.c_str());
  fflush(stdout);
  return nullptr;
}

int fail(const std::string& message, int code) {
  fprintf(stderr, "hub-server: %s\n", message.c_str());
  return code;
}

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

// "ADDR:PORT": remembers ADDR for the announcement.
void rememberHost(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon != std::string::npos && colon > 0) listenHost = address.substr(0, colon);
}

// The front's connection limit as the library reads it: its default when unset, malformed or
// outside the range it takes, so that the open files are sized for what it will really hold.
unsigned long connectionLimit() {
  return static_cast<unsigned long>(
      ksh.getEnvNumber("KSH_HTTP_MAX_CONNECTIONS", 10000, 1, 1000000));
}

std::string folderOf(const HubServerOptions& options) {
  return options.workdir.empty() && options.demo ? "hub-demo" : options.workdir;
}

int prepareFolder(const HubServerOptions& options) {
  std::string folder = folderOf(options);
  if (folder.empty()) return 0;
  if (options.demo && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
    return fail("cannot create " + folder + ": " + strerror(errno), 1);
  if (chdir(folder.c_str()) != 0) return fail("cannot use " + folder + ": " + strerror(errno), 1);
  return 0;
}

// The trace goes to logs/hub-server.log in the working folder unless KSH_TRACE_FILE names its
// output: the terminal keeps what is meant for the person who started the server.
void chooseTraceOutput() {
  const char* setting = ksh.getEnv("KSH_TRACE_FILE", nullptr);
  if (setting != nullptr) {
    if (*setting != '\0' && strcmp(setting, "-") != 0) traceShown = setting;
    ksh.setTraceOutput(nullptr);
    return;
  }
  if (mkdir(kTraceFolder, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "hub-server: cannot create %s (%s); tracing to stderr\n", kTraceFolder,
            strerror(errno));
    ksh.setTraceOutput(nullptr);
    return;
  }
  std::string path = absolute(std::string(kTraceFolder) + "/hub-server.log");
  ksh.setTraceOutput(path.c_str());
  traceShown = path;
}

int setUp(const HubServerOptions& options) {
  std::string error;
  if (!options.envFile.empty() && ksh.loadEnvFile(absolute(options.envFile).c_str()) == 8)
    return fail("cannot read the settings file " + options.envFile, 1);
  if (prepareFolder(options) != 0) return 1;
  chooseTraceOutput();
  std::string address =
      !options.listen.empty() ? options.listen : ksh.getEnv("KSH_LISTEN", "127.0.0.1:8765");
  if (ksh.setListenAddress(address.c_str()) != 0)
    return fail("invalid listen address " + address + " (expected ADDR:PORT)", 2);
  rememberHost(address);
  if (options.demo) {
    // The pages go where the server will look for them: the file directory KSH_DIRECTORY names.
    std::string pages = ksh.getEnv("KSH_DIRECTORY", "HTML");
    if (LayOutDemo(pages, ksh.getEnv("KSH_HUB_FILE", "kshxhubs.xml"), &error) != 0)
      return fail(error, 1);
    const char* attributes = ksh.getEnv("CT_ATTRLIB", nullptr);
    if (attributes == nullptr || *attributes == '\0')
      ksh.setEnv("CT_ATTRLIB", absolute("ATTRLIB").c_str());
    const char* password = ksh.getEnv("KSH_DEMO_PASSWORD", nullptr);
    if (password == nullptr || *password == '\0') {
      std::string made = MakePassword();
      if (made.empty()) return fail("cannot make a demo password: no random source", 1);
      ksh.setEnv("KSH_DEMO_PASSWORD", made.c_str());
      madePassword = made;
    }
  }
  if (options.tls) {
    if (EnsureDemoCertificate(absolute("tls"), &error) != 0) return fail(error, 1);
    ksh.setEnv("KSH_TLS_CERT", absolute("tls/cert.pem").c_str());
    ksh.setEnv("KSH_TLS_KEY", absolute("tls/key.pem").c_str());
    std::string folder = folderOf(options);
    demoCertificate = (folder.empty() ? std::string(".") : folder) + "/tls/cert.pem";
  }
  // Refused here, a bad certificate or an exposed key stops the start with its reason.
  if (ksh.tlsWanted()) {
    char message[512];
    if (ksh.loadTls(message, sizeof message) != 0) return fail(message, 1);
    servingTls = true;
  }
  if (OpenLocalHub(ksh, options.demo, &localServer, &error) != 0) return fail(error, 1);
  (void)RaiseOpenFileLimit(connectionLimit());  // says so itself when it falls short
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  HubServerOptions options;
  std::string error;
  if (ParseHubServerOptions(argc, argv, &options, &error) != 0) {
    fprintf(stderr, "hub-server: %s\n%s", error.c_str(), kHubServerUsage);
    return 2;
  }
  if (options.help) {
    fputs(kHubServerUsage, stdout);
    return 0;
  }
  // Every thread inherits this mask, so these signals reach only the signal thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (LoadKshLibrary(&ksh, &error) != 0) return fail(error, 1);
  demoMode = options.demo;
  int rc = setUp(options);
  if (rc != 0) return rc;

  ksh.registerHost(startCall, configTest);
  memset(&anchor, 0, sizeof anchor);
  anchor.parmCount = 1;
  snprintf(anchor.parm, sizeof anchor.parm, "%s", "START");

  pthread_t stopper, announcer;
  if (pthread_create(&stopper, nullptr, signalThread, &signals) != 0 ||
      pthread_create(&announcer, nullptr, announceThread, nullptr) != 0)
    return fail("cannot start the host's threads", 1);
  ksh.kshstart(&anchor);
  serverEnded.store(true);
  bool clean = stopRequested.load();
  if (!clean) pthread_kill(stopper, SIGTERM);  // wakes sigwait so the thread can end
  pthread_join(stopper, nullptr);
  pthread_detach(announcer);  // still waiting only when the service never listened
  CloseLocalHub(ksh);
  if (!clean) return fail("the server ended without a stop request (could it listen?)", 1);
  return 0;
}
