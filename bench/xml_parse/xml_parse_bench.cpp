// bench/xml_parse/xml_parse_bench.cpp: messages per second of KSH_XML::parseMessage against raw
// expat (create, parse with no-op counting handlers, free) on a 2 KB SOAP envelope, MB/s on a
// 10 MB document of 50,000 rows of 8 columns, and the ratios. "--smoke" runs tiny counts.
#include <expat.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>

#include "xml/ksh_xml.h"

namespace {

// A CT_Get request as clients send it: pretty-printed, namespaced, about 2 KB.
std::string soapEnvelope() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
      "    SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
      "  <SOAP-ENV:Body>\n"
      "    <CT_Get persist=\"yes\">\n"
      "      <userid>sysadmin</userid>\n"
      "      <password>secret</password>\n"
      "      <object>ManagedSystem</object>\n"
      "      <target>*ALL</target>\n"
      "      <results>parse</results>\n"
      "      <history>N</history>\n";
  static const char* const kColumns[] = {"Timestamp", "Name",    "Managed_System_Type", "Status",
                                         "Product",   "Version", "Host_Address",        "Reason"};
  for (const char* column : kColumns)
    text += std::string("      <attribute>ManagedSystem.") + column + "</attribute>\n";
  int filter = 0;
  // Filters pad the text until it reaches 1928 bytes. The last one adds about 58 and the closing
  // tags 54, so the 120 bytes kept back hold the envelope just under 2048.
  while (text.size() < 2048 - 120) {
    // The &amp; gives the parser an entity to resolve in each filter, and the running number makes
    // the texts differ.
    text += "      <afilter>Status;EQ;*ONLINE &amp; Reason " + std::to_string(filter++) +
            "</afilter>\n";
  }
  text += "    </CT_Get>\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
  return text;
}

// A reply of rows: DATA holding ROW elements of eight columns each.
std::string rowDocument(int rows) {
  static const char* const kNames[] = {"NODE", "NAME", "STAT", "TIME",
                                       "PROD", "VERS", "ADDR", "TYPE"};
  std::string text = "<DATA>\n";
  // A row is exactly 212 bytes: 5 for its start tag, 8 columns of 6 + 12 + 7, and 7 for the end
  // tag with its newline. The 16 cover the DATA lines, so the string does not grow while it is
  // filled.
  text.reserve(static_cast<size_t>(rows) * 212 + 16);
  char value[64];
  for (int row = 0; row < rows; row++) {
    text += "<ROW>";
    for (int column = 0; column < 8; column++) {
      // Row 12, column 3 gives "HOST000012:3". The padding to six digits keeps each value at 12
      // characters below a million rows, which the reserved size counts on.
      snprintf(value, sizeof value, "HOST%06d:%d", row, column);
      text += '<';
      text += kNames[column];
      text += '>';
      text += value;
      text += "</";
      text += kNames[column];
      text += '>';
    }
    text += "</ROW>\n";
  }
  text += "</DATA>\n";
  return text;
}

// Filled by the expat handlers through the user data pointer; the totals are not printed.
struct Counts {
  unsigned long elements;
  unsigned long characters;
};

void XMLCALL countStart(void* data, const XML_Char*, const XML_Char**) {
  static_cast<Counts*>(data)->elements++;
}
// Empty but still registered, so expat makes the call for each end tag and its cost is in the
// figure.
void XMLCALL countEnd(void*, const XML_Char*) {}
// Expat may deliver one text in several pieces, so the lengths are summed.
void XMLCALL countCharacters(void* data, const XML_Char*, int length) {
  static_cast<Counts*>(data)->characters += static_cast<unsigned long>(length);
}

// Creates and frees its parser on each call, to match parseDocument, where a KSH_XML is built and
// destroyed each time.
bool parseRaw(const std::string& text, Counts* counts) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  XML_SetUserData(parser, counts);
  XML_SetElementHandler(parser, countStart, countEnd);
  XML_SetCharacterDataHandler(parser, countCharacters);
  // The final 1 marks the last piece of input, so an element left open is an error and not a wait
  // for more.
  bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

