// bench/ct_export/ct_export_bench.cpp: CT_Export of N rows to a file against the plain CT_Get of
// the same rows, through a real hub-server --demo on loopback. Prints the times of one run of
// each (after one warm-up) and the ratio CT_Get / CT_Export. "--smoke" uses 200 rows.
#include <curl/curl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#include "bench/support/bench_support.h"

namespace {

// libcurl may call this several times for one reply, so each piece is appended. Returning anything
// other than size * count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Each call uses a fresh curl handle, so both kinds of request pay for their own connection. A
// failed transfer returns an empty string, which main later counts as zero rows.
std::string post(const std::string& url, const std::string& body) {
  CURL* curl = curl_easy_init();
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // libcurl keeps only a pointer to the body, which therefore has to outlive curl_easy_perform.
  // The size option is read as a long, hence the cast.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
  if (curl_easy_perform(curl) != CURLE_OK) answer.clear();
  curl_easy_cleanup(curl);
  return answer;
}

double timed(const std::string& url, const std::string& body, std::string* answer) {
  auto start = std::chrono::steady_clock::now();
  *answer = post(url, body);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Writes straight into the database file while hub-server is running, so the busy timeout waits up
// to 10 seconds for a lock instead of failing at once.
int addRows(const std::string& database, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 10000);
  // The recursive query yields i = 1 to rows. With 200 rows, CPUID runs from 101 to 300 and BUSY
  // cycles through 0 to 99. ORIGINNODE has to match the target named in the CT_Get, or the added
  // rows would not be selected.
  std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO \"KDM.DEMOCPU\"(ORIGINNODE, TIMESTAMP, CPUID, BUSY, NAME) SELECT 'demo2:DM', "
      "'1250101120000000', 100 + i, i % 100, 'bench cpu ' || i FROM n;";
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int rows = smoke ? 200 : 10000;
  char work[] = "/tmp/ct_export_bench_XXXXXX";
  if (mkdtemp(work) == nullptr) return 1;
  const char password[] = "bench-password-1";
  bench::HubServer hub;
  if (!bench::startHubServer(work, password, true, &hub)) {
    fprintf(stderr, "ct_export_bench: hub-server did not start (%s)\n",
            bench::hubServerPath().c_str());
    return 1;
  }
  int rc = addRows(std::string(work) + "/hub.db", rows);
  const std::string& url = hub.url;
  std::string envelope =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  std::string credentials =
      std::string("<userid>sysadmin</userid><password>") + password + "</password>";
  std::string get =
      "<CT_Get>" + credentials + "<object>Demo_CPU</object><target>demo2:DM</target></CT_Get>";
  // Replaces the %s by position rather than through printf, so percent signs in the inner text do
  // no harm.
  auto wrap = [&](const std::string& inner) {
    std::string body = envelope;
    return body.replace(body.find("%s"), 2, inner);
  };
  std::string getBody = wrap(get);
  // The export wraps the very same CT_Get, credentials included, so both requests ask for the same
  // rows.
  std::string exportBody =
      wrap("<CT_Export>" + credentials + "<filename>bench.xml</filename><request>" + get +
           "</request></CT_Export>");
  std::string answer;
  if (rc == 0) (void)timed(url, getBody, &answer);  // warm-up: hub path, caches, page cache
  double getMs = rc == 0 ? timed(url, getBody, &answer) : 0;
  size_t getRows = 0;
  for (size_t at = 0; (at = answer.find("<ROW>", at)) != std::string::npos; ++at) ++getRows;
  if (rc == 0) (void)timed(url, exportBody, &answer);
  double exportMs = rc == 0 ? timed(url, exportBody, &answer) : 0;
  // Counts rows in the reply to the CT_Export, not in the exported file.
  size_t exportRows = 0;
  for (size_t at = 0; (at = answer.find("<ROW>", at)) != std::string::npos; ++at) ++exportRows;
  bench::stop(hub.pid);
  // Equal counts are not enough: two failed requests would both give 0, so an empty CT_Get is
  // refused too.
  if (rc != 0 || getRows == 0 || exportRows != getRows) {
    fprintf(stderr, "ct_export_bench: rows differ or none (get %zu, export %zu)\n", getRows,
            exportRows);
    return 1;
  }
  printf("ct_export_bench: %zu rows\n", getRows);
  printf("  CT_Get            %9.2f ms\n", getMs);
  printf("  CT_Export to file %9.2f ms\n", exportMs);
  // Above 1 the export is the faster one: 80 ms against 100 ms gives 0.80. The goal is only
  // printed and does not change the exit status.
  printf("  ratio CT_Get / CT_Export = %.2f (goal 0.8 or more)\n", getMs / exportMs);
  std::string cleanup = std::string("rm -rf ") + work;
  (void)!system(cleanup.c_str());  // a leftover temp folder is harmless
  return 0;
}
