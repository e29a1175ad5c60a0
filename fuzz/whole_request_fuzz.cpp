// fuzz/whole_request_fuzz.cpp: whole requests through the HTTP front, the connection held in
// memory. The bytes reach the front's strict request parser as they come off a socket, each
// complete request is served by the daemon (the demo hub's service answers "/soap/..."), and the
// status line and headers are written as the front sends them; a kept-alive connection goes on
// with the next request in the bytes. An input is either raw HTTP (a first line that ends in
// " HTTP/1.x"), or "METHOD TARGET" on the first line and the body after it, which is framed here
// with Host and Content-Length so that mutations of a body reach the service instead of breaking
// the framing. Every request gets one well-formed reply, the hub's service always answers itself,
// and what it answers a POST with is one well-formed document.
#include <string.h>

#include <string>

#include <boost/asio/buffer.hpp>

#include "fuzz/fuzz_support.h"
#include "platform/http/front.h"
#include "platform/http/request_parser.h"
#include "request/logon_throttle.h"
#include "request/hub.h"
#include "server/service_binding.h"
#include "xml/ksh_xml.h"

namespace {

// Small limits, so that inputs of a few kilobytes reach the refusals too.
const unsigned kMaxHeader = 4096;
const unsigned long long kMaxBody = 16384;
// What one read of the connection takes from the socket at most; the bytes arrive in these.
const size_t kArrival = 1024;
const int kMaxRequestsPerInput = 8;

struct Served {
  bool byHub = false;      // the hub's service callback ran
  bool skipped = false;    // ... and was not called on, see hubService
  bool responded = false;  // ... and answered itself, before the daemon's fallback page
};
Served gServed;

KDH1_stc_t hubService(KDH1_request_struct* request) {
  gServed.byHub = true;
  // Recording a hub starts a service of its own for every input; the hub file target covers
  // the recording.
  const char* query = request->exchange->query;
  if (strstr(query, "addhub") != nullptr || strstr(query, "add%") != nullptr) {
    gServed.skipped = true;
    kdh1::Page(request->exchange, 200, "Skipped", "", nullptr);
    return 0;
  }
  KDH1_stc_t rc = default_service(request);
  gServed.responded = request->exchange->responded;
  return rc;
}

void startService(WSQL_Hub* hub) {
  static bool started = [hub] {
    // The daemon needs its listener running before it takes a service; it stays idle.
    setenv("KSH_LISTEN", "127.0.0.1:0", 1);
    setenv("KSH_HTTP_THREADS", "1", 1);
    KDH1_stc_t rc = KDH1_New(&hub->_serviceHandle, "soap", hubService, hub, 0, 0);
    FUZZ_CHECK(rc == 0, "no service: %#x", rc);
    return true;
  }();
  (void)started;
}

// The input as bytes on the wire.
std::string wireBytes(const std::string& text) {
  size_t lineEnd = text.find('\n');
  std::string line = text.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() >= 9 && line.compare(line.size() - 9, 7, " HTTP/1") == 0) return text;
  std::string body = lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1);
  if (line.find(' ') == std::string::npos) line = "POST " + (line.empty() ? "/soap/" : line);
  std::string head = line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!body.empty() || line.compare(0, 5, "POST ") == 0)
    head += "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

bool tokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The head the front sends: a status line, "Name: value" lines without stray line breaks, a
// blank line, and the body's length when a body goes with it.
void checkHead(const KDH1_Bytes& head, const KDH1_exchange& ex) {
  std::string text(head.data, head.used);
  FUZZ_CHECK(text.compare(0, 9, "HTTP/1.1 ") == 0 && text.size() > 16, "status line:\n%s",
             text.c_str());
  FUZZ_CHECK(ex.httpStatus >= 100 && ex.httpStatus <= 599, "status %u", ex.httpStatus);
  FUZZ_CHECK(text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0,
             "head does not end in a blank line:\n%s", text.c_str());
  size_t at = text.find("\r\n") + 2;
  while (at < text.size() - 2) {
    size_t end = text.find("\r\n", at);
    std::string field = text.substr(at, end - at);
    size_t colon = field.find(": ");
    FUZZ_CHECK(colon != std::string::npos && colon > 0, "header line \"%s\"", field.c_str());
    for (size_t i = 0; i < colon; i++)
      FUZZ_CHECK(tokenChar(field[i]), "header name \"%s\"", field.c_str());
    FUZZ_CHECK(field.find_first_of("\r\n") == std::string::npos, "line break in \"%s\"",
               field.c_str());
    at = end + 2;
  }
  if (kdh1::SendsBody(&ex)) {
    std::string length = "\r\nContent-Length: " + std::to_string(ex.reply.used) + "\r\n";
    FUZZ_CHECK(text.find(length) != std::string::npos, "%zu body bytes, head:\n%s", ex.reply.used,
               text.c_str());
  }
}

