// bench/data_request/data_request_bench.cpp: CT_Get through hub-server, side by side with what it
// is measured against:
//   1. 10,000 rows: the SOAP request on one keep-alive connection vs a program that selects the
//      same rows from the hub's SQLite database and writes the same XML into a buffer;
//   2. 1 row under wrk (4 threads, 64 connections) vs nginx serving a 1 KB static file.
// Prints figures and ratios. --smoke runs a few requests of each form and checks the replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/support/bench_support.h"

namespace {

// The hub is started with this password and soapBody sends it for sysadmin, so both must keep
// using this one constant or every log-on fails.
const char kPassword[] = "bench-password";
// addRows stores this node in each row it inserts, and both the large SOAP request and
// directSelect ask for it, so the two sides of the comparison select the same rows.
const char kNode[] = "bench:DM";

// The inner text goes in unescaped, so the caller must pass well-formed XML; a bare < or & in a
// filter value would break the envelope.
std::string soapBody(const std::string& inner) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
         "soap/envelope/\"><SOAP-ENV:Body><CT_Get><userid>sysadmin</userid><password>" +
         std::string(kPassword) + "</password>" + inner +
         "</CT_Get></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// One keep-alive HTTP/1.1 connection to the server.
class Client {
 public:
  // A failed connect leaves _fd at -1, which post answers with an empty string and the destructor
  // skips, so the caller sees the failure as a reply without rows.
  explicit Client(int port) {
    _fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // With Nagle's algorithm off, a short last segment is not held back until an acknowledgement
    // arrives, a delay that would otherwise count as server time.
    setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(_fd);
      _fd = -1;
    }
  }
  ~Client() {
    if (_fd >= 0) close(_fd);
  }
  // The reply body of a POST of body to /soap/; empty on failure.
  std::string post(const std::string& body) {
    if (_fd < 0) return "";
    std::string request =
        "POST /soap/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    if (write(_fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      return "";
    std::string in;
    size_t headerEnd;
    // A read can stop anywhere, in the middle of the headers or well into the body, so the search
    // for the blank line is repeated after each piece.
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos)
      if (!readMore(&in)) return "";
    // Header names are case-insensitive, hence strcasestr. 15 is the length of "Content-Length:",
    // and strtoul skips the space after it. Without the header the length is 0 and the result is
    // empty.
    const char* length = strcasestr(in.c_str(), "Content-Length:");
    size_t bodyLength = length != nullptr ? strtoul(length + 15, nullptr, 10) : 0;
    // Part of the body may already have come in with the headers. With headerEnd 120 and a length
    // of 500, reading goes on until 624 bytes are held: 120, the 4 of the blank line, and 500. The
    // whole reply has to be consumed, or its rest would be taken for the start of the next one.
    while (in.size() < headerEnd + 4 + bodyLength)
      if (!readMore(&in)) return "";
    return in.substr(headerEnd + 4, bodyLength);
  }

 private:
  bool readMore(std::string* in) {
    char buffer[65536];
    ssize_t n = read(_fd, buffer, sizeof buffer);
    // 0 means that the peer closed the connection and a negative value is an error; post gives up
    // on both.
    if (n <= 0) return false;
    in->append(buffer, static_cast<size_t>(n));
    return true;
  }
  // Owned by this object and closed by its destructor, so pass a Client by reference: a copy would
  // close the same descriptor again.
  int _fd;
};

size_t countRows(const std::string& text) {
  size_t rows = 0;
  // Each search resumes 5 characters on, the length of "<ROW>", so no tag is counted twice.
  for (size_t at = text.find("<ROW>"); at != std::string::npos; at = text.find("<ROW>", at + 5))
    ++rows;
  return rows;
}

