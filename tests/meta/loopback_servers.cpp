// tests/meta/loopback_servers.cpp: the loopback HTTP reply server and SMTP sink of the tests.
#include "loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// Accepts connections on a loopback port and serves them one at a time on a single thread, so a
// second client waits in the listen backlog until serve() returns. The base constructor opens the
// listener, but the thread starts only from a derived constructor's body, once the members that
// serve() uses exist. In the same way each derived destructor stops the thread before those
// members go. What a client sent is stored under a mutex and handed to the test as a copy.
LoopbackServer::LoopbackServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener_, 16) == 0) {
    socklen_t size = sizeof address;
    // The kernel picks the port for a bind to port 0, so it has to be read back; port_ stays 0 if
    // bind or listen failed.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
}

LoopbackServer::~LoopbackServer() {
  stop();
  if (listener_ >= 0) close(listener_);
}

void LoopbackServer::start() {
  thread_ = std::thread(&LoopbackServer::run, this);
}

void LoopbackServer::stop() {
  stopping_ = true;
  // joinable() is false after an earlier join, so the derived and the base destructor can both
  // call stop().
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::run() {
  while (!stopping_) {
    pollfd wait = {listener_, POLLIN, 0};
    // The 50 ms timeout makes an idle thread look at stopping_ again, which bounds the wait in
    // stop().
    if (poll(&wait, 1, 50) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    timeval limit = {10, 0};  // a stuck client must not hold the test forever
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    serve(client);
    close(client);
  }
}

// Reads one byte at a time so that nothing after the line feed leaves the socket; an HTTP body is
// still there for the recv in serve(). The line keeps its "\r\n". Input that ends in mid-line
// still counts as a line.
bool LoopbackServer::readLine(int client, std::string* line) {
  line->clear();
  char c;
  while (recv(client, &c, 1, 0) == 1) {
    line->push_back(c);
    if (c == '\n') return true;
  }
  return !line->empty();
}

void LoopbackServer::writeAll(int client, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would end the
    // whole test process.
    ssize_t n = send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// ---- HTTP ----

HttpReplyServer::HttpReplyServer(int status, std::string body, bool silent)
    : status_(status), body_(std::move(body)), silent_(silent) {
  start();
}

HttpReplyServer::~HttpReplyServer() {
  stop();
}

std::string HttpReplyServer::lastBody() {
  std::lock_guard<std::mutex> hold(mutex_);
  return lastBody_;
}

std::string HttpReplyServer::lastHeaders() {
  std::lock_guard<std::mutex> hold(mutex_);
  return lastHeaders_;
}

void HttpReplyServer::serve(int client) {
  std::string line, headers;
  size_t length = 0;
  while (readLine(client, &line) && line != "\r\n") {
    headers += line;
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
      length = strtoul(line.c_str() + 15, nullptr, 10);
  }
  std::string body(length, '\0');
  size_t got = 0;
  while (got < length) {
    ssize_t n = recv(client, &body[got], length - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  {
    // Stored before the reply goes out, so a client that has its answer finds its own request
    // here.
    std::lock_guard<std::mutex> hold(mutex_);
    lastHeaders_ = headers;
    lastBody_ = body;
  }
  if (silent_) {
    char c;
    while (recv(client, &c, 1, 0) > 0) {
    }
    return;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                      " Reply\r\nContent-Type: text/xml\r\n"
                      "Content-Length: " +
                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
  writeAll(client, reply);
}

// ---- SMTP ----

SmtpSink::SmtpSink() {
  start();
}
SmtpSink::~SmtpSink() {
  stop();
}

std::vector<SmtpMessage> SmtpSink::messages() {
  std::lock_guard<std::mutex> hold(mutex_);
  return messages_;
}

void SmtpSink::serve(int client) {
  writeAll(client, "220 sink ESMTP\r\n");
  SmtpMessage message;
  std::string line;
  while (readLine(client, &line)) {
    std::string verb = line.substr(0, 4);
    for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (verb == "EHLO" || verb == "HELO") {
      writeAll(client, "250 sink\r\n");
    } else if (verb == "MAIL") {
      message = SmtpMessage();
      // "MAIL FROM:" has 10 characters. In "MAIL FROM:<a@x>\r\n" the last character before the
      // line end is at 14, so 14 - 9 = 5 characters, "<a@x>", are kept.
      message.from = line.substr(10, line.find_last_not_of("\r\n") - 9);
      writeAll(client, "250 ok\r\n");
    } else if (verb == "RCPT") {
      message.to.push_back(line.substr(8, line.find_last_not_of("\r\n") - 7));
      writeAll(client, "250 ok\r\n");
    } else if (verb == "DATA") {
      writeAll(client, "354 go\r\n");
      while (readLine(client, &line) && line != ".\r\n") message.data += line;
      {
        // The message is stored before "250 queued", so a sender that waited for that reply can
        // count on messages() holding it.
        std::lock_guard<std::mutex> hold(mutex_);
        messages_.push_back(message);
      }
      writeAll(client, "250 queued\r\n");
    } else if (verb == "QUIT") {
      writeAll(client, "221 bye\r\n");
      return;
    } else {
      writeAll(client, "250 ok\r\n");
    }
  }
}

std::string DecodeBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    // At most one byte is ready per character: "TWE=" gives 'M' after W and 'a' after E, and the
    // two bits left over are dropped.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}
