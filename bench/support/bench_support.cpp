// bench/support/bench_support.cpp: the helpers the benchmarks share; see bench_support.h.
#include "bench/support/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace bench {

// Runs the outside programs a benchmark needs and turns their text into figures. Both servers,
// hub-server and nginx, are forked, pinned to the cores of serverCpus() before exec, and ended
// through stop(), which also reaps them; wrk gets the cores of clientCpus() through taskset.
// startHubServer learns the port from the line the child prints, while startNginx is told one,
// such as freePort() gives, and polls until a connection succeeds. Nothing is remembered between
// calls, so the pid a start function hands back is the caller's only hold on that server.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string programFolder() {
  char path[4096];
  // readlink does not terminate the string, so one byte is kept back for the zero written below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string folder(path);
  return folder.substr(0, folder.rfind('/'));
}

std::string hubServerPath() {
  return programFolder() + "/../bin/hub-server";
}

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A command that could not be started and one that prints nothing both give an empty string.
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string serverCpus() {
  const char* cpus = getenv("KSH_BENCH_SERVER_CPUS");
  return cpus != nullptr ? cpus : "";
}

std::string clientCpus() {
  const char* cpus = getenv("KSH_BENCH_CLIENT_CPUS");
  return cpus != nullptr ? cpus : "";
}

namespace {

// The cores of a list such as "0-3,8"; false when malformed.
bool parseCpus(const std::string& cpus, cpu_set_t* set) {
  // Cleared first, since bits are only added below. After a false return the set may hold the
  // cores read so far, so callers must not use it.
  CPU_ZERO(set);
  const char* p = cpus.c_str();
  while (*p != '\0') {
    char* end;
    // For "0-3,8" the first pass reads 0, meets the dash, reads 3 and sets cores 0 to 3; the
    // second reads 8, which is also its last core.
    long first = strtol(p, &end, 10);
    if (end == p || first < 0 || first >= CPU_SETSIZE) return false;
    long last = first;
    if (*end == '-') {
      p = end + 1;
      last = strtol(p, &end, 10);
      if (end == p || last < first || last >= CPU_SETSIZE) return false;
    }
    for (long c = first; c <= last; c++) CPU_SET(c, set);
    // A trailing comma is accepted. Other text, such as the x of "0x", leaves the next strtol
    // without digits, and the list is refused.
    if (*end == ',') end++;
    p = end;
  }
  return CPU_COUNT(set) > 0;
}

}  // namespace

// A forked child calls it before exec: the affinity mask survives exec, so the server has it from
// its first instruction.
void pinTo(const std::string& cpus) {
  cpu_set_t set;
  if (cpus.empty() || !parseCpus(cpus, &set)) return;
  (void)sched_setaffinity(0, sizeof set, &set);  // an unusable list leaves the process unpinned
}

int cpuCount(const std::string& cpus) {
  cpu_set_t set;
  // "0-3,8" gives 5. A core named twice counts once, as the set holds one bit per core.
  return !cpus.empty() && parseCpus(cpus, &set) ? CPU_COUNT(&set) : 0;
}

long raiseOpenFiles(long count) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < static_cast<rlim_t>(count)) {
    // Goes no further than the hard limit: with a soft limit of 1024, a hard one of 4096 and a
    // count of 30000 it asks for 4096.
    limit.rlim_cur = limit.rlim_max < static_cast<rlim_t>(count) ? limit.rlim_max : count;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
    (void)getrlimit(RLIMIT_NOFILE, &limit);
  }
  // Read back after the attempt, so a refused change reports the old limit and the result can be
  // below count.
  return static_cast<long>(limit.rlim_cur);
}

bool startHubServer(const std::string& work, const char* password, bool quiet, HubServer* server,
                    const std::string& chosen) {
  *server = HubServer();
  std::string program = chosen.empty() ? hubServerPath() : chosen;
  int out[2];
  if (pipe(out) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
    }
    // Set after the fork, so the benchmark's own environment stays unchanged.
    setenv("KSH_DEMO_PASSWORD", password, 1);
    pinTo(serverCpus());
    execl(program.c_str(), program.c_str(), "--demo", "--workdir", work.c_str(), "--listen",
          "127.0.0.1:0", static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the pipe then closes without a line and the parent reports failure.
    _exit(127);
  }
  // The parent must drop its write end, or fgets would never see the end of the pipe when the
  // child dies without printing.
  close(out[1]);
  // Only the first line is read; the server ignores SIGPIPE, so its later lines go nowhere.
  FILE* lines = fdopen(out[0], "r");
  char line[512];
  if (lines != nullptr && fgets(line, sizeof line, lines) != nullptr) {
    char url[400];
    if (sscanf(line, "hub-server: serving %399s", url) == 1 &&
        (sscanf(url, "http://127.0.0.1:%d/", &server->port) == 1 ||
         sscanf(url, "https://127.0.0.1:%d/", &server->port) == 1))
      server->url = url;
  }
  // fclose also closes out[0]; the bare close is for a failed fdopen.
  if (lines != nullptr) {
    fclose(lines);
  } else {
    close(out[0]);
  }
  if (server->url.empty()) {
    stop(pid);
    *server = HubServer();
    return false;
  }
  server->pid = pid;
  return true;
}

double cpuSeconds(pid_t pid) {
  // The process's CPU clock counts in nanoseconds; /proc's figures in ticks of 10 ms.
  clockid_t clock;
  timespec used;
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &used) == 0)
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold blanks or parentheses, so fields
  // are counted from the last one.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long long user = 0, system = 0;
  // Skips fields 3 to 13 and reads 14 and 15, user and system time in clock ticks. Starred
  // conversions are not counted, hence the 2.
  if (sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
             &user, &system) != 2)
    return 0;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  // 1, 2, 9 gives 2, the value at index 1; 1, 2, 4, 9 gives 3, the mean of indices 1 and 2.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

