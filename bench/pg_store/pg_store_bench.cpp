// bench/pg_store/pg_store_bench.cpp: the hub's store on PostgreSQL, on a throwaway cluster of its
// own (tests/support/pg_cluster.py), side by side with what it is measured against:
//   1. 1-row CT_Get through hub-server under wrk (4 threads, 64 connections) vs pgbench's
//      select-only transactions with the same client count on the same cluster;
//   2. two hub-server processes on one hub, each under its own wrk of 64 connections, vs one.
// Prints figures and ratios. --smoke runs each part for a second, only to show that it runs.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench/support/bench_support.h"

namespace {

const char kPassword[] = "bench-password";
const char kBin[] = "/usr/lib/postgresql/15/bin";

std::string cluster(const std::string& action, const std::string& folder,
                    const std::string& extra = "") {
  return bench::commandOutput("python3 " KSH_SOURCE_DIR "/tests/support/pg_cluster.py " + action +
                              " " + folder + " " + extra + " 2>&1");
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// pgbench's "tps = N" of a select-only run; 0 when it printed none.
double pgbench(const std::string& uri, int clients, int seconds) {
  std::string out =
      bench::commandOutput(std::string(kBin) + "/pgbench -n -S -c " + std::to_string(clients) +
                           " -j 4 -T " + std::to_string(seconds) + " '" + uri + "' 2>&1");
  const char* tps = strstr(out.c_str(), "tps = ");
  if (tps == nullptr) fprintf(stderr, "pgbench said:\n%s\n", out.c_str());
  return tps ? atof(tps + 6) : 0;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// True when the bench's CT_Get through url answers its row: a hub-server that answers every
// request with a fault (a missing module, a refused log-on) would otherwise be measured at the
// speed of its faults. *reply keeps what it answered.
bool answersTheRow(const std::string& url, std::string* reply) {
  std::string body = bench::oneRowCtGetBody(kPassword);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK &&
         reply->find("<Busy_Percent dt=\"number\">95</Busy_Percent>") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  const int seconds = smoke ? 1 : 10;
  if (access((std::string(kBin) + "/initdb").c_str(), X_OK) != 0) {
    printf("pg_store: no PostgreSQL 15 server binaries; nothing measured\n");
    return 0;
  }
  bench::raiseOpenFiles(4096);
  char name[] = "/tmp/pg-store-bench-XXXXXX";
  std::string work = mkdtemp(name);
  chmod(work.c_str(), 0755);  // the cluster's server runs as an unprivileged user below it
  std::string folder = work + "/cluster";
  std::string started = cluster("start", folder);
  std::string hubUri = trimmed(cluster("createdb", folder, "hub_bench"));
  std::string pgbenchUri = trimmed(cluster("createdb", folder, "pgbench_bench"));
  if (hubUri.compare(0, 13, "postgresql://") != 0 || pgbenchUri.compare(0, 13, "postgresql://")) {
    fprintf(stderr, "pg_store: no test cluster: %s%s\n", started.c_str(), hubUri.c_str());
    cluster("stop", folder);
    return 1;
  }
  setenv("KSH_HUB_DATABASE", hubUri.c_str(), 1);
  std::string workOne = work + "/one", workTwo = work + "/two";
  mkdir(workOne.c_str(), 0700);
  mkdir(workTwo.c_str(), 0700);
  bench::HubServer one, two;
  if (!bench::startHubServer(workOne, kPassword, true, &one) ||
      !bench::startHubServer(workTwo, kPassword, true, &two)) {
    fprintf(stderr, "pg_store: hub-server did not start on %s\n", hubUri.c_str());
    bench::stop(one.pid);
    cluster("stop", folder);
    return 1;
  }
  std::string options = "-s " + bench::writeOneRowCtGetScript(work, kPassword);
  std::string urlOne = "http://127.0.0.1:" + std::to_string(one.port) + "/soap/";
  std::string urlTwo = "http://127.0.0.1:" + std::to_string(two.port) + "/soap/";
  for (const std::string& url : {urlOne, urlTwo}) {
    std::string reply;
    if (!answersTheRow(url, &reply)) {
      fprintf(stderr, "pg_store: %s does not answer the CT_Get's row:\n%.1500s\n", url.c_str(),
              reply.c_str());
      bench::stop(one.pid);
      bench::stop(two.pid);
      cluster("stop", folder);
      return 1;
    }
  }
  bench::runWrk("warm-up", 4, 64, 1, urlOne, options);
  bench::runWrk("warm-up", 4, 64, 1, urlTwo, options);
  bench::WrkFigures single = bench::runWrk("one hub-server", 4, 64, seconds, urlOne, options);

  bench::WrkFigures first, second;
  std::thread a(
      [&] { first = bench::runWrk("hub-server 1 of 2", 4, 64, seconds, urlOne, options); });
  std::thread b(
      [&] { second = bench::runWrk("hub-server 2 of 2", 4, 64, seconds, urlTwo, options); });
  a.join();
  b.join();
  bench::stop(one.pid);
  bench::stop(two.pid);

  (void)bench::commandOutput(std::string(kBin) + "/pgbench -i -q -s 1 '" + pgbenchUri + "' 2>&1");
  double tps = pgbench(pgbenchUri, 64, seconds);
  cluster("stop", folder);
  std::string clean = "rm -rf '" + work + "'";
  (void)system(clean.c_str());  // best effort: the work folder of this run

  printf("1-row CT_Get on a PostgreSQL hub vs pgbench -S, 64 clients, %d s, same cluster\n",
         seconds);
  printf("%-30s %12.0f requests/s  p99 %.2f ms\n", "hub-server CT_Get", single.requestsPerSecond,
         single.p99Ms);
  printf("%-30s %12.0f transactions/s\n", "pgbench -S", tps);
  printf("ratio: %.2f of pgbench (goal >= 0.40)\n", tps > 0 ? single.requestsPerSecond / tps : 0);
  double both = first.requestsPerSecond + second.requestsPerSecond;
  printf("two hub-servers on one hub, wrk 4 threads 64 connections each\n");
  printf("%-30s %12.0f requests/s\n", "one process", single.requestsPerSecond);
  printf("%-30s %12.0f requests/s (%.0f + %.0f)\n", "two processes", both, first.requestsPerSecond,
         second.requestsPerSecond);
  printf("ratio: %.2f of one process (goal >= 1.70)\n",
         single.requestsPerSecond > 0 ? both / single.requestsPerSecond : 0);
  bool ok = single.ok && first.ok && second.ok && tps > 0;
  return ok ? 0 : 1;
}
