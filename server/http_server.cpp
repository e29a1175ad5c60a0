// server/http_server.cpp: the abstract connection: response buffer, XML escaping, the first
// recorded fault, and the SOAP and HTML replies. One connection per request; no locks.
#include "server/http_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "foundation/kshutil.h"
#include "foundation/linked_list.h"
#include "foundation/markup.h"
#include "foundation/xml_chars.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kshhttp);

namespace {

const size_t kDefaultBufferSize = 10240;
// The request dump traces under its own bit and under detail, so a detail trace shows it.
const unsigned kDumpLevel = 0x04 | RAS1_DETAIL;

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char kEnvelopeStart[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"> <SOAP-ENV:Body>";
const char kSuccessStart[] =
    "<SOAP-CHK:Success xmlns:SOAP-CHK = \"http://soapcheck.example.test/\" "
    "xmlns=\"urn:lumbra-soap:attributes\">";
const char kSuccessEnd[] = "</SOAP-CHK:Success></SOAP-ENV:Body></SOAP-ENV:Envelope>";
const char kFaultEnd[] = "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
const char kErrorPage[] =
    "<HTML><HEAD><TITLE>Request Failed</TITLE></HEAD><BODY><H2>Request Failed:</H2><TABLE><TR>"
    "<TH>Error Code</TH><TH>Status</TH><TH>Message</TH></TR><TD>%d</TD><TD>%d</TD><TD>%s</TD>"
    "</TABLE></BODY></HTML>";

}  // namespace

// ---- WSQL_ResponseBuffer ----

namespace {

// One array of the default size is kept per thread for the next request's buffer: a 10 KB
// allocation per request costs more than most of the replies written into it (the allocator
// also sweeps its small free lists for every request of that size). An array that grew is
// freed, so that a thread never sits on a large one.
struct SpareArray {
  char* data = nullptr;
  ~SpareArray() { free(data); }
};
thread_local SpareArray tSpare;

char* takeArray(size_t size) {
  if (size == kDefaultBufferSize && tSpare.data != nullptr) {
    char* data = tSpare.data;
    tSpare.data = nullptr;
    return data;
  }
  return static_cast<char*>(malloc(size != 0 ? size : 1));
}

}  // namespace

// Never zero-filled: the text ends at its terminator, and clearing a 10 KB array per request
// is work nobody reads.
WSQL_ResponseBuffer::WSQL_ResponseBuffer(size_t size)
    : data(takeArray(size)),
      used(0),
      capacity(data != nullptr && size != 0 ? size - 1 : 0),
      pendingLength(false) {
  if (data != nullptr) data[0] = '\0';
}

WSQL_ResponseBuffer::~WSQL_ResponseBuffer() {
  if (data != nullptr && capacity == kDefaultBufferSize - 1 && tSpare.data == nullptr) {
    tSpare.data = data;
    return;
  }
  free(data);
}

void WSQL_ResponseBuffer::settle() {
  if (!pendingLength) return;
  used += strlen(data + used);
  pendingLength = false;
}

int WSQL_ResponseBuffer::grow(size_t size) {
  if (size <= used) return 1;
  // realloc moves large arrays by remapping them rather than copying a growing reply again.
  char* larger = static_cast<char*>(realloc(data, size));
  if (larger == nullptr) return 1;
  larger[used] = '\0';
  data = larger;
  capacity = size - 1;
  return 0;
}

int WSQL_ResponseBuffer::appendSlowly(const char* text, size_t length) {
  settle();
  if (used + length > capacity && grow(2 * capacity + 2 * length) != 0) return 1;
  memcpy(data + used, text, length);
  used += length;
  data[used] = '\0';
  return 0;
}

void WSQL_ResponseBuffer::clear() {
  used = 0;
  pendingLength = false;
  if (data != nullptr) data[0] = '\0';
}

// ---- WSQL_HttpServer ----

WSQL_HttpServer::WSQL_HttpServer()
    : buffer(nullptr),
      pairs(),
      xmlHeaders(nullptr),
      pairCount(0),
      faultFlags(0),
      faultString(nullptr),
      faultDetail(nullptr),
      faultCode(0),
      methodLabel(nullptr),
      _queryText(nullptr) {}

const char* WSQL_HttpServer::getRequestHost() {
  return "";
}
const char* WSQL_HttpServer::getRequestScheme() {
  return "http";
}

WSQL_HttpServer::~WSQL_HttpServer() {
  delete buffer;
  if (xmlHeaders != nullptr) {
    LinkedListIter lines(xmlHeaders);
    for (void* line = lines.Next(); line != nullptr; line = lines.Next()) free(line);
  }
  delete xmlHeaders;
  free(faultString);
  free(faultDetail);
  free(_queryText);
}

void WSQL_HttpServer::setBuffer(unsigned long size) {
  delete buffer;
  buffer = new (std::nothrow) WSQL_ResponseBuffer(size != 0 ? size : kDefaultBufferSize);
  if (buffer != nullptr && buffer->data == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "Unable to allocate a response buffer of %lu bytes", size);
    delete buffer;
    buffer = nullptr;
  }
}