bool parseDocument(const std::string& text, size_t* nodeCount) {
  KSH_XML document;
  bool ok = document.parseMessage(text.data(), static_cast<unsigned>(text.size())) == 0;
  *nodeCount += document.nodes.count;
  return ok;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for count parses of text, raw or through KSH_XML; negative when a parse failed.
double timeParses(const std::string& text, int count, bool raw) {
  Counts counts = {0, 0};
  size_t nodeCount = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; i++) {
    bool ok = raw ? parseRaw(text, &counts) : parseDocument(text, &nodeCount);
    if (!ok) return -1;
  }
  return secondsSince(start);
}

// Best of rounds, to keep a stray scheduling hiccup out of the figure.
double bestOf(int rounds, const std::string& text, int count, bool raw) {
  // -1 stands for no round yet. Rounds of 2.1, 1.9 and 2.4 seconds give 1.9.
  double best = -1;
  for (int r = 0; r < rounds; r++) {
    double seconds = timeParses(text, count, raw);
    if (seconds < 0) return -1;
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int messages = smoke ? 200 : 100000;
  int rows = smoke ? 500 : 50000;
  // A full row document is some 5,000 times the size of an envelope, so five parses of it are
  // already about 50 MB of text, against some 200 MB for the 100,000 envelopes.
  int documentRuns = smoke ? 1 : 5;
  int rounds = smoke ? 1 : 3;

  std::string envelope = soapEnvelope();
  std::string document = rowDocument(rows);

  // Warm up caches and the allocator before the first timed round.
  (void)timeParses(envelope, messages / 10 + 1, true);
  (void)timeParses(envelope, messages / 10 + 1, false);

  double rawEnvelope = bestOf(rounds, envelope, messages, true);
  double kshEnvelope = bestOf(rounds, envelope, messages, false);
  double rawDocument = bestOf(rounds, document, documentRuns, true);
  double kshDocument = bestOf(rounds, document, documentRuns, false);
  // Tested before the divisions below, which would turn a -1 into a negative rate.
  if (rawEnvelope < 0 || kshEnvelope < 0 || rawDocument < 0 || kshDocument < 0) {
    fprintf(stderr, "xml_parse: a benchmark document failed to parse\n");
    return 1;
  }

  // One timed round parses the document documentRuns times, so the size is multiplied: five runs
  // of 10.1 MB are about 50.5 MB.
  double megabytes = static_cast<double>(document.size()) * documentRuns / (1024.0 * 1024.0);
  printf("raw expat: XML_ParserCreate, XML_Parse (counting handlers), XML_ParserFree per parse\n");
  printf("KSH_XML: a document constructed, parseMessage, the document deleted per parse\n");
  printf("SOAP envelope: %zu bytes, %d messages\n", envelope.size(), messages);
  printf("  raw expat   %12.0f messages/s\n", messages / rawEnvelope);
  printf("  KSH_XML     %12.0f messages/s\n", messages / kshEnvelope);
  // Both sides did the same work, so the ratio of rates is the inverse ratio of times: 2 seconds
  // raw and 4 through KSH_XML give 0.50, half the speed.
  printf("  ratio       %12.2f (KSH_XML / raw expat)\n", rawEnvelope / kshEnvelope);
  printf("Row document: %.1f MB, %d rows x 8 columns, %d runs\n",
         static_cast<double>(document.size()) / (1024.0 * 1024.0), rows, documentRuns);
  printf("  raw expat   %12.1f MB/s\n", megabytes / rawDocument);
  printf("  KSH_XML     %12.1f MB/s\n", megabytes / kshDocument);
  printf("  ratio       %12.2f (KSH_XML / raw expat)\n", rawDocument / kshDocument);
  return 0;
}
