// bench/static_file/static_file_bench.cpp: a static 4 KB file through hub-server vs nginx serving
// the same file on loopback, measured with wrk (64 connections). Prints requests per second and
// latency percentiles of both and their ratios. --smoke sends a few requests to hub-server only.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string programFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string folder(path);
  return folder.substr(0, folder.rfind('/'));
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Starts hub-server --demo in work; returns its pid and the port it announced, 0 on failure.
pid_t startHubServer(const std::string& work, int* port) {
  std::string server = programFolder() + "/../bin/hub-server";
  int out[2];
  if (pipe(out) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    setenv("KSH_DEMO_PASSWORD", "bench-password", 0);
    execl(server.c_str(), server.c_str(), "--demo", "--workdir", work.c_str(), "--listen",
          "127.0.0.1:0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[256];
  *port = 0;
  if (lines != nullptr && fgets(line, sizeof line, lines) != nullptr)
    sscanf(line, "hub-server: serving http://127.0.0.1:%d/", port);
  return *port != 0 ? pid : 0;
}

pid_t startNginx(const std::string& root, const std::string& work, int port) {
  std::string conf = work + "/nginx.conf";
  std::ofstream(conf) << "worker_processes auto; daemon off; pid " << work << "/nginx.pid;\n"
                      << "error_log " << work << "/nginx.err;\n"
                      << "events { worker_connections 1024; }\n"
                      << "http { access_log off; server { listen 127.0.0.1:" << port << ";\n"
                      << "root " << root << "; } }\n";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/nginx", "nginx", "-c", conf.c_str(), "-p", work.c_str(), "-e",
          (work + "/nginx.err").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(500000);
  return pid;
}

struct Figures {
  double requests = 0, p50 = 0, p99 = 0;
};

double toMs(const char* text) {
  double value = atof(text);
  if (strstr(text, "us")) return value / 1000;
  if (strstr(text, "ms")) return value;
  if (strstr(text, "s")) return value * 1000;
  return value;
}

Figures wrk(const std::string& url, int seconds) {
  std::string out = run("wrk -t4 -c64 -d" + std::to_string(seconds) + "s --latency " + url + " 2>&1");
  Figures f;
  const char* p = strstr(out.c_str(), "Requests/sec:");
  if (p) f.requests = atof(p + 13);
  char value[32];
  if ((p = strstr(out.c_str(), " 50% ")) && sscanf(p + 5, "%31s", value) == 1) f.p50 = toMs(value);
  if ((p = strstr(out.c_str(), " 99% ")) && sscanf(p + 5, "%31s", value) == 1) f.p99 = toMs(value);
  if (f.requests == 0) fprintf(stderr, "wrk said:\n%s\n", out.c_str());
  return f;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  char name[] = "/tmp/static-file-bench-XXXXXX";
  std::string work = mkdtemp(name);
  int port = 0;
  pid_t hub = startHubServer(work, &port);
  if (hub == 0) {
    fprintf(stderr, "static_file: hub-server did not start\n");
    return 1;
  }
  std::string file = work + "/HTML/bench4k.htm";
  std::ofstream(file) << std::string(4096, 'x');
  std::string hubUrl = "http://127.0.0.1:" + std::to_string(port) + "/soap/bench4k.htm";
  if (smoke) {
    std::string out = run("for i in 1 2 3 4 5; do curl -s -o /dev/null -w '%{http_code} %{size_download}\\n' " +
                          hubUrl + "; done");
    stop(hub);
    printf("static_file smoke: %s", out.c_str());
    return out.find("200 4096") != std::string::npos ? 0 : 1;
  }
  Figures ours = wrk(hubUrl, 10);
  stop(hub);
  int nginxPort = port + 1;
  pid_t nginx = startNginx(work + "/HTML", work, nginxPort);
  Figures theirs = wrk("http://127.0.0.1:" + std::to_string(nginxPort) + "/bench4k.htm", 10);
  stop(nginx);
  printf("static 4 KB file, wrk 4 threads 64 connections 10 s\n");
  printf("%-12s %12s %10s %10s\n", "server", "requests/s", "p50 ms", "p99 ms");
  printf("%-12s %12.0f %10.2f %10.2f\n", "hub-server", ours.requests, ours.p50, ours.p99);
  printf("%-12s %12.0f %10.2f %10.2f\n", "nginx", theirs.requests, theirs.p50, theirs.p99);
  if (theirs.requests > 0 && theirs.p99 > 0)
    printf("ratio: requests %.2f of nginx, p99 %.2f times nginx\n", ours.requests / theirs.requests,
           ours.p99 / theirs.p99);
  fflush(stdout);
  return 0;
}