int WSQL_HttpServer::append(const char* text) {
  if (buffer == nullptr) return 1;
  return buffer->append(text, strlen(text));
}

int WSQL_HttpServer::appendUTF8(const char* text) {
  return append(text);
}

int WSQL_HttpServer::appendText(const char* text) {
  if (buffer == nullptr) return 1;
  WSQL_ResponseBuffer* b = buffer;
  b->settle();
  char* out = b->data + b->used;
  for (const char* p = text; *p != '\0'; p++) {
    size_t written = out - b->data;
    if (b->capacity - written < KSH_MARKUP_LONGEST_ESCAPE) {
      *out = '\0';
      b->used = written;
      // Doubling alone cannot make room in a buffer smaller than one escape.
      size_t next = 2 * b->capacity;
      if (next < written + KSH_MARKUP_LONGEST_ESCAPE + 1)
        next = written + KSH_MARKUP_LONGEST_ESCAPE + 64;
      if (b->grow(next) != 0) return 1;
      out = b->data + b->used;
    }
    size_t length;
    const char* escape = KSH_MarkupEscapeOf(*p, KSH_MARKUP_XML, &length);
    if (escape == nullptr) {
      *out++ = *p;
    } else {
      memcpy(out, escape, length);
      out += length;
    }
  }
  *out = '\0';
  b->used = out - b->data;
  return 0;
}

int WSQL_HttpServer::appendTextUTF8(const char* text) {
  return appendText(text);
}

int WSQL_HttpServer::appendEchoedText(const char* text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + strlen(text);
  // A replaced byte grows to three: the cleaned text never needs more than that.
  char* clean = static_cast<char*>(malloc(3 * static_cast<size_t>(end - p) + 1));
  if (clean == nullptr) return 1;
  char* out = clean;
  while (p < end) {
    size_t n = KSH_XmlCharLength(p, end);
    if (n == 0) {
      memcpy(out, kReplacement, 3);
      out += 3;
      n = 1;
    } else {
      memcpy(out, p, n);
      if (KSH_IsXmlForbiddenControl(*p)) *out = ' ';
      out += n;
    }
    p += n;
  }
  *out = '\0';
  int rc = appendText(clean);
  free(clean);
  return rc;
}

unsigned WSQL_HttpServer::writeClientBuffer() {
  if (buffer == nullptr) return 1;
  buffer->settle();
  unsigned length = static_cast<unsigned>(buffer->used);
  unsigned rc = writeClient(buffer->data, &length);
  buffer->clear();
  return rc;
}

unsigned WSQL_HttpServer::writeClientBufferUTF8() {
  if (buffer == nullptr) return 1;
  buffer->settle();
  unsigned length = static_cast<unsigned>(buffer->used);
  unsigned rc = writeClientUTF8(buffer->data, &length);
  buffer->clear();
  return rc;
}

unsigned WSQL_HttpServer::writeText(const char* text) {
  unsigned length = static_cast<unsigned>(strlen(text));
  return writeClient(text, &length);
}

unsigned WSQL_HttpServer::writeEscaped(const char* text) {
  char* escaped = WSQL_EscapeMarkup(text);
  if (escaped == nullptr) return KSH_NO_ROOM;
  unsigned rc = writeText(escaped);
  free(escaped);
  return rc;
}

namespace {

// A query string may carry a log-on: the values of the credential pairs are masked before the
// text reaches the trace, with a mask of one length whatever the value's.
const char kCredentialMask[] = "xxxxxxx";

bool isCredentialKey(const char* key, size_t length) {
  return (length == 8 && WSQL_NCaseCompare(key, "password", 8) == 0) ||
         (length == 6 && WSQL_NCaseCompare(key, "userid", 6) == 0);
}

}  // namespace

