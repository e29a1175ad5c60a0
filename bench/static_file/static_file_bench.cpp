// bench/static_file/static_file_bench.cpp: a static 4 KB file through hub-server vs nginx serving
// the same file on loopback, measured with wrk (64 connections). Prints requests per second and
// latency percentiles of both and their ratios. --smoke sends a few requests to hub-server only.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/support/bench_support.h"

namespace {

void removeFolder(const std::string& folder) {
  std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0)
    fprintf(stderr, "static_file: %s left behind\n", folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  char name[] = "/tmp/static-file-bench-XXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  std::string work = name;
  chmod(name, 0755);  // nginx workers may run as another user and must reach HTML/
  bench::HubServer hub;
  if (!bench::startHubServer(work, "bench-password", false, &hub)) {
    fprintf(stderr, "static_file: hub-server did not start\n");
    removeFolder(work);
    return 1;
  }
  std::string file = work + "/HTML/bench4k.htm";
  std::ofstream(file) << std::string(4096, 'x');
  std::string hubUrl = "http://127.0.0.1:" + std::to_string(hub.port) + "/soap/bench4k.htm";
  if (smoke) {
    std::string out = bench::commandOutput(
        "for i in 1 2 3 4 5; do curl -s -o /dev/null -w '%{http_code} %{size_download}\\n' " +
        hubUrl + "; done");
    bench::stop(hub.pid);
    removeFolder(work);
    printf("static_file smoke: %s", out.c_str());
    return out.find("200 4096") != std::string::npos ? 0 : 1;
  }
  bench::WrkFigures ours = bench::runWrk("static_file", 4, 64, 10, hubUrl);
  bench::stop(hub.pid);
  int nginxPort = bench::freePort();
  pid_t nginx = bench::startNginx(work + "/HTML", work, nginxPort);
  bench::WrkFigures theirs = bench::runWrk(
      "static_file", 4, 64, 10, "http://127.0.0.1:" + std::to_string(nginxPort) + "/bench4k.htm");
  bench::stop(nginx);
  removeFolder(work);
  printf("static 4 KB file, wrk 4 threads 64 connections 10 s\n");
  printf("%-12s %12s %10s %10s\n", "server", "requests/s", "p50 ms", "p99 ms");
  printf("%-12s %12.0f %10.2f %10.2f\n", "hub-server", ours.requestsPerSecond, ours.p50Ms,
         ours.p99Ms);
  printf("%-12s %12.0f %10.2f %10.2f\n", "nginx", theirs.requestsPerSecond, theirs.p50Ms,
         theirs.p99Ms);
  if (theirs.requestsPerSecond > 0 && theirs.p99Ms > 0)
    printf("ratio: requests %.2f of nginx, p99 %.2f times nginx\n",
           ours.requestsPerSecond / theirs.requestsPerSecond, ours.p99Ms / theirs.p99Ms);
  fflush(stdout);
  return 0;
}
