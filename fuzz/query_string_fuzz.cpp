// fuzz/query_string_fuzz.cpp: any bytes as the query string of a GET request: split into pairs and
// decoded, then dispatched through the action table against the demo hub. Every pair is a
// terminated text, and every request that reaches the dispatcher gets a reply.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "request/logon_throttle.h"
#include "server/query_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WSQL_Hub* hub = FuzzDemoHub();
  // Inputs fail log-ons by the thousand; slowed down, the run would measure only the waits.
  WSQL_LogonForgetFailures();
  std::string query(reinterpret_cast<const char*>(data), size);
  query.resize(strlen(query.c_str()));  // the daemon hands the query over as a C string

  std::vector<char> copy(query.begin(), query.end());
  copy.push_back('\0');
  WSQL_QueryPair pairs[WSQL_MAX_QUERY_PAIRS];
  int count = WSQL_ParseQueryString(copy.data(), pairs, WSQL_MAX_QUERY_PAIRS);
  FUZZ_CHECK(count >= 0 && count <= WSQL_MAX_QUERY_PAIRS, "%d pairs", count);
  for (int i = 0; i < count; i++) {
    FUZZ_CHECK(pairs[i].name != nullptr && pairs[i].value != nullptr, "pair %d without texts", i);
    FUZZ_CHECK(pairs[i].name >= copy.data() && pairs[i].name < copy.data() + copy.size(),
               "pair %d points outside the query", i);
    (void)strlen(pairs[i].name);
    (void)strlen(pairs[i].value);
  }
  std::vector<char> unescaped(query.begin(), query.end());
  unescaped.push_back('\0');
  (void)WSQL_UnescapeURL(unescaped.data());
  FUZZ_CHECK(strlen(unescaped.data()) <= query.size(), "decoding grew the text");

  MemoryConnection conn("GET", "/soap/", query, "");
  conn.parseQueryString();
  const char* action = conn.getQueryValue("action");
  // A recorded hub starts a service of its own; the hub file target covers the recording.
  if (action != nullptr && strcmp(action, "addhub") == 0) return 0;
  (void)WSQL_ParseRequest(&conn, hub);
  FUZZ_CHECK(conn.headerCalls > 0, "no reply to ?%s", query.c_str());
  return 0;
}