std::string WSQL_MaskedQueryString(const char* query) {
  std::string masked;
  if (query == nullptr) return masked;
  for (const char* pair = query; *pair != '\0';) {
    const char* end = pair + strcspn(pair, "&");
    const char* equals = static_cast<const char*>(memchr(pair, '=', end - pair));
    if (equals != nullptr && isCredentialKey(pair, equals - pair)) {
      masked.append(pair, equals + 1 - pair).append(kCredentialMask);
    } else {
      masked.append(pair, end - pair);
    }
    if (*end == '\0') break;
    masked.push_back('&');
    pair = end + 1;
  }
  return masked;
}

void WSQL_HttpServer::dump() {
  if ((RAS1_LEVEL() & kDumpLevel) == 0) return;
  RAS1_Printf(&RAS1__unit, __LINE__, "Method=%s", getRequestMethod());
  RAS1_Printf(&RAS1__unit, __LINE__, "QueryString=%s",
              WSQL_MaskedQueryString(getQueryString()).c_str());
}

unsigned WSQL_HttpServer::returnError(KDH1_stc_t status, const char* message, unsigned number) {
  // The message may carry a name from the request: it is escaped like every echoed value.
  char* escaped = WSQL_EscapeMarkup(message != nullptr ? message : "");
  size_t size = (escaped != nullptr ? strlen(escaped) : 0) + 240;
  char* page = static_cast<char*>(malloc(size));
  writeHeaders(0, KDH1_MEDIA_HTML, 0, 0, nullptr);
  if (page != nullptr) {
    snprintf(page, size, kErrorPage, static_cast<int>(status - KDH1_STATUS_BASE),
             static_cast<int>(number), escaped != nullptr ? escaped : "");
    writeText(page);
  } else {
    RAS1_TRACE(RAS1_ERROR, "No memory for the error page of status %#x", status);
  }
  free(page);
  free(escaped);
  return 0;
}

unsigned WSQL_HttpServer::writeXMLHeader(unsigned count, KDH1_sendhdr_struct* headers) {
  unsigned rc = writeHeaders(0, KDH1_MEDIA_XML, 0, count, headers);
  unsigned length = sizeof kXmlDeclaration - 1;
  writeClient(kXmlDeclaration, &length);
  if (xmlHeaders != nullptr) {
    LinkedListIter lines(xmlHeaders);
    for (void* line = lines.Next(); line != nullptr; line = lines.Next()) {
      writeText(static_cast<const char*>(line));
    }
  }
  return rc;
}

int WSQL_HttpServer::parseQueryString() {
  if (_queryText != nullptr) return pairCount;  // the pairs already point into the copy
  _queryText = WSQL_Strdup(getQueryString(), 0);
  if (_queryText == nullptr) return pairCount = 0;
  pairCount = WSQL_ParseQueryString(_queryText, pairs, WSQL_MAX_QUERY_PAIRS);
  return pairCount;
}

const char* WSQL_HttpServer::getQueryValue(const char* name) {
  for (int i = 0; i < pairCount; i++) {
    if (strcmp(pairs[i].name, name) == 0) return pairs[i].value;
  }
  return nullptr;
}

int WSQL_HttpServer::addXMLHeader(char* line) {
  if (xmlHeaders == nullptr) {
    xmlHeaders = new (std::nothrow) LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
    if (xmlHeaders == nullptr) {
      free(line);
      return KSH_NO_ROOM;
    }
  }
  if (xmlHeaders->AppendEntry(line) != 0) {
    free(line);
    return KSH_NO_ROOM;
  }
  return 0;
}

int WSQL_HttpServer::addRawXMLHeader(const char* line) {
  char* copy = WSQL_Strdup(line, 0);
  if (copy == nullptr) return KSH_NO_ROOM;
  return addXMLHeader(copy);
}

int WSQL_HttpServer::addXSLReference(const char* reference) {
  static const char kFormat[] = "<?xml-stylesheet type=\"text/xsl\" href=\"%s\" ?>\n";
  char* escaped = WSQL_EscapeMarkup(reference);
  if (escaped == nullptr) return 0;
  size_t size = strlen(escaped) + sizeof kFormat;
  char* line = static_cast<char*>(malloc(size));
  if (line != nullptr) {
    snprintf(line, size, kFormat, escaped);
    (void)addXMLHeader(line);  // the reference is optional: without memory it is left out
  }
  free(escaped);
  return 0;
}