// Adds rows of the bench node to the demo hub's database (the server reads it in WAL mode).
bool addRows(const std::string& database, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
  // The running server has the same database open, so a lock may be held for a moment; SQLite then
  // retries for up to 5 s before it reports busy.
  sqlite3_busy_timeout(db, 5000);
  // One transaction spares a commit for every row and makes the load all or nothing: after a
  // failed insert COMMIT is skipped, and closing the connection rolls back what was added.
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO \"KDM.DEMOCPU\"(ORIGINNODE, TIMESTAMP, CPUID, BUSY, "
                                "NAME) VALUES(?1, '1260101120000000', ?2, ?3, ?4)",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < rows; ++i) {
    std::string name = "cpu" + std::to_string(i);
    sqlite3_bind_text(insert, 1, kNode, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, i);
    // BUSY cycles through 0 to 99, so row 250 gets 50.
    sqlite3_bind_int(insert, 3, i % 100);
    // SQLITE_TRANSIENT makes SQLite copy the name, because the string dies at the end of each pass
    // while the binding outlives the reset. kNode lives as long as the program and needs no copy.
    sqlite3_bind_text(insert, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  // Finalizing comes before the close, since sqlite3_close refuses a connection that still has
  // statements. A null statement, left by a failed prepare, is accepted.
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Quotes pass through unchanged, which is enough because the values are written only as element
// text and not inside attributes.
void appendEscaped(std::string* out, const char* text) {
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '&':
        *out += "&amp;";
        break;
      default:
        *out += *p;
    }
  }
}

