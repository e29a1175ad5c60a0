// bench/front_scale/front_scale_bench.cpp: the HTTP front under two loads, side by side with what
// it is measured against:
//   1. connection scale: a static 4 KB file at 10,000 kept-alive connections (wrk), hub-server
//      and nginx in the same run; socket errors and latency of each;
//   2. slow work: 1-row CT_Get at 64 connections alone, then while 100 CT_Redirect requests wait
//      on a peer that answers after 5 s; p99 of both.
// KSH_BENCH_SERVER_CPUS / KSH_BENCH_CLIENT_CPUS pin servers and wrk (bench_support.h).
// --smoke runs each form briefly at a small scale.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "bench/support/bench_support.h"

namespace {

const char kPassword[] = "bench-password";

void removeFolder(const std::string& folder) {
  std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0)
    fprintf(stderr, "front_scale: %s left behind\n", folder.c_str());
}

void printRow(const char* who, const bench::WrkFigures& f) {
  printf("%-26s %12.0f %10.2f %10.2f  %s\n", who, f.requestsPerSecond, f.p50Ms, f.p99Ms,
         f.errors.empty() ? "no socket errors" : "errors (see above)");
}

// Starts the slow peer; its port, 0 when it did not start. *pid is its process.
int startSlowPeer(double seconds, pid_t* pid) {
  int out[2];
  if (pipe(out) != 0) return 0;
  *pid = fork();
  if (*pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string delay = std::to_string(seconds);
    execl("/usr/bin/python3", "python3", KSH_SLOW_PEER, delay.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char line[32] = "";
  FILE* lines = fdopen(out[0], "r");
  if (lines == nullptr || fgets(line, sizeof line, lines) == nullptr) line[0] = '\0';
  if (lines != nullptr) fclose(lines);
  return atoi(line);
}

int connectionScale(bool smoke) {
  const int kConnections = smoke ? 200 : 10000;
  const int kSeconds = smoke ? 1 : 10;
  bench::raiseOpenFiles(kConnections + 2048);  // wrk inherits it
  char name[] = "/tmp/front-scale-bench-XXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  std::string work = name;
  chmod(name, 0755);  // nginx workers may run as another user
  setenv("KSH_HTTP_MAX_CONNECTIONS", std::to_string(kConnections + 100).c_str(), 1);
  bench::HubServer hub;
  if (!bench::startHubServer(work, kPassword, true, &hub)) {
    fprintf(stderr, "front_scale: hub-server did not start\n");
    removeFolder(work);
    return 1;
  }
  std::ofstream(work + "/HTML/bench4k.htm") << std::string(4096, 'x');
  std::string path = "/soap/bench4k.htm";
  bench::WrkFigures ours = bench::runWrk("front_scale hub-server", 8, kConnections, kSeconds,
                                         "http://127.0.0.1:" + std::to_string(hub.port) + path);
  bench::stop(hub.pid);
  int nginxPort = bench::freePort();
  pid_t nginx = bench::startNginx(work + "/HTML", work, nginxPort);
  bench::WrkFigures theirs =
      bench::runWrk("front_scale nginx", 8, kConnections, kSeconds,
                    "http://127.0.0.1:" + std::to_string(nginxPort) + "/bench4k.htm");
  bench::stop(nginx);
  removeFolder(work);
  printf("static 4 KB file at %d connections, wrk 8 threads %d s%s%s\n", kConnections, kSeconds,
         bench::serverCpus().empty() ? "" : ", servers on cores ", bench::serverCpus().c_str());
  printf("%-26s %12s %10s %10s\n", "server", "requests/s", "p50 ms", "p99 ms");
  printRow("hub-server", ours);
  printRow("nginx", theirs);
  if (theirs.requestsPerSecond > 0 && theirs.p99Ms > 0)
    printf("ratio: requests %.2f of nginx, p99 %.2f times nginx\n",
           ours.requestsPerSecond / theirs.requestsPerSecond, ours.p99Ms / theirs.p99Ms);
  fflush(stdout);
  return ours.ok ? 0 : 1;
}

int slowWork(bool smoke) {
  const int kWaiting = smoke ? 10 : 100;
  const double kPeerSeconds = smoke ? 1 : 5;
  const int kSeconds = smoke ? 2 : 10;
  pid_t peer = 0;
  int peerPort = startSlowPeer(kPeerSeconds, &peer);
  if (peerPort == 0) {
    fprintf(stderr, "front_scale: the slow peer did not start\n");
    bench::stop(peer);
    return 1;
  }
  std::string peerUrl = "http://127.0.0.1:" + std::to_string(peerPort) + "/soap/";
  setenv("KSH_REDIRECT_ALLOW", peerUrl.c_str(), 1);
  char name[] = "/tmp/front-slow-bench-XXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  std::string work = name;
  bench::HubServer hub;
  if (!bench::startHubServer(work, kPassword, true, &hub)) {
    fprintf(stderr, "front_scale: hub-server did not start\n");
    bench::stop(peer);
    removeFolder(work);
    return 1;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(hub.port) + "/soap/";
  std::string get = "-s " + bench::writeOneRowCtGetScript(work, kPassword);
  // The forwarded envelope sits inside the request element: no XML declaration of its own.
  std::string inner = bench::soapEnvelope("CT_Get", kPassword, "<object>Demo_CPU</object>");
  inner = inner.substr(inner.find("?>") + 2);
  std::string redirect =
      "-s " + bench::writePostScript(work + "/ct_redirect.lua",
                                     bench::soapEnvelope("CT_Redirect", kPassword,
                                                         "<request endpoint=\"" + peerUrl + "\">" +
                                                             inner + "</request>"));
  // A first run warms the log-on and the caches; the figures come from the runs after it.
  (void)bench::runWrk("front_scale warm-up", 4, 64, smoke ? 1 : 3, url, get);
  bench::WrkFigures alone = bench::runWrk("front_scale CT_Get", 4, 64, kSeconds, url, get);
  bench::WrkFigures held;
  std::thread waiting([&] {
    held = bench::runWrk("front_scale CT_Redirect", 2, kWaiting, kSeconds + 4, url,
                         redirect + " --timeout 30s");
  });
  sleep(2);  // the redirects are all waiting on the peer before the measure starts
  bench::WrkFigures beside = bench::runWrk("front_scale CT_Get", 4, 64, kSeconds, url, get);
  waiting.join();
  bench::stop(hub.pid);
  bench::stop(peer);
  removeFolder(work);
  printf(
      "1-row CT_Get, wrk 4 threads 64 connections %d s, alone and beside %d CT_Redirect "
      "waiting %.0f s on a peer\n",
      kSeconds, kWaiting, kPeerSeconds);
  printf("%-26s %12s %10s %10s\n", "load", "requests/s", "p50 ms", "p99 ms");
  printRow("CT_Get alone", alone);
  printRow("CT_Get beside redirects", beside);
  printf("%-26s %12.1f (each waits %.0f s)\n", "CT_Redirect", held.requestsPerSecond, kPeerSeconds);
  if (alone.p99Ms > 0)
    printf("ratio: p99 beside the redirects %.2f times alone\n", beside.p99Ms / alone.p99Ms);
  fflush(stdout);
  return alone.ok && beside.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  signal(SIGPIPE, SIG_IGN);
  int rc = connectionScale(smoke);
  return slowWork(smoke) != 0 ? 1 : rc;
}
