// bench/ct_alert/ct_alert_bench.cpp: N CT_Alert requests posted one after another to hub-server
// --demo over one keep-alive connection, against N inserts of the same status rows through the
// data server's SQL client in this process (one prepared insert, its markers bound per row), and
// the same inserts each written with its audit row (what every change a client makes costs the
// data server). One untimed warm-up of each first. Prints the rates and their ratios. --smoke
// runs 20 of each.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// Seconds for n CT_Alert requests; -1 when one of them failed.
double throughServer(int port, int n) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return -1;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/soap/";
  std::string reply, body;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  double start = 0;
  int failed = 0;
  // Request -1 warms the server up (logon, node cache) and is not timed.
  for (int i = -1; i < n && failed == 0; i++) {
    if (i == 0) start = bench::now();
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
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return failed ? -1 : seconds;
}

void bindText(sqlvar* v, const std::string& text) {
  size_t n = text.size() < size_t(v->sqlmaxlen) ? text.size() : size_t(v->sqlmaxlen);
  memset(v->sqldata, ' ', size_t(v->sqlmaxlen));
  memcpy(v->sqldata, text.data(), n);  // bounded by the marker's maximum
  v->sqllen = int16_t(n);
}

// Seconds for n inserts of the rows the alerts write, each with its audit row when audited; -1
// on a failure.
double direct(int n, bool audited) {
  char folder[] = "/tmp/ct-alert-direct-XXXXXX";
  if (mkdtemp(folder) == nullptr) return -1;
  std::string db = std::string(folder) + "/hub.db";
  if (SQL1_RegisterHub("HUB_DIRECT", nullptr, db.c_str(), "direct:1", 0) != 0) {
    fprintf(stderr, "ct_alert: %s\n", SQL1_LastError());
    return -1;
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
  double start = 0;
  // Row -1 warms the data server up (connection, statement) and is not timed.
  for (int i = -1; i < n && rc == 0; i++) {
    if (i == 0) start = bench::now();
    for (int c = 0; c < 10; c++) bindText(&input->sqlvar[c], fixed[c] ? fixed[c] : item(i));
    record.claimed = 0;  // every insert is a request of its own
    rc = SQL1_Open(request, input);
    if (rc == 0) rc = SQL1_Close(request);
  }
  double seconds = bench::now() - start;
  (void)SQL1_SetThreadAudit(nullptr);
  if (rc != 0) fprintf(stderr, "ct_alert: direct insert failed %d: %s\n", rc, SQL1_LastError());
  SQL1_Free(&request);
  SQL1_Free(&statement);
  SQL1_Free(&path);
  (void)SQL1_UnregisterHub("HUB_DIRECT");
  std::string command = "rm -rf '" + std::string(folder) + "'";
  (void)system(command.c_str());  // best effort clean-up of the temporary folder
  return rc == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int n = smoke ? 20 : 1000;
  char name[] = "/tmp/ct-alert-bench-XXXXXX";
  std::string work = mkdtemp(name);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bench::HubServer hub;
  if (!bench::startHubServer(work, kPassword, false, &hub)) {
    fprintf(stderr, "ct_alert: hub-server did not start\n");
    return 1;
  }
  double served = throughServer(hub.port, n);
  bench::stop(hub.pid);
  double inserted = direct(n, false);
  double audited = direct(n, true);
  curl_global_cleanup();
  std::string command = "rm -rf '" + work + "'";
  (void)system(command.c_str());  // best effort clean-up of the work folder
  if (served < 0 || inserted < 0 || audited < 0) return 1;
  double servedRate = n / served, insertedRate = n / inserted, auditedRate = n / audited;
  printf("ct_alert: %d CT_Alert requests through hub-server: %.3f s, %.0f/s (%.3f ms each)\n", n,
         served, servedRate, 1000 * served / n);
  printf("ct_alert: %d direct inserts through the data server: %.3f s, %.0f/s (%.3f ms each)\n", n,
         inserted, insertedRate, 1000 * inserted / n);
  printf("ct_alert: %d direct inserts, each with its audit row: %.3f s, %.0f/s (%.3f ms each)\n", n,
         audited, auditedRate, 1000 * audited / n);
  printf("ct_alert: ratio (through hub-server / direct) %.2f\n", servedRate / insertedRate);
  printf("ct_alert: ratio (direct with audit rows / direct) %.2f\n", auditedRate / insertedRate);
  return 0;
}