void checkReply(KDH1_exchange& ex, bool keepAlive) {
  KDH1_Bytes head;
  FUZZ_CHECK(kdh1::WriteHead(&ex, keepAlive, "Thu, 31 Dec 2026 12:00:00 GMT", &head), "no head");
  checkHead(head, ex);
  if (!gServed.byHub || gServed.skipped) return;
  FUZZ_CHECK(gServed.responded, "the hub sent no reply to %s %s", ex.method, ex.uri);
  std::string body(ex.reply.data != nullptr ? ex.reply.data : "", ex.reply.used);
  if (strcmp(ex.method, "POST") != 0) return;
  KSH_XML reply;
  STC1_ rc = reply.parseMessage(body.data(), static_cast<unsigned>(body.size()));
  FUZZ_CHECK(rc == 0, "the SOAP reply is not well-formed (%s):\n%s",
             reply.lastError ? reply.lastError : "", body.c_str());
}

// A refused request gets the front's page and the connection closes after it.
void refuse(KDH1_exchange* ex, unsigned status) {
  kdh1::Page(ex, status, "Refused", "The request is refused.", nullptr);
  ex->settle();
  checkReply(*ex, false);
}

// The connection's read loop over the bytes: parse what has arrived, take more when the parser
// wants it, answer a refusal and close, answer a request and go on while it is kept alive. The
// end of the bytes is the client closing: a request not complete by then gets no reply.
void serveConnection(const std::string& wire) {
  KDH1_exchange ex;
  std::string input;
  size_t arrived = 0;
  // One read: false at the end of the bytes.
  auto read = [&] {
    if (arrived == wire.size()) return false;
    size_t take = wire.size() - arrived < kArrival ? wire.size() - arrived : kArrival;
    input.append(wire, arrived, take);
    arrived += take;
    return true;
  };
  for (int n = 0; n < kMaxRequestsPerInput; n++) {
    ex.reset();
    gServed = Served();
    kdh1::RequestParser parser(&ex, kMaxHeader, kMaxBody);
    bool headerSeen = false;
    size_t headerBytes = 0;
    for (;;) {
      if (input.empty() && !read()) return;
      boost::beast::error_code ec;
      size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
      if (ec && ec != boost::beast::http::error::need_more) {
        kdh1::Refusal why =
            parser.refusalOf(ec, boost::beast::string_view(input.data(), input.size()));
        FUZZ_CHECK(why != kdh1::Refusal::kNone, "refused (%s) without a reason",
                   ec.message().c_str());
        refuse(&ex, why == kdh1::Refusal::kMalformed      ? 400
                    : why == kdh1::Refusal::kBodyTooLarge ? 413
                    : why == kdh1::Refusal::kUriTooLong   ? 414
                                                          : 431);
        return;
      }
      input.erase(0, used);
      if (!headerSeen) {
        headerBytes += used;
        if (parser.is_header_done()) {
          headerSeen = true;
          if (!parser.headerWithin(headerBytes)) {
            refuse(&ex, parser.oversizedHeader() == kdh1::Refusal::kUriTooLong ? 414 : 431);
            return;
          }
        }
      }
      if (parser.is_done()) break;
      if ((ec || used == 0) && !read()) return;
    }
    ex.settle();
    snprintf(ex.client, sizeof ex.client, "127.0.0.1");
    // Inputs fail log-ons by the thousand; slowed down, the run would measure only the waits.
    WSQL_LogonForgetFailures();
    kdh1::Serve(&ex);
    bool keepAlive = parser.keep_alive() && (ex.options & KDH1_ACTIVITY_PERSIST) != 0;
    checkReply(ex, keepAlive);
    if (!keepAlive) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WSQL_Hub* hub = FuzzDemoHub();
  startService(hub);
  serveConnection(wireBytes(std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