void WSQL_HttpServer::setRequestError(bool client, const char* text, const char* detail,
                                      unsigned code) {
  if ((faultFlags & (WSQL_CLIENT_FAULT | WSQL_SERVER_FAULT)) != 0) return;
  faultString = WSQL_Strdup(text, 0);
  faultDetail = WSQL_Strdup(detail, 0);
  faultCode = code;
  faultFlags |= client ? WSQL_CLIENT_FAULT : WSQL_SERVER_FAULT;
  RAS1_TRACE(RAS1_FLOW, "Request fault (%s): %s", client ? "client" : "server",
             text != nullptr ? text : "");
}

STC1_ WSQL_HttpServer::WriteSoapResponse() {
  if (faultFlags >= WSQL_SERVER_FAULT) return writeSoapErrorResponse();
  STC1_ rc = startSoapResponse();
  if (rc != 0) return rc;
  if (writeClientBufferUTF8() != 0) return KSH_REFUSED;
  return finishSoapResponse();
}

STC1_ WSQL_HttpServer::startSoapResponse() {
  KDH1_sendhdr_struct noCache = {KDH1_SEND_NO, 5, "cache"};
  writeXMLHeader(1, &noCache);
  writeText(kEnvelopeStart);
  writeText(kSuccessStart);
  return 0;
}

STC1_ WSQL_HttpServer::finishSoapResponse() {
  writeText(kSuccessEnd);
  return 0;
}

STC1_ WSQL_HttpServer::writeSoapErrorResponse() {
  bool client = (faultFlags & WSQL_CLIENT_FAULT) != 0;
  KDH1_sendhdr_struct noCache = {KDH1_SEND_NO, 5, "cache"};
  writeXMLHeader(1, &noCache);
  writeText(kEnvelopeStart);
  writeText("<SOAP-ENV:Fault>");
  writeText(client ? "\n<faultcode>SOAP-ENV:Client</faultcode>"
                   : "\n<faultcode>SOAP-ENV:Server</faultcode>");
  writeText("\n<faultstring>");
  if (faultString != nullptr) writeEscaped(faultString);
  writeText("</faultstring>");
  if (client && faultDetail != nullptr) {
    writeText("\n<detail>");
    writeEscaped(faultDetail);
    writeText("</detail>\n");
  }
  writeText(kFaultEnd);
  return 0;
}

// ---- query-string helpers ----

namespace {
// The digit rule of x2c, in unsigned arithmetic: a character that is no digit still gives a value
// (kept to 8 bits by the caller) instead of a negative one shifted.
inline unsigned hexValue(char c) {
  unsigned u = static_cast<unsigned char>(c);
  if (u <= '@') return u - '0';
  return (u >= 'a' && u <= 'z' ? u - 32 : u) - 55;
}

inline bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

extern "C" char x2c(const char* p) {
  return static_cast<char>(((hexValue(p[0]) << 4) + hexValue(p[1])) & 0xFF);
}

// Only "%" and two hexadecimal digits is an escape. Any other "%" (a trailing one, "%zz", "%!!")
// stays as sent, and what follows it is read as ordinary text: a malformed escape never eats the
// characters after it, so "%%41" reads "%A" however the text was cut.
extern "C" int WSQL_UnescapeURL(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; in++) {
    if (*in == '%' && isHexDigit(in[1]) && isHexDigit(in[2])) {
      *out++ = x2c(in + 1);
      in += 2;
    } else {
      *out++ = *in == '+' ? ' ' : *in;
    }
  }
  *out = '\0';
  return 0;
}

extern "C" int WSQL_ParseQueryString(char* query, WSQL_QueryPair* pairs, int maximum) {
  int count = 0;
  char* cursor = query;
  while (count < maximum && cursor != nullptr && *cursor != '\0') {
    char* amp = strchr(cursor, '&');
    if (amp != nullptr) *amp = '\0';
    char* equals = strchr(cursor, '=');
    pairs[count].name = cursor;
    if (equals != nullptr) {
      *equals = '\0';
      pairs[count].value = equals + 1;
      WSQL_UnescapeURL(equals + 1);
    } else {
      pairs[count].value = cursor + strlen(cursor);
    }
    count++;
    cursor = amp != nullptr ? amp + 1 : nullptr;
  }
  return count;
}

extern "C" char* WSQL_EscapeMarkup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  char* out = static_cast<char*>(malloc(KSH_EscapedMarkupLength(text, length, KSH_MARKUP_XML) + 1));
  if (out == nullptr) return nullptr;
  char* w = out;
  KSH_EscapeMarkup(text, length, KSH_MARKUP_XML, [&w](const char* piece, size_t n) {
    memcpy(w, piece, n);
    w += n;
  });
  *w = '\0';
  return out;
}
