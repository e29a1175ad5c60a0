// bench/support/bench_support.h: what the benchmarks share: the build folders, a hub-server
// --demo of their own on loopback, wrk's figures and a monotonic clock. Not thread safe.
#ifndef KSH_BENCH_SUPPORT_BENCH_SUPPORT_H
#define KSH_BENCH_SUPPORT_BENCH_SUPPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Seconds on a monotonic clock.
double now();

// The folder of the running program (build/bench), from /proc/self/exe; "." when unknown.
std::string programFolder();
// build/bin/hub-server beside that folder.
std::string hubServerPath();

// Everything a shell command writes to its standard output.
std::string commandOutput(const std::string& command);

// A running hub-server and where it listens.
struct HubServer {
  pid_t pid = 0;
  int port = 0;
  std::string url;  // as announced: "http://127.0.0.1:PORT/soap/" (https:// serving TLS)
};

// Starts hub-server --demo in work on 127.0.0.1 port 0 with KSH_DEMO_PASSWORD set to password
// (and the rest of this process's environment, KSH_TLS_CERT and KSH_TLS_KEY among it),
// its standard error sent to /dev/null when quiet, and reads the line that announces its port.
// program: the hub-server to run, hubServerPath() when empty. False when it announced none; the
// server is stopped then.
bool startHubServer(const std::string& work, const char* password, bool quiet, HubServer* server,
                    const std::string& program = std::string());

// CPU seconds (user and system) process pid has used so far; 0 when unknown.
double cpuSeconds(pid_t pid);
// The median of values; 0 when there are none.
double median(std::vector<double> values);

// Starts nginx (daemon off, access log off) serving root on 127.0.0.1:port, with its
// configuration, pid file and error log in work; waits until it accepts connections. With cert
// and key (PEM files) it serves HTTPS only. The pid, or 0 or less when it could not be started.
pid_t startNginx(const std::string& root, const std::string& work, int port,
                 const char* cert = nullptr, const char* key = nullptr);

// A loopback port no socket uses now (the kernel's pick), for a server started next; 0 when
// none could be had. Better than a neighbour of a port just used: wrk's many connections leave
// their own ports in TIME_WAIT.
int freePort();

// Sends SIGTERM to pid and waits for it to end; a pid of 0 or less is ignored.
void stop(pid_t pid);

struct WrkFigures {
  double requestsPerSecond = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  bool ok = false;     // wrk reported a rate and exited 0
  std::string errors;  // wrk's "Socket errors" and "Non-2xx" lines, empty when it had none
};

// Cores the servers (hub-server, nginx) and wrk run on, from KSH_BENCH_SERVER_CPUS and
// KSH_BENCH_CLIENT_CPUS ("0-1", "0,2,4"); empty when unset (no pinning). A server pinned to N
// cores runs N I/O threads or workers.
std::string serverCpus();
std::string clientCpus();
// Pins the calling process to cpus (as above); ignored when empty or malformed.
void pinTo(const std::string& cpus);
// The number of cores of cpus; 0 when empty.
int cpuCount(const std::string& cpus);
// Raises this process's open-file limit to at least count (children inherit it). The limit in
// force.
long raiseOpenFiles(long count);

// A SOAP envelope of method whose body holds the sysadmin log-on with password, then inner.
std::string soapEnvelope(const std::string& method, const char* password, const std::string& inner);
// Writes a wrk script at path that POSTs body as text/xml; returns path.
std::string writePostScript(const std::string& path, const std::string& body);
// The 1-row CT_Get the request benchmarks measure (Demo_CPU of demo1:DM, BUSY 95), as a wrk
// script in work; returns its path.
std::string writeOneRowCtGetScript(const std::string& work, const char* password);

// Runs wrk --latency with options (a script, headers; may be empty) against url. Lines that tell
// of failed requests go to standard error after "who: wrk: "; all of wrk's output does when the
// run is not ok.
WrkFigures runWrk(const char* who, int threads, int connections, int seconds,
                  const std::string& url, const std::string& options = "");

// Milliseconds of a wrk latency such as "812.00us", "1.20ms" or "2.01s".
double wrkMilliseconds(const char* text);

}  // namespace bench

#endif
