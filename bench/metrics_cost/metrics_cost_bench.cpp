// bench/metrics_cost/metrics_cost_bench.cpp: what the metrics cost a 1-row CT_Get. Two hub-server
// --demo run side by side, one with metrics on and one with KSH_METRICS=off; wrk (4 threads, 64
// connections) loads one and then the other, the order swapped every pair, for several pairs.
// Prints each pair's rates and the servers' CPU time per request, the ratios off/on, and the median
// and spread of the ratios, so that the noise of a shared machine shows next to the figure. Then
// the feeding calls one such request makes, timed in this process, against the CPU time a request
// costs the server. --smoke runs one short pair.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "platform/metrics.h"

namespace {

const char kPassword[] = "bench-password";

bool start(const std::string& work, bool metrics, bench::HubServer* hub) {
  if (metrics) {
    unsetenv("KSH_METRICS");
  } else {
    setenv("KSH_METRICS", "off", 1);
  }
  bool started = bench::startHubServer(work, kPassword, true, hub);
  unsetenv("KSH_METRICS");
  return started;
}

struct Run {
  double rate = 0;           // requests per second
  double cpuPerRequest = 0;  // server CPU seconds per request
  bool ok = false;
};

// wrk's threads and connections: the figure's load, or a gentle one that only shows the runs work.
int gThreads = 4, gConnections = 64;

Run load(const bench::HubServer& hub, int seconds, const std::string& options) {
  double cpu = bench::cpuSeconds(hub.pid);
  bench::WrkFigures figures =
      bench::runWrk("metrics_cost", gThreads, gConnections, seconds, hub.url, options);
  Run run;
  run.rate = figures.requestsPerSecond;
  run.ok = figures.ok && figures.errors.empty() && run.rate > 0;
  if (run.ok) run.cpuPerRequest = (bench::cpuSeconds(hub.pid) - cpu) / (run.rate * seconds);
  return run;
}

// Nanoseconds the metrics calls of one 1-row CT_Get take here: the front's (bytes in, completion
// time, reply, request with its method and histogram) and the data server's (two statements, each
// timed), counted into this process's own registry.
double feedingNanoseconds(int rounds) {
  unsigned service = MTR_ServiceLabel("soap");
  static const char kMethod[] = "CT_Get";
  double started = bench::now();
  for (int i = 0; i < rounds; i++) {
    MTR_Add(MTR_RECEIVED_BYTES, 420);
    uint64_t complete = MTR_Clock();
    for (int statement = 0; statement < 2; statement++) {
      uint64_t begun = MTR_Clock();
      MTR_CountStatement(1, 0, MTR_Clock() - begun);
    }
    MTR_Add(MTR_SENT_BYTES, 900);
    MTR_CountRequest(service, MTR_MethodLabel(kMethod), MTR_SUCCESS, 200, MTR_Clock() - complete);
  }
  return (bench::now() - started) * 1e9 / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  const int pairs = smoke ? 1 : (getenv("KSH_BENCH_PAIRS") ? atoi(getenv("KSH_BENCH_PAIRS")) : 7);
  const int seconds = smoke ? 1 : 6;
  if (smoke) {
    gThreads = 2;
    gConnections = 8;
  }
  char name[] = "/tmp/metrics-cost-bench-XXXXXX";
  std::string work = mkdtemp(name);
  std::string onWork = work + "/on", offWork = work + "/off";
  std::string command = "mkdir -p '" + onWork + "' '" + offWork + "'";
  if (system(command.c_str()) != 0) return 1;
  bench::HubServer on, off;
  if (!start(onWork, true, &on) || !start(offWork, false, &off)) {
    fprintf(stderr, "metrics_cost: hub-server did not start\n");
    bench::stop(on.pid);
    return 1;
  }
  std::string options = "-s " + bench::writeOneRowCtGetScript(work, kPassword);
  std::string onUrl = on.url, offUrl = off.url;
  // A first run of each warms the log-on (its digest is remembered) and the caches.
  (void)bench::runWrk("metrics_cost", gThreads, gConnections, smoke ? 1 : 3, onUrl, options);
  (void)bench::runWrk("metrics_cost", gThreads, gConnections, smoke ? 1 : 3, offUrl, options);
  printf(
      "1-row CT_Get, wrk %d threads %d connections %d s per run, metrics on vs KSH_METRICS=off\n",
      gThreads, gConnections, seconds);
  printf("%-5s %10s %10s %8s %14s %14s %8s\n", "pair", "on req/s", "off req/s", "off/on",
         "on CPU us/req", "off CPU us/req", "on/off");
  std::vector<double> rates, cpus, offCpus;
  bool failed = false;
  for (int pair = 0; pair < pairs && !failed; pair++) {
    Run runs[2];  // [on, off]
    for (int turn = 0; turn < 2; turn++) {
      int which = (pair + turn) % 2;  // the order swaps every pair
      runs[which] = load(which == 0 ? on : off, seconds, options);
    }
    failed = !runs[0].ok || !runs[1].ok;
    if (failed) break;
    rates.push_back(runs[1].rate / runs[0].rate);
    cpus.push_back(runs[0].cpuPerRequest / runs[1].cpuPerRequest);
    offCpus.push_back(runs[1].cpuPerRequest);
    printf("%-5d %10.0f %10.0f %8.4f %14.1f %14.1f %8.4f\n", pair + 1, runs[0].rate, runs[1].rate,
           rates.back(), runs[0].cpuPerRequest * 1e6, runs[1].cpuPerRequest * 1e6, cpus.back());
  }
  bench::stop(on.pid);
  bench::stop(off.pid);
  command = "rm -rf '" + work + "'";
  (void)system(command.c_str());  // best effort clean-up of the work folder
  if (failed) {
    fprintf(stderr, "metrics_cost: a run failed\n");
    return 1;
  }
  auto spread = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  printf("throughput: median off/on %.4f (metrics on %+.2f %% slower), pairs from %.4f to %.4f\n",
         bench::median(rates), (bench::median(rates) - 1) * 100, spread(rates).first,
         spread(rates).second);
  printf(
      "server CPU per request: median on/off %.4f (%+.2f %% with metrics), pairs from %.4f to "
      "%.4f\n",
      bench::median(cpus), (bench::median(cpus) - 1) * 100, spread(cpus).first,
      spread(cpus).second);
  int rounds = smoke ? 100000 : 5000000;
  double feeding = feedingNanoseconds(rounds);
  double offCpu = bench::median(offCpus) * 1e9;  // nanoseconds
  printf(
      "feeding calls of one CT_Get, in process: %.0f ns (%d rounds), %.3f %% of the %.1f us of "
      "server CPU a request took with metrics off (median)\n",
      feeding, rounds, offCpu > 0 ? feeding / offCpu * 100 : 0.0, offCpu / 1e3);
  return 0;
}
