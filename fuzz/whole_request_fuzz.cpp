// fuzz/whole_request_fuzz.cpp: one whole request as the HTTP front hands it to the hub's service:
// the first line is "METHOD PATH" (the path may carry "?query"), the rest is the body. It is routed
// as every request is (SOAP entry, query-string actions, file server) against the demo hub; every
// request gets a reply, and a SOAP reply is one well-formed document.
#include <string.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "server/service_binding.h"
#include "xml/ksh_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WSQL_Hub* hub = FuzzDemoHub();
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t lineEnd = text.find('\n');
  std::string line = text.substr(0, lineEnd);
  std::string body = lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1);
  size_t blank = line.find(' ');
  std::string method = line.substr(0, blank);
  std::string target = blank == std::string::npos ? "/soap/" : line.substr(blank + 1);
  // The front gives C strings: the method, path and query end at their first NUL.
  method.resize(strlen(method.c_str()));
  target.resize(strlen(target.c_str()));
  if (method.empty()) method = "POST";
  size_t mark = target.find('?');
  std::string path = target.substr(0, mark);
  std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
  // A recorded hub starts a service of its own; the hub file target covers the recording.
  if (query.find("addhub") != std::string::npos || query.find("add%") != std::string::npos)
    return 0;

  MemoryConnection conn(method.c_str(), path, query, body);
  (void)WSQL_RouteRequest(&conn, hub);
  FUZZ_CHECK(conn.headerCalls > 0, "no reply to %s %s", method.c_str(), target.c_str());
  if (method == "POST") {
    KSH_XML reply;
    STC1_ rc = reply.parseMessage(conn.written.data(), static_cast<unsigned>(conn.written.size()));
    FUZZ_CHECK(rc == 0, "the SOAP reply is not well-formed (%s):\n%s",
               reply.lastError ? reply.lastError : "", conn.written.c_str());
  }
  return 0;
}
