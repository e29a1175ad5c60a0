// bench/ct_alert/ct_alert_bench.cpp: what the audit trail costs a CT_Alert, and what a CT_Alert
// costs against the data server alone.
// - Pairs of runs of N CT_Alert requests posted one after another over one keep-alive connection:
//   one to hub-server --demo as built, one to the same hub-server beside the library built without
//   the audit trail (build/bench/unaudited, see CMakeLists.txt), each on a fresh store, the order
//   swapped every pair. Prints each pair's time and hub-server CPU time per alert, their ratios
//   with/without and the medians. Each run's store is read afterwards: the trail must hold one row
//   per alert with, and none without.
// - The same pairs of N inserts of those status rows through the data server's SQL client in this
//   process (one prepared insert, its markers bound per row), without and with each its audit row
//   (what every change a client makes costs the data server): time and this thread's CPU.
// One untimed warm-up of each first. --smoke runs one pair and 20 of each; KSH_BENCH_PAIRS sets
// the number of pairs (10).
#include <curl/curl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "platform/sql1.h"

namespace {

const char kPassword[] = "bench-password";

size_t keep(char* data, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(data, size * count);
  return size * count;
}

// Item of row i: every row is an event of its own, as in the direct inserts.
std::string item(int i) {
  return "bench item " + std::to_string(i);
}

struct Run {
  double seconds = -1;  // for the n timed requests; -1 when one of them failed
  double cpu = 0;       // hub-server CPU seconds over those requests
};

// n CT_Alert requests to the hub-server at port (process pid).
Run throughServer(int port, pid_t pid, int n) {
  Run run;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return run;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/soap/";
  std::string reply, body;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  double start = 0, cpu = 0;
  int failed = 0;
  // Request -1 warms the server up (logon, node cache) and is not timed.
  for (int i = -1; i < n && failed == 0; i++) {
    if (i == 0) {
      start = bench::now();
      cpu = bench::cpuSeconds(pid);
    }
    body =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
        "soap/envelope/\"><SOAP-ENV:Body><CT_Alert><userid>sysadmin</userid><password>";
    body += kPassword;
    body += "</password><name>Bench_Alert</name><source>demo1:DM</source><item>" + item(i) +
            "</item><data>bench</data></CT_Alert></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    reply.clear();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    if (curl_easy_perform(curl) != CURLE_OK || reply.find("<RC>0</RC>") == std::string::npos) {
      fprintf(stderr, "ct_alert: request %d failed: %.300s\n", i, reply.c_str());
      failed = 1;
    }
  }
  double seconds = bench::now() - start;
  if (!failed) {
    run.cpu = bench::cpuSeconds(pid) - cpu;
    run.seconds = seconds;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return run;
}

// Rows of CT_Alert in the audit trail of the store at path; -1 when it cannot be read. Read in a
// child process: SQLite used here first would keep its default process-wide settings, and the
// data server's direct inserts below would then run slower than in hub-server, which sets its own.
long auditedAlerts(const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM \"O4SRV.TAUDIT\" WHERE METHOD = 'CT_Alert'",
                           -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      rows = sqlite3_column_int64(count, 0);
    if (rows < 0)
      fprintf(stderr, "ct_alert: cannot read the trail of %s: %s\n", path.c_str(),
              sqlite3_errmsg(db));
    _exit(write(out[1], &rows, sizeof rows) == ssize_t(sizeof rows) ? 0 : 1);
  }
  close(out[1]);
  long long rows = -1;
  if (child < 0 || read(out[0], &rows, sizeof rows) != ssize_t(sizeof rows)) rows = -1;
  close(out[0]);
  if (child > 0) (void)waitpid(child, nullptr, 0);
  return long(rows);
}

// n CT_Alert to a hub-server (program; the built one when empty) started on a fresh store in
// folder, stopped afterwards. Fails (seconds -1) when the trail does not hold what it should: one
// row per request (the warm-up's too) when audited, none when not.
Run alertRun(const std::string& folder, const std::string& program, bool audited, int n) {
  Run run;
  std::string command = "rm -rf '" + folder + "' && mkdir -p '" + folder + "'";
  bench::HubServer hub;
  if (system(command.c_str()) != 0 ||
      !bench::startHubServer(folder, kPassword, true, &hub, program)) {
    fprintf(stderr, "ct_alert: hub-server %s did not start\n", program.c_str());
    return run;
  }
  run = throughServer(hub.port, hub.pid, n);
  bench::stop(hub.pid);
  long rows = auditedAlerts(folder + "/hub.db");
  long expected = audited ? n + 1 : 0;
  if (run.seconds >= 0 && rows != expected) {
    fprintf(stderr, "ct_alert: the trail %s holds %ld rows of CT_Alert, not %ld\n",
            audited ? "with" : "without", rows, expected);
    run.seconds = -1;
  }
  return run;
}

