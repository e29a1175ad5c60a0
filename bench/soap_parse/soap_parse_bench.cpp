// bench/soap_parse/soap_parse_bench.cpp: parsing a 2 KB CT_Get envelope into a request record,
// against raw expat over the same bytes (handlers that do nothing). Prints both rates and their
// ratio; "--smoke" runs a small load only to show that it runs.
#include <expat.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>

#include "soap/soap_parser.h"
#include "tests/support/fake_connection.h"
#include "xml/ksh_xml.h"

namespace {

// Builds the one request text both parsers are timed on, so the two figures compare like with
// like. It has a fixed head, 24 attribute lines, four filters and, if still short, padding.
std::string Envelope() {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
      "  <SOAP-ENV:Body>\n    <CT_Get>\n"
      "      <userid>sysadmin</userid>\n      <password>secret</password>\n"
      "      <object>NT_Process</object>\n      <target>Primary:WINHOST01:NT</target>\n"
      "      <history>N</history>\n      <results>parse</results>\n";
  static const char* const kAttributes[] = {"Server_Name",
                                            "Timestamp",
                                            "Process_Name",
                                            "ID_Process",
                                            "%_Processor_Time",
                                            "%_User_Time",
                                            "%_Privileged_Time",
                                            "Working_Set",
                                            "Page_Faults/Sec",
                                            "Virtual_Bytes",
                                            "Private_Bytes",
                                            "Thread_Count",
                                            "Handle_Count",
                                            "Priority_Base",
                                            "Elapsed_Time",
                                            "IO_Data_Bytes/sec",
                                            "IO_Data_Operations/sec",
                                            "IO_Other_Bytes/sec",
                                            "Pool_Paged_Bytes",
                                            "Pool_Nonpaged_Bytes",
                                            "Page_File_Bytes",
                                            "Creating_Process_ID",
                                            "User_ID",
                                            "Binary_Path"};
  for (const char* a : kAttributes)
    body += std::string("      <attribute>NT_Process.") + a + "</attribute>\n";
  // The closing tags go on before the padding, because the loop below finds the last </CT_Get> and
  // inserts ahead of it, which keeps the XML well formed. Each padding line adds 22 bytes, so a
  // padded body ends between 2048 and 2069 bytes; one already at 2048 or more is left alone.
  body +=
      "      <afilter>Process_Name;NE;_Total</afilter>\n"
      "      <afilter>%_Processor_Time;GT;5</afilter>\n"
      "      <afilter>Working_Set;GE;1048576</afilter>\n"
      "      <afilter>Timestamp;GE;1$yymmdd$000000000</afilter>\n"
      "    </CT_Get>\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
  while (body.size() < 2048) body.insert(body.rfind("    </CT_Get>"), "      <intv>60</intv>\n");
  return body;
}

// Expat still calls these three for its events, so the baseline includes the callbacks but no work
// on what they deliver.
void XMLCALL Start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL End(void*, const XML_Char*) {}
void XMLCALL Text(void*, const XML_Char*, int) {}

// Seconds per raw expat parse of body.
double RawExpat(const std::string& body, int rounds) {
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) {
    // A parser that has taken its final buffer cannot start another document without a reset, so
    // each round makes a new one. Creating and freeing it is part of the measured time.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, Start, End);
    XML_SetCharacterDataHandler(parser, Text);
    // The last argument marks the buffer as the whole document, so expat also reports an element
    // left open at the end.
    if (XML_Parse(parser, body.data(), static_cast<int>(body.size()), 1) != XML_STATUS_OK) {
      fprintf(stderr, "expat refused the envelope\n");
    }
    XML_ParserFree(parser);
  }
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / rounds;
}

// Seconds per parse of body into a request record, with a fresh document and connection.
double IntoRecord(const std::string& body, int rounds, STC1_* lastStatus) {
  // Allocated before the clock starts; the assign in each round then refills the same storage, so
  // only the copying is timed.
  std::string copy = body;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) {
    copy.assign(body);  // the parse cuts filter and attribute values in place
    FakeConnection conn;
    KSH_XML document;
    WSQL_Request_t req;
    // Clears the record every round, so the parse never starts from indeterminate fields.
    memset(&req, 0, sizeof req);
    const char* action = nullptr;
    // Taken after the assign, so the pointer and length describe this round's fresh text. The
    // length is passed by address and is therefore set again each time.
    char* text = &copy[0];
    unsigned long length = copy.size();
    *lastStatus = WSQL_ParseSoapRequest(&conn, nullptr, text, &length, &req, &action, &document);
  }
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  // A full run warms up with 5000 parses of each kind, then times five batches of 10000; a smoke
  // run uses 20 and 40.
  int rounds = smoke ? 200 : 50000;
  std::string body = Envelope();
  STC1_ status = 0;
  (void)RawExpat(body, rounds / 10);  // warm caches and the allocator
  (void)IntoRecord(body, rounds / 10, &status);
  // Best of five interleaved batches each, so that a busy moment hurts neither side alone.
  double expat = 1e9, record = 1e9;
  // Both minimums start at 1e9 seconds, so the first batch replaces them.
  for (int batch = 0; batch < 5; batch++) {
    double e = RawExpat(body, rounds / 5);
    double r = IntoRecord(body, rounds / 5, &status);
    if (e < expat) expat = e;
    if (r < record) record = r;
  }
  // Status holds the result of the latest parse. Checking it before printing keeps figures from
  // being shown for a refused envelope.
  if (status != 0) {
    fprintf(stderr, "the envelope did not parse: status %u\n", status);
    return 1;
  }
  // Megabytes here are 1024 * 1024 bytes. Dividing by seconds per parse gives the rate: 2048 bytes
  // in 10 us is about 195 MB/s.
  double mb = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  printf("envelope              %zu bytes, %d rounds\n", body.size(), rounds);
  printf("raw expat             %8.2f us/parse  %8.1f MB/s\n", expat * 1e6, mb / expat);
  printf("into request record   %8.2f us/parse  %8.1f MB/s\n", record * 1e6, mb / record);
  // Divides times, not rates: 6 us for expat against 10 us for the record gives 0.60. The goal is
  // only printed and does not change the exit code.
  printf("ratio (expat/record)  %8.2f  (goal >= 0.6)\n", expat / record);
  return 0;
}