pid_t startNginx(const std::string& root, const std::string& work, int port, const char* cert,
                 const char* key) {
  std::string conf = work + "/nginx.conf";
  std::ofstream config(conf);
  int pinned = cpuCount(serverCpus());
  std::string workers = pinned != 0 ? std::to_string(pinned) : "auto";
  // "daemon off" keeps nginx a direct child, so the pid from fork is the one stop() signals and
  // waits for.
  config << "worker_processes " << workers << "; daemon off; pid " << work << "/nginx.pid;\n"
         << "error_log " << work << "/nginx.err;\n"
         << "worker_rlimit_nofile 30000; events { worker_connections 20000; }\n"
         << "http { access_log off; server { listen 127.0.0.1:" << port
         << (cert != nullptr ? " ssl" : "") << ";\n";
  // Kept-alive connections are not cut after nginx's default thousand requests, so a TLS run
  // measures requests, not the handshakes of reconnections.
  if (cert != nullptr)
    config << "ssl_certificate " << cert << "; ssl_certificate_key " << key << ";\n"
           << "ssl_protocols TLSv1.2 TLSv1.3; keepalive_requests 100000000;\n";
  config << "root " << root << "; } }\n";
  // Closed before the fork, so the text has left the stream's buffer when nginx opens the file.
  config.close();
  pid_t pid = fork();
  if (pid == 0) {
    pinTo(serverCpus());
    execl("/usr/sbin/nginx", "nginx", "-c", conf.c_str(), "-p", work.c_str(), "-e",
          (work + "/nginx.err").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until it accepts a connection (a loaded machine may take seconds), or ten seconds pass.
  for (int i = 0; i < 200 && !accepts(port); ++i) usleep(50000);
  return pid;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  // Closing frees the port for the server started next; nothing reserves it in between.
  close(fd);
  return port;
}

void stop(pid_t pid) {
  // kill reads 0 and negative numbers as process groups, so the result of a failed fork must not
  // get past here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

double wrkMilliseconds(const char* text) {
  char* end;
  // strtod leaves end at the unit: "812.00us" gives 812 / 1000 = 0.812 and "2.01s" gives 2010.
  double value = strtod(text, &end);
  if (strncmp(end, "us", 2) == 0) return value / 1000;
  if (strncmp(end, "ms", 2) == 0) return value;
  if (*end == 's') return value * 1000;
  return value;
}

WrkFigures runWrk(const char* who, int threads, int connections, int seconds,
                  const std::string& url, const std::string& options) {
  WrkFigures figures;
  std::string pin = clientCpus().empty() ? "" : "taskset -c " + clientCpus() + " ";
  // 4 threads, 64 connections and 10 seconds give "wrk --latency -t4 -c64 -d10s URL 2>&1". A shell
  // splits the line, so options and url must come quoted where they need it.
  std::string command = pin + "wrk --latency -t" + std::to_string(threads) + " -c" +
                        std::to_string(connections) + " -d" + std::to_string(seconds) + "s " +
                        (options.empty() ? "" : options + " ") + url + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return figures;
  std::string said;
  char line[512];
  while (fgets(line, sizeof line, out) != nullptr) {
    said += line;
    const char* p = line + strspn(line, " \t");
    if (strncmp(p, "Requests/sec:", 13) == 0) {
      figures.requestsPerSecond = strtod(p + 13, nullptr);
      figures.ok = true;
    } else if (strncmp(p, "50%", 3) == 0) {
      figures.p50Ms = wrkMilliseconds(p + 3 + strspn(p + 3, " \t"));
    } else if (strncmp(p, "99%", 3) == 0) {
      figures.p99Ms = wrkMilliseconds(p + 3 + strspn(p + 3, " \t"));
    } else if (strstr(p, "Non-2xx") != nullptr || strstr(p, "Socket errors") != nullptr) {
      fprintf(stderr, "%s: wrk: %s", who, p);
      figures.errors += p;
    }
  }
  // The rate line alone is not enough: a nonzero exit status takes ok back.
  if (pclose(out) != 0) figures.ok = false;
  if (!figures.ok) fprintf(stderr, "%s: wrk said:\n%s\n", who, said.c_str());
  return figures;
}

std::string soapEnvelope(const std::string& method, const char* password,
                         const std::string& inner) {
  // method, password and inner go in unescaped, so they must already be valid as XML.
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
         "soap/envelope/\"><SOAP-ENV:Body><" +
         method + "><userid>sysadmin</userid><password>" + password + "</password>" + inner + "</" +
         method + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string writePostScript(const std::string& path, const std::string& body) {
  std::string escaped;
  // The body becomes a quoted Lua string, so "1.0" in it is written as \"1.0\".
  for (char c : body) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  // The temporary stream closes at the end of the statement, so the file is complete when its path
  // is returned.
  std::ofstream(path) << "wrk.method = \"POST\"\nwrk.body = \"" << escaped
                      << "\"\nwrk.headers[\"Content-Type\"] = \"text/xml\"\n";
  return path;
}

std::string writeOneRowCtGetScript(const std::string& work, const char* password) {
  return writePostScript(
      work + "/ct_get.lua",
      soapEnvelope(
          "CT_Get", password,
          "<object>Demo_CPU</object><target>demo1:DM</target><filter>BUSY;EQ;95</filter>"));
}

}  // namespace bench