// The same rows straight from SQLite, written as the same XML into a buffer. Returns the rows.
size_t directSelect(sqlite3* db, std::string* out) {
  // The statement is prepared and finalized on each call, so the baseline time includes parsing
  // the SQL as well as stepping through the rows.
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT ORIGINNODE, TIMESTAMP, CPUID, BUSY, NAME FROM \"KDM.DEMOCPU\" "
                     "WHERE ORIGINNODE = ?1",
                     -1, &select, nullptr);
  sqlite3_bind_text(select, 1, kNode, -1, SQLITE_STATIC);
  out->clear();
  *out += "<TABLE name=\"KDM.DEMOCPU\">\n<OBJECT>Demo_CPU</OBJECT>\n<DATA>\n";
  size_t rows = 0;
  char number[32];
  while (sqlite3_step(select) == SQLITE_ROW) {
    ++rows;
    *out += "<ROW>\n<Origin_Node>";
    // The text pointer is good only until the next step, so it is copied at once. SQLite returns a
    // null pointer for an SQL NULL, which appendEscaped does not accept; the rows from addRows
    // have every selected column filled.
    appendEscaped(out, reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    *out += "</Origin_Node>\n<Timestamp>";
    appendEscaped(out, reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
    *out += "</Timestamp>\n<CPU_ID dt=\"number\">";
    snprintf(number, sizeof number, "%d", sqlite3_column_int(select, 2));
    *out += number;
    *out += "</CPU_ID>\n<Busy_Percent dt=\"number\">";
    snprintf(number, sizeof number, "%d", sqlite3_column_int(select, 3));
    *out += number;
    *out += "</Busy_Percent>\n<Name>";
    appendEscaped(out, reinterpret_cast<const char*>(sqlite3_column_text(select, 4)));
    *out += "</Name>\n</ROW>\n";
  }
  *out += "</DATA>\n</TABLE>\n";
  sqlite3_finalize(select);
  return rows;
}

struct WrkFigures {
  double requests = 0, p99 = 0;
};

// The order of the tests matters because "us" and "ms" also contain "s". "850us" gives 0.85 and
// "1.20s" gives 1200; atof stops at the unit by itself.
double toMs(const char* text) {
  double value = atof(text);
  if (strstr(text, "us")) return value / 1000;
  if (strstr(text, "ms")) return value;
  if (strstr(text, "s")) return value * 1000;
  return value;
}

WrkFigures wrk(const std::string& url, const std::string& script, int seconds) {
  std::string pin = bench::clientCpus().empty() ? "" : "taskset -c " + bench::clientCpus() + " ";
  // Standard error is folded into the output so that wrk's own complaints show up in the text
  // printed below when a run yields no figures.
  std::string out =
      bench::commandOutput(pin + "wrk -t4 -c64 -d" + std::to_string(seconds) + "s --latency " +
                           (script.empty() ? "" : "-s " + script + " ") + url + " 2>&1");
  WrkFigures f;
  const char* p = strstr(out.c_str(), "Requests/sec:");
  if (p) f.requests = atof(p + 13);
  char value[32];
  // The 5 skips the " 99% " label, and %31s leaves room for the terminator in value. If the line
  // is missing p99 stays 0, and main then prints no ratio for a zero nginx p99.
  if ((p = strstr(out.c_str(), " 99% ")) && sscanf(p + 5, "%31s", value) == 1) f.p99 = toMs(value);
  if (f.requests == 0 || strstr(out.c_str(), "Non-2xx"))
    fprintf(stderr, "wrk said:\n%s\n", out.c_str());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  const int kRows = smoke ? 100 : 10000;
  const int kRounds = smoke ? 2 : 20;
  char name[] = "/tmp/data-request-bench-XXXXXX";
  std::string work = mkdtemp(name);
  bench::HubServer hub;
  if (!bench::startHubServer(work, kPassword, false, &hub)) {
    fprintf(stderr, "data_request: hub-server did not start\n");
    return 1;
  }
  // The filter has to match exactly one row of the demo data, as the check before the timed rounds
  // expects one row from this request.
  std::string one = soapBody(
      "<object>Demo_CPU</object><target>demo1:DM</target>"
      "<filter>BUSY;EQ;95</filter>");
  // The 1-row form runs on the demo data as laid out, before the large node's rows are added.
  WrkFigures ours;
  if (!smoke) {
    std::string script = bench::writePostScript(work + "/ct_get.lua", one);
    // A first run warms the log-on (its digest is remembered) and the caches.
    (void)wrk("http://127.0.0.1:" + std::to_string(hub.port) + "/soap/", script, 3);
    ours = wrk("http://127.0.0.1:" + std::to_string(hub.port) + "/soap/", script, 10);
  }
  std::string database = work + "/hub.db";
  if (!addRows(database, kRows)) {
    fprintf(stderr, "data_request: cannot add rows to %s\n", database.c_str());
    bench::stop(hub.pid);
    return 1;
  }
  std::string many =
      soapBody("<object>Demo_CPU</object><target>" + std::string(kNode) + "</target>");
  Client client(hub.port);
  std::string reply = client.post(many);  // warms the caches and the connection pool
  // Both forms are checked before anything is timed, so that an error reply, which may come back
  // quickly, is not measured as a fast one.
  if (countRows(reply) != static_cast<size_t>(kRows) || countRows(client.post(one)) != 1) {
    fprintf(stderr, "data_request: unexpected reply (%zu rows): %.300s\n", countRows(reply),
            reply.c_str());
    bench::stop(hub.pid);
    return 1;
  }
  double started = bench::now();
  for (int i = 0; i < kRounds; ++i) reply = client.post(many);
  double server = (bench::now() - started) / kRounds;

  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string direct;
  // This untimed call fills the page cache and grows the buffer, the counterpart of the warm-up
  // request sent to the server.
  size_t directRows = directSelect(db, &direct);
  started = bench::now();
  for (int i = 0; i < kRounds; ++i) directRows = directSelect(db, &direct);
  double baseline = (bench::now() - started) / kRounds;
  sqlite3_close(db);

  printf("CT_Get of %d rows (%zu bytes of reply), %d rounds on one connection\n", kRows,
         reply.size(), kRounds);
  printf("%-28s %10.2f ms\n", "hub-server CT_Get", server * 1000);
  printf("%-28s %10.2f ms (%zu rows, %zu bytes)\n", "SQLite select + XML buffer", baseline * 1000,
         directRows, direct.size());
  // Above 1 the server is the faster one; 8 ms for the baseline against 10 ms for the server gives
  // 0.80.
  printf("ratio: %.2f (baseline time / server time)\n", baseline / server);
  if (smoke) {
    bench::stop(hub.pid);
    return 0;
  }

  // The hub is stopped first so that it does not compete with nginx for the processor.
  bench::stop(hub.pid);
  std::string root = work + "/static";
  mkdir(root.c_str(), 0755);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before nginx starts.
  std::ofstream(root + "/1k.htm") << std::string(1024, 'x');
  // mkdtemp creates the folder with mode 0700, which would keep out nginx workers that run as
  // another user.
  chmod(work.c_str(), 0755);
  int nginxPort = bench::freePort();
  pid_t nginx = bench::startNginx(root, work, nginxPort);
  WrkFigures theirs = wrk("http://127.0.0.1:" + std::to_string(nginxPort) + "/1k.htm", "", 10);
  bench::stop(nginx);
  printf("1-row CT_Get vs nginx 1 KB static file, wrk 4 threads 64 connections 10 s\n");
  printf("%-12s %12s %10s\n", "server", "requests/s", "p99 ms");
  printf("%-12s %12.0f %10.2f\n", "hub-server", ours.requests, ours.p99);
  printf("%-12s %12.0f %10.2f\n", "nginx", theirs.requests, theirs.p99);
  if (theirs.requests > 0 && theirs.p99 > 0)
    printf("ratio: requests %.2f of nginx, p99 %.2f times nginx\n", ours.requests / theirs.requests,
           ours.p99 / theirs.p99);
  return 0;
}