void bindText(sqlvar* v, const std::string& text) {
  size_t n = text.size() < size_t(v->sqlmaxlen) ? text.size() : size_t(v->sqlmaxlen);
  memset(v->sqldata, ' ', size_t(v->sqlmaxlen));
  memcpy(v->sqldata, text.data(), n);  // bounded by the marker's maximum
  v->sqllen = int16_t(n);
}

// CPU seconds this thread has used: the direct inserts run on it, checkpoints included.
double threadCpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// n inserts of the rows the alerts write on a fresh store, each with its audit row when audited;
// seconds -1 on a failure.
Run direct(int n, bool audited) {
  Run run;
  char folder[] = "/tmp/ct-alert-direct-XXXXXX";
  if (mkdtemp(folder) == nullptr) return run;
  std::string db = std::string(folder) + "/hub.db";
  if (SQL1_RegisterHub("HUB_DIRECT", nullptr, db.c_str(), "direct:1", 0) != 0) {
    fprintf(stderr, "ct_alert: %s\n", SQL1_LastError());
    return run;
  }
  SQL1_Handle path{}, statement{}, request{}, cursor{};
  sqlda* input = nullptr;
  int rc = sql1cpth("NCS:{SOCKET=direct:1} CT/DS:{SERVER=SRVR01 USER=KSH}", sql1cpli(), &path);
  if (rc == 0) {
    rc =
        SQL1_Prepare(path,
                     "INSERT INTO O4SRV.TSITSTSH (SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE, "
                     "DELTASTAT, RESULTS, LCLTMSTMP, GBLTMSTMP, LOCFLAG) VALUES (?, ?, ?, ?, ?, ?, "
                     "?, ?, ?, ?)",
                     &statement);
  }
  if (rc == 0) rc = SQL1_CreateRequest(path, statement, 0, nullptr, 1, &request, &cursor);
  if (rc == 0) rc = SQL1_DescribeInput(request, &input);
  const char* fixed[] = {"Bench_Alert",
                         "demo1:DM",
                         nullptr,
                         "0",
                         "HUB_DEMO",
                         "Y",
                         "USR=sysadmin;DATA=bench~",
                         "1260101000000000",
                         "1260101000000000",
                         "  "};
  SQL1_Audit record{"sysadmin", "127.0.0.1", "CT_Alert", "Bench_Alert", "action=insert", 0};
  if (audited) (void)SQL1_SetThreadAudit(&record);
  double start = 0, cpu = 0;
  // Row -1 warms the data server up (connection, statement) and is not timed.
  for (int i = -1; i < n && rc == 0; i++) {
    if (i == 0) {
      start = bench::now();
      cpu = threadCpu();
    }
    for (int c = 0; c < 10; c++) bindText(&input->sqlvar[c], fixed[c] ? fixed[c] : item(i));
    record.claimed = 0;  // every insert is a request of its own
    rc = SQL1_Open(request, input);
    if (rc == 0) rc = SQL1_Close(request);
  }
  double seconds = bench::now() - start;
  cpu = threadCpu() - cpu;
  (void)SQL1_SetThreadAudit(nullptr);
  if (rc != 0) fprintf(stderr, "ct_alert: direct insert failed %d: %s\n", rc, SQL1_LastError());
  SQL1_Free(&request);
  SQL1_Free(&statement);
  SQL1_Free(&path);
  (void)SQL1_UnregisterHub("HUB_DIRECT");
  std::string command = "rm -rf '" + std::string(folder) + "'";
  (void)system(command.c_str());  // best effort clean-up of the temporary folder
  if (rc == 0) {
    run.seconds = seconds;
    run.cpu = cpu;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int n = smoke ? 20 : 1000;
  const char* pairSetting = getenv("KSH_BENCH_PAIRS");
  int pairs = smoke ? 1 : pairSetting != nullptr && atoi(pairSetting) > 0 ? atoi(pairSetting) : 10;
  char name[] = "/tmp/ct-alert-bench-XXXXXX";
  std::string work = mkdtemp(name);
  std::string unaudited = bench::programFolder() + "/unaudited/bin/hub-server";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  printf(
      "ct_alert: %d pairs of %d CT_Alert through hub-server with the audit trail and without "
      "(%s), a fresh store each run, the order swapped every pair\n",
      pairs, n, unaudited.c_str());
  printf("%-5s %-8s %10s %10s %8s %12s %12s %8s\n", "pair", "first", "with ms", "without ms",
         "ratio", "with CPU us", "without us", "ratio");
  std::vector<double> times, cpus, withTimes;
  bool failed = false;
  for (int pair = 0; pair < pairs && !failed; pair++) {
    Run runs[2];  // [with, without]
    for (int turn = 0; turn < 2 && !failed; turn++) {
      int which = (pair + turn) % 2;
      runs[which] = which == 0 ? alertRun(work + "/with", std::string(), true, n)
                               : alertRun(work + "/without", unaudited, false, n);
      failed = runs[which].seconds < 0;
    }
    if (failed) break;
    times.push_back(runs[0].seconds / runs[1].seconds);
    cpus.push_back(runs[1].cpu > 0 ? runs[0].cpu / runs[1].cpu : 0);
    withTimes.push_back(runs[0].seconds);
    printf("%-5d %-8s %10.3f %10.3f %8.3f %12.1f %12.1f %8.3f\n", pair + 1,
           pair % 2 == 0 ? "with" : "without", 1000 * runs[0].seconds / n,
           1000 * runs[1].seconds / n, times.back(), 1e6 * runs[0].cpu / n, 1e6 * runs[1].cpu / n,
           cpus.back());
  }
  // The same pairs of the inserts alone, without and with the row, in this process.
  std::vector<double> directTimes, directCpus, inserted, audited, insertedCpu, auditedCpu;
  for (int pair = 0; pair < pairs && !failed; pair++) {
    Run runs[2];  // [with, without]
    for (int turn = 0; turn < 2 && !failed; turn++) {
      int which = (pair + turn) % 2;
      runs[which] = direct(n, which == 0);
      failed = runs[which].seconds < 0;
    }
    if (failed) break;
    directTimes.push_back(runs[0].seconds / runs[1].seconds);
    directCpus.push_back(runs[1].cpu > 0 ? runs[0].cpu / runs[1].cpu : 0);
    audited.push_back(runs[0].seconds);
    inserted.push_back(runs[1].seconds);
    auditedCpu.push_back(runs[0].cpu);
    insertedCpu.push_back(runs[1].cpu);
  }
  curl_global_cleanup();
  std::string command = "rm -rf '" + work + "'";
  (void)system(command.c_str());  // best effort clean-up of the work folder
  if (failed) return 1;
  auto range = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  printf(
      "ct_alert: time per alert, with/without the audit trail: median ratio %.3f (%+.1f %%), "
      "pairs from %.3f to %.3f\n",
      bench::median(times), 100 * (bench::median(times) - 1), range(times).first,
      range(times).second);
  printf(
      "ct_alert: hub-server CPU per alert, with/without: median ratio %.3f (%+.1f %%), pairs "
      "from %.3f to %.3f\n",
      bench::median(cpus), 100 * (bench::median(cpus) - 1), range(cpus).first, range(cpus).second);
  double served = bench::median(withTimes), alone = bench::median(inserted),
         withRow = bench::median(audited);
  printf(
      "ct_alert: %d CT_Alert requests through hub-server: %.3f s, %.0f/s (%.3f ms each, median "
      "of the runs with the trail)\n",
      n, served, n / served, 1000 * served / n);
  printf(
      "ct_alert: %d direct inserts through the data server: %.3f s, %.0f/s (%.3f ms, %.1f us CPU "
      "each, medians)\n",
      n, alone, n / alone, 1000 * alone / n, 1e6 * bench::median(insertedCpu) / n);
  printf(
      "ct_alert: %d direct inserts, each with its audit row: %.3f s, %.0f/s (%.3f ms, %.1f us "
      "CPU each, medians)\n",
      n, withRow, n / withRow, 1000 * withRow / n, 1e6 * bench::median(auditedCpu) / n);
  printf(
      "ct_alert: direct inserts with/without their audit row, in the same pairs: median ratio "
      "time %.3f, CPU %.3f\n",
      bench::median(directTimes), bench::median(directCpus));
  printf("ct_alert: ratio (through hub-server / direct) %.2f\n", alone / served);
  return 0;
}
