// tests/meta/loopback_servers.h: tiny servers on 127.0.0.1 port 0 for the client tests: an HTTP
// server that answers every request with one canned reply, and an SMTP sink that keeps what it
// received. Each runs one thread and stops when destroyed.
#ifndef KSH_TESTS_META_LOOPBACK_SERVERS_H
#define KSH_TESTS_META_LOOPBACK_SERVERS_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
 public:
  LoopbackServer();
  virtual ~LoopbackServer();
  int port() const { return port_; }
  // Stops accepting and joins the thread.
  void stop();

 protected:
  void start();
  // Serves one accepted connection; the descriptor is closed afterwards.
  virtual void serve(int client) = 0;
  static bool readLine(int client, std::string* line);
  static void writeAll(int client, const std::string& text);

 private:
  void run();
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Answers each HTTP request with status and body; with silent set it reads and never answers
// (until stopped). Keeps the last request body.
class HttpReplyServer : public LoopbackServer {
 public:
  HttpReplyServer(int status, std::string body, bool silent = false);
  ~HttpReplyServer() override;
  std::string lastBody();
  std::string lastHeaders();

 protected:
  void serve(int client) override;

 private:
  int status_;
  std::string body_;
  bool silent_;
  std::mutex mutex_;
  std::string lastBody_, lastHeaders_;
};

// An SMTP sink: accepts every sender and receiver and keeps each message's envelope and data.
struct SmtpMessage {
  std::string from;
  std::vector<std::string> to;
  std::string data;
};

class SmtpSink : public LoopbackServer {
 public:
  SmtpSink();
  ~SmtpSink() override;
  std::vector<SmtpMessage> messages();

 protected:
  void serve(int client) override;

 private:
  std::mutex mutex_;
  std::vector<SmtpMessage> messages_;
};

// Decodes base64 text, skipping line breaks.
std::string DecodeBase64(const std::string& text);

#endif
