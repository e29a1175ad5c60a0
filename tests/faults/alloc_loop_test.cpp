// tests/faults/alloc_loop_test.cpp: allocation-failure loops. Each operation runs once to count
// its allocations, then once more for every one of them with that allocation failing. Every run
// must end in a status or a fault (never a crash or an exception past its boundary); leaks show
// under LeakSanitizer at the end of the program; and a clean run afterwards still works.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "server/service_binding.h"
#include "soap/request_record.h"
#include "soap/soap_parser.h"
#include "tests/faults/alloc_failure.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(allocloop);

namespace {

const bool kQuiet = (FuzzQuietTrace(), true);  // before the first trace line configures the trace

struct Attempt {
  unsigned long counted = 0;
  bool reached = false;  // the chosen allocation happened (and failed)
  bool acceptable = false;
  std::string outcome;
};

// Runs attempt(0) to count, then attempt(i) for i = 1 .. that count. Reports every index whose
// outcome is not acceptable, and gives up after a few so that one fault does not flood the log.
template <class Run>
void FailEachAllocation(const char* what, Run attempt) {
  Attempt clean = attempt(0);
  ASSERT_TRUE(clean.acceptable) << what << ": clean run: " << clean.outcome;
  ASSERT_GT(clean.counted, 0u) << what;
  int faults = 0;
  for (unsigned long i = 1; i <= clean.counted && faults < 5; ++i) {
    Attempt a = attempt(i);
    if (!a.acceptable) {
      ++faults;
      ADD_FAILURE() << what << ": allocation " << i << " of " << clean.counted
                    << " failing: " << a.outcome;
    }
  }
  printf("%s: failed each of %lu allocations in turn\n", what, clean.counted);
  Attempt after = attempt(0);
  EXPECT_TRUE(after.acceptable) << what << ": clean run after the loop: " << after.outcome;
}

std::string envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="
         "\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string getCpu() {
  return envelope(std::string("<CT_Get><userid>sysadmin</userid><password>") + FuzzDemoPassword() +
                  "</password><object>Demo_CPU</object><target>demo1:DM</target>"
                  "<filter>BUSY;GT;-1</filter></CT_Get>");
}

TEST(AllocationFailure, SoapParseEndsInAStatusOrFault) {
  const std::string body = getCpu();
  FailEachAllocation("SOAP parse", [&](unsigned long failAt) {
    Attempt a;
    std::vector<char> text(body.begin(), body.end());
    text.push_back('\0');
    auto conn = std::make_unique<MemoryConnection>("POST", "/soap", "", "");
    auto document = std::make_unique<KSH_XML>();
    WSQL_Request_t req;
    memset(&req, 0, sizeof req);
    const char* action = nullptr;
    char* start = text.data();
    unsigned long length = body.size();
    STC1_ rc = 0;
    bool escaped = false;
    AllocFailureArm(failAt);
    try {
      rc =
          WSQL_ParseSoapRequest(conn.get(), nullptr, start, &length, &req, &action, document.get());
      (void)conn->WriteSoapResponse();
    } catch (...) {
      escaped = true;
    }
    a.counted = AllocFailureDisarm(&a.reached);
    a.acceptable = !escaped && (rc == 0 || rc == 1 || rc == 8) &&
                   (rc != 0 || !a.reached || conn->faultFlags != 0 || req.table != nullptr);
    a.outcome = escaped ? "an exception left the parser" : "status " + std::to_string(rc);
    if (failAt == 0 && (rc != 0 || req.table == nullptr)) a.acceptable = false;
    return a;
  });
}

TEST(AllocationFailure, XmlParseEndsInAStatus) {
  const std::string text = getCpu() + std::string(3, ' ');
  FailEachAllocation("XML parse", [&](unsigned long failAt) {
    Attempt a;
    auto document = std::make_unique<KSH_XML>();
    STC1_ rc = 0;
    bool escaped = false;
    AllocFailureArm(failAt);
    try {
      rc = document->parseMessage(text.data(), static_cast<unsigned>(text.size()));
      char* out = nullptr;
      unsigned length = 0;
      if (rc == 0) (void)document->extractMessage(document->root, &out, &length);
    } catch (...) {
      escaped = true;
    }
    a.counted = AllocFailureDisarm(&a.reached);
    a.acceptable = !escaped && (rc == 0 || rc == 6 || rc == 7) && (failAt != 0 || rc == 0);
    a.outcome = escaped ? "an exception left parseMessage" : "status " + std::to_string(rc);
    return a;
  });
}

TEST(AllocationFailure, GetThroughAConnectionEndsInAReplyOrAFault) {
  WSQL_Hub* hub = FuzzDemoHub();
  const std::string body = getCpu();
  {
    // The first request fills the caches (catalog, translations, statements); the loop then
    // fails the allocations every later request makes.
    MemoryConnection warm("POST", "/soap", "", body);
    (void)WSQL_RouteRequest(&warm, hub);
    ASSERT_NE(std::string::npos, warm.written.find("<ROW>")) << warm.written;
  }
  FailEachAllocation("CT_Get", [&](unsigned long failAt) {
    Attempt a;
    auto conn = std::make_unique<MemoryConnection>("POST", "/soap", "", body);
    STC1_ rc = 0;
    bool escaped = false;
    AllocFailureArm(failAt);
    try {
      // The guard the daemon's callback puts around every request: a fault inside it becomes
      // status 8 and a 500 reply.
      rc = PFM1_Guard(&RAS1__unit, __LINE__, "request", KSH_FAULT,
                      [&] { return WSQL_RouteRequest(conn.get(), hub); });
    } catch (...) {
      escaped = true;
    }
    a.counted = AllocFailureDisarm(&a.reached);
    bool replied = conn->headerCalls > 0;
    a.acceptable = !escaped && (replied || rc == KSH_FAULT);
    if (failAt == 0)
      a.acceptable = a.acceptable && conn->written.find("<ROW>") != std::string::npos;
    a.outcome = escaped
                    ? "an exception left the guard"
                    : "status " + std::to_string(rc) + (replied ? ", replied: " : ", no reply: ") +
                          conn->written.substr(0, 400);
    return a;
  });
}

}  // namespace
