// bench/access_gate/access_gate_bench.cpp: what the access gate adds to each request: the effect
// of a CT_Get record (by table, by object name on the demo catalog, with client SQL) and the access
// check against a hub with a Query and an Update list, in nanoseconds per request, best of three
// runs. Prints figures; "--smoke" runs a small load.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "catalog/attr_parser.h"
#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "request/access_gate.h"
#include "request/hub.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LinkedList* userList(std::initializer_list<const char*> users) {
  LinkedList* list = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  for (const char* user : users) (void)list->AppendEntry(WSQL_Strdup(user, 0));
  return list;
}

// Nanoseconds per gate pass of req as user, best of three runs of n.
double gateNs(WSQL_Hub* hub, const WSQL_Request_t& req, const char* user, long n) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    unsigned refused = 0;
    double start = now();
    for (long i = 0; i < n; ++i)
      refused += WSQL_CheckAccess(nullptr, hub, user, WSQL_RecordEffect(&req, "start"));
    double elapsed = now() - start;
    if (refused != 0) fprintf(stderr, "access_gate: refused %u times\n", refused);
    best = std::min(best, elapsed * 1e9 / static_cast<double>(n));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  long n = smoke ? 1000 : 2000000;
  WSQL_Hub hub("HUB_BENCH", "soap", "bench", nullptr);
  hub._queryUsers = userList({"viewer", "operator", "auditor"});
  hub._updateUsers = userList({"sysadmin", "admin2"});
  WSQL_Request_t plain;
  memset(&plain, 0, sizeof plain);
  plain.methods = WSQL_CT_GET | 0x8;
  // The form data_request_bench sends: an object name, which the gate looks up among the command
  // tables of the catalog the server would have.
  WSQL_AttrParser parser;
  bool catalogued = parser.parseDir(KSH_SOURCE_DIR "/demo/attr") == 0;
  WSQL_Request_t byObject = plain;
  byObject.table = "Demo_CPU";
  byObject.elements |= WSQL_EL_OBJECT;
  WSQL_Request_t withSql = plain;
  withSql.sql = "SELECT ORIGINNODE, CPUID, BUSY FROM KDM.DEMOCPU WHERE ORIGINNODE = 'demo1:DM'";
  printf("access gate per request, best of 3 x %ld\n", n);
  printf("%-34s %8.1f ns\n", "CT_Get, user on the Update list", gateNs(&hub, plain, "sysadmin", n));
  printf("%-34s %8.1f ns\n", "CT_Get, user on the Query list", gateNs(&hub, plain, "auditor", n));
  printf("%-34s %8.1f ns%s\n", "CT_Get by object name, Query user",
         gateNs(&hub, byObject, "auditor", n),
         catalogued ? "" : " (demo attribute files not found: empty catalog)");
  printf("%-34s %8.1f ns\n", "CT_Get with a select, Query user",
         gateNs(&hub, withSql, "auditor", n));
  return 0;
}
