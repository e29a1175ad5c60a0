// bench/http_static/http_static.cpp: requests per second and latency of a 4 KB reply served
// through the HTTP daemon and the connection writer, under wrk on loopback; with --nginx the same
// file served by nginx for comparison. --smoke sends a few requests with libcurl and checks them.
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench/support/bench_support.h"
#include "platform/kdh1.h"
#include "server/kdh_server.h"

namespace {

const unsigned kReplySize = 4096;
// Filled once in main before the daemon starts and only read afterwards, so requests can share it
// without a lock. The nginx file is written from the same bytes.
char gReply[kReplySize];

// The body is written only when the headers went out, and the first nonzero code is handed back to
// the daemon.
KDH1_stc_t serveStatic(KDH1_request_struct* request) {
  WSQL_KDHServer conn(request);
  unsigned length = kReplySize;
  unsigned rc = conn.writeHeaders(0, KDH1_MEDIA_HTML, kReplySize, 0, nullptr);
  if (rc == 0) rc = conn.writeClient(gReply, &length);
  return rc;
}

struct Options {
  bool smoke = false;
  bool nginx = false;
  int seconds = 5;
  int connections = 64;
  int threads = 4;
};

using bench::WrkFigures;

WrkFigures runWrk(const Options& options, const std::string& url) {
  return bench::runWrk("http_static", options.threads, options.connections, options.seconds, url);
}

void print(const char* what, const WrkFigures& f) {
  printf("%-28s %10.0f req/s   p50 %7.3f ms   p99 %7.3f ms\n", what, f.requestsPerSecond, f.p50Ms,
         f.p99Ms);
}

// The content is dropped and only its size is added up. libcurl takes any return value other than
// the size it offered as a write error and aborts the transfer.
size_t count(char*, size_t size, size_t n, void* total) {
  *static_cast<size_t*>(total) += size * n;
  return size * n;
}

// A few requests on one kept-alive connection; every reply must be 200 with 4096 bytes.
int smoke(const std::string& url) {
  // One handle serves the whole loop, because libcurl keeps the connection open in the handle and
  // reuses it for the next request.
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 1;
  int good = 0;
  const int kRequests = 20;
  for (int i = 0; i < kRequests; i++) {
    // Reset for each request, so that a short reply cannot be made up for by the bytes of an
    // earlier one.
    size_t bytes = 0;
    long status = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status == 200 && bytes == kReplySize) good++;
    }
  }
  curl_easy_cleanup(curl);
  printf("smoke: %d of %d requests answered 200 with %u bytes\n", good, kRequests, kReplySize);
  return good == kRequests ? 0 : 1;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back. The
// result is 0 if either call fails.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

bool writeFile(const std::string& path, const char* data, size_t length) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, length, f) == length;
  // fclose writes out what is still buffered, so its result counts as well. It is called first in
  // the expression so that the file is closed even after a short write.
  return fclose(f) == 0 && ok;
}

// Serves the same 4 KB file with nginx on a free loopback port and measures it.
bool measureNginx(const Options& options, WrkFigures* figures) {
  char dir[] = "/tmp/ksh-bench-nginx-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  chmod(dir, 0755);  // nginx workers may run as another user
  std::string root = std::string(dir) + "/www";
  mkdir(root.c_str(), 0755);
  int port = freePort();
  // With "daemon off" nginx stays in the forked process, so the pid kept here is the master that
  // the later kill and waitpid must reach. The high keepalive_requests keeps nginx from closing
  // connections often during the run, which would add reconnects to its figures.
  std::string conf =
      "daemon off; master_process on; worker_processes auto;\n"
      "pid " +
      std::string(dir) +
      "/nginx.pid;\n"
      "error_log " +
      std::string(dir) +
      "/error.log;\n"
      "events { worker_connections 4096; }\n"
      "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;\n"
      "  server { listen 127.0.0.1:" +
      std::to_string(port) + "; root " + root + "; } }\n";
  if (!writeFile(root + "/static.htm", gReply, kReplySize) ||
      !writeFile(std::string(dir) + "/nginx.conf", conf.data(), conf.size()))
    return false;
  pid_t pid = fork();
  if (pid == 0) {
    std::string confPath = std::string(dir) + "/nginx.conf";
    std::string errorLog = std::string(dir) + "/error.log";
    // -e sends errors from before the configuration is read to the log in the temporary folder as
    // well.
    execlp("nginx", "nginx", "-e", errorLog.c_str(), "-p", dir, "-c", confPath.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when nginx could not be executed. _exit leaves out the exit handlers and stdio
    // buffers inherited from the parent, which would otherwise run or be printed twice.
    _exit(127);
  }
  if (pid < 0) return false;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/static.htm";
  bool up = false;
  // Up to 100 tries with 50 ms before each, about 5 s of waiting in all. A try passes only if all
  // its requests return the full file, so a wrong root or size also counts as not up.
  for (int i = 0; i < 100 && !up; i++) {
    usleep(50000);
    up = smoke(url) == 0;
  }
  if (up) *figures = runWrk(options, url);
  kill(pid, SIGTERM);
  // The wait reaps the child and makes sure that nginx has ended before its folder is removed.
  waitpid(pid, nullptr, 0);
  std::string cleanup = "rm -rf " + std::string(dir);
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "http_static: %s left behind\n", dir);
  // The figures are filled only when the server came up, so up is tested first.
  return up && figures->ok;
}

