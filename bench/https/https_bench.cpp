// bench/https/https_bench.cpp: HTTPS through hub-server beside nginx serving the same certificate
// in the same run: a static 4 KB file and a 1-row CT_Get over kept-alive connections (wrk, 4
// threads, 64 connections), and new TLS connections per second (wrk sending "Connection: close",
// so every request pays a full handshake). Prints figures and ratios. --smoke sends a few
// requests over HTTPS to hub-server only. The machine is shared: repeat runs and compare.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/support/bench_support.h"

namespace {

const char kPassword[] = "bench-password";
const int kSeconds = 10;
const char kClose[] = "-H 'Connection: close'";
// The client's half of a handshake costs about what the server's does, so wrk gets more threads
// for that run, lest it measure itself.
const int kHandshakeThreads = 8;

void removeFolder(const std::string& folder) {
  std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "https: %s left behind\n", folder.c_str());
}

// One P-256 certificate for 127.0.0.1, made with the openssl command; both servers use it.
bool makeCertificate(const std::string& cert, const std::string& key) {
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-keyout '" +
      key + "' -out '" + cert + "' 2>/dev/null";
  return system(command.c_str()) == 0 && chmod(key.c_str(), 0600) == 0;
}

struct Run {
  bench::WrkFigures staticFile, ctGet, handshakes, x25519Handshakes;
};

// An OpenSSL configuration for wrk alone that offers X25519 first. The machine's own one may put
// a slower group first (P-384 here), and then both sides of every handshake pay for it.
std::string writeClientConfig(const std::string& work) {
  std::string path = work + "/client-openssl.cnf";
  std::ofstream(path) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                         "system_default = defaults\n[defaults]\nGroups = X25519:P-256\n";
  return path;
}

// New connections measured twice: with the machine's OpenSSL settings, and with wrk offering
// X25519.
void measureHandshakes(const std::string& url, const std::string& clientConfig, Run* run) {
  run->handshakes = bench::runWrk("https", kHandshakeThreads, 64, kSeconds, url, kClose);
  setenv("OPENSSL_CONF", clientConfig.c_str(), 1);
  run->x25519Handshakes = bench::runWrk("https", kHandshakeThreads, 64, kSeconds, url, kClose);
  unsetenv("OPENSSL_CONF");
}

void printRow(const char* what, const char* server, const bench::WrkFigures& f) {
  printf("%-28s %-11s %12.0f %10.2f %10.2f\n", what, server, f.requestsPerSecond, f.p50Ms, f.p99Ms);
}

void printRatio(const char* what, const bench::WrkFigures& ours, const bench::WrkFigures& theirs) {
  if (theirs.requestsPerSecond > 0)
    printf("ratio %-22s %.2f of nginx\n", what, ours.requestsPerSecond / theirs.requestsPerSecond);
}

int smokeRun(const bench::HubServer& hub, const std::string& cert) {
  std::string out = bench::commandOutput(
      "for i in 1 2 3; do curl -s --cacert '" + cert +
      "' -o /dev/null -w '%{http_code} %{size_download}\\n' https://127.0.0.1:" +
      std::to_string(hub.port) + "/soap/bench4k.htm; done");
  printf("https smoke: %s", out.c_str());
  return out.find("200 4096") != std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  char name[] = "/tmp/https-bench-XXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  std::string work = name;
  chmod(name, 0755);  // nginx workers may run as another user and must reach HTML/
  std::string cert = work + "/cert.pem", key = work + "/key.pem";
  if (!makeCertificate(cert, key)) {
    fprintf(stderr, "https: cannot make the certificate with openssl\n");
    removeFolder(work);
    return 1;
  }
  setenv("KSH_TLS_CERT", cert.c_str(), 1);
  setenv("KSH_TLS_KEY", key.c_str(), 1);
  bench::HubServer hub;
  if (!bench::startHubServer(work, kPassword, false, &hub) ||
      hub.url.compare(0, 8, "https://") != 0) {
    fprintf(stderr, "https: hub-server did not start serving HTTPS\n");
    bench::stop(hub.pid);
    removeFolder(work);
    return 1;
  }
  std::ofstream(work + "/HTML/bench4k.htm") << std::string(4096, 'x');
  if (smoke) {
    int rc = smokeRun(hub, cert);
    bench::stop(hub.pid);
    removeFolder(work);
    return rc;
  }
  std::string base = "https://127.0.0.1:" + std::to_string(hub.port);
  Run ours, theirs;
  ours.staticFile = bench::runWrk("https", 4, 64, kSeconds, base + "/soap/bench4k.htm");
  ours.ctGet = bench::runWrk("https", 4, 64, kSeconds, base + "/soap/",
                             "-s '" + bench::writeOneRowCtGetScript(work, kPassword) + "'");
  std::string clientConfig = writeClientConfig(work);
  measureHandshakes(base + "/soap/bench4k.htm", clientConfig, &ours);
  bench::stop(hub.pid);
  int nginxPort = bench::freePort();
  pid_t nginx = bench::startNginx(work + "/HTML", work, nginxPort, cert.c_str(), key.c_str());
  base = "https://127.0.0.1:" + std::to_string(nginxPort);
  theirs.staticFile = bench::runWrk("https", 4, 64, kSeconds, base + "/bench4k.htm");
  measureHandshakes(base + "/bench4k.htm", clientConfig, &theirs);
  bench::stop(nginx);
  removeFolder(work);

  printf(
      "HTTPS, one P-256 certificate, wrk 64 connections %d s each (4 threads; %d for new "
      "connections)\n",
      kSeconds, kHandshakeThreads);
  printf("%-28s %-11s %12s %10s %10s\n", "what", "server", "requests/s", "p50 ms", "p99 ms");
  printRow("static 4 KB, kept alive", "hub-server", ours.staticFile);
  printRow("static 4 KB, kept alive", "nginx", theirs.staticFile);
  printRow("1-row CT_Get, kept alive", "hub-server", ours.ctGet);
  printRow("new connection each request", "hub-server", ours.handshakes);
  printRow("new connection each request", "nginx", theirs.handshakes);
  printRow("same, client offers X25519", "hub-server", ours.x25519Handshakes);
  printRow("same, client offers X25519", "nginx", theirs.x25519Handshakes);
  printRatio("static 4 KB", ours.staticFile, theirs.staticFile);
  printRatio("handshakes", ours.handshakes, theirs.handshakes);
  printRatio("handshakes, X25519", ours.x25519Handshakes, theirs.x25519Handshakes);
  fflush(stdout);
  return 0;
}