bool parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--smoke") {
      options->smoke = true;
    } else if (a == "--nginx") {
      options->nginx = true;
    } else if ((a == "--seconds" || a == "--connections" || a == "--threads") && i + 1 < argc) {
      // The value is consumed here by moving i on. atoi gives 0 for text that is not a number, so
      // "--seconds abc" is refused along with 0 and negative values; an option without a value
      // falls through to the last branch.
      int value = atoi(argv[++i]);
      if (value <= 0) return false;
      (a == "--seconds"       ? options->seconds
       : a == "--connections" ? options->connections
                              : options->threads) = value;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    fprintf(stderr,
            "usage: http_static [--smoke] [--nginx] [--seconds N] [--connections N] "
            "[--threads N]\n");
    return 2;
  }
  memset(gReply, 'x', sizeof gReply);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The address has to be set before the daemon is created. Port 0 asks for any free port, and
  // KDH1_ListenPort tells which one was taken.
  KDH1_SetListenAddress("127.0.0.1:0");
  int handle = 0;
  if (KDH1_New(&handle, "static", serveStatic, nullptr, 0, 0) != 0) {
    fprintf(stderr, "http_static: the daemon did not start\n");
    return 1;
  }
  // The listen call gets a thread of its own so that this one is free to send the requests.
  std::thread listener([handle] { KDH1_Listen(handle, 0); });
  std::string url = "http://127.0.0.1:" + std::to_string(KDH1_ListenPort()) + "/static/x.htm";

  // The smoke check also runs ahead of a full measurement, so wrk is not started against a daemon
  // that gives wrong replies.
  int rc = smoke(url);
  if (rc == 0 && !options.smoke) {
    if (system("command -v wrk >/dev/null 2>&1") != 0) {
      fprintf(stderr, "http_static: wrk is not installed (scripts/setup installs it)\n");
      rc = 1;
    } else {
      printf("wrk: %d threads, %d connections, %d s, 4096-byte reply\n", options.threads,
             options.connections, options.seconds);
      WrkFigures daemon = runWrk(options, url);
      print("KDH1 + WSQL_KDHServer", daemon);
      if (!daemon.ok) rc = 1;
      WrkFigures nginx;
      // A failed nginx run prints a message but leaves rc alone, because the comparison is
      // optional and the daemon's own result decides the exit code.
      if (options.nginx && measureNginx(options, &nginx)) {
        print("nginx (same file)", nginx);
        // The two ratios point in opposite directions: above 1 the daemon handles more requests,
        // but its p99 is worse.
        printf("ratio req/s %.2f   p99 %.2f\n", daemon.requestsPerSecond / nginx.requestsPerSecond,
               daemon.p99Ms / nginx.p99Ms);
      } else if (options.nginx) {
        fprintf(stderr, "http_static: nginx could not be measured\n");
      }
    }
  }
  // Deleting the daemon comes before the join, which waits until the listen call in that thread
  // has returned.
  KDH1_Delete(handle);
  listener.join();
  curl_global_cleanup();
  return rc;
}
