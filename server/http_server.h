// server/http_server.h: the connection every request handler reads the request and writes the
// reply through, its growable response buffer, and the query-string helpers. A connection lives
// for one request on one daemon thread and is never shared.
#ifndef KSH_SERVER_HTTP_SERVER_H
#define KSH_SERVER_HTTP_SERVER_H

#include <stddef.h>
#include <string.h>

#include <string>

#include "foundation/status.h"
#include "platform/kdh1.h"

class LinkedList;

// One growable text buffer, owned by its connection. data always holds a NUL-terminated text of
// used bytes (plus, while pendingLength is set, a text written straight at data + used).
class WSQL_ResponseBuffer {
 public:
  // size bytes holding the empty text (capacity size - 1). On exhausted memory data is null and
  // capacity 0.
  explicit WSQL_ResponseBuffer(size_t size);
  virtual ~WSQL_ResponseBuffer();
  WSQL_ResponseBuffer(const WSQL_ResponseBuffer&) = delete;
  WSQL_ResponseBuffer& operator=(const WSQL_ResponseBuffer&) = delete;

  // Appends length bytes (settling a pending length first), growing to 2 x capacity + 2 x length
  // when they do not fit. 0, or 1 when memory ran out (nothing appended). Inline: result rows
  // append several pieces per value.
  int append(const char* text, size_t length) {
    if (pendingLength || length > capacity - used) return appendSlowly(text, length);
    memcpy(data + used, text, length);
    used += length;
    data[used] = '\0';
    return 0;
  }
  // Adds the length of the text written straight at data + used when pendingLength is set.
  void settle();
  // Moves the text into an array of size bytes (size > used). 0, or 1 when memory ran out
  // (nothing changes).
  int grow(size_t size);
  // Empties the buffer (the array stays).
  void clear();

  char* data;
  size_t used;
  size_t capacity;
  bool pendingLength;

 private:
  int appendSlowly(const char* text, size_t length);
};

// One query pair: pointers into the connection's copy of the query string.
struct WSQL_QueryPair {
  char* name;
  char* value;  // URL-decoded; "" when the pair has no "="
};

enum : int { WSQL_MAX_QUERY_PAIRS = 20 };
enum : unsigned {
  WSQL_CLIENT_FAULT = 0x80000000u,
  WSQL_SERVER_FAULT = 0x40000000u,
};

// The abstract connection; WSQL_KDHServer binds it to a daemon request.
class WSQL_HttpServer {
 public:
  WSQL_HttpServer();
  virtual ~WSQL_HttpServer();
  WSQL_HttpServer(const WSQL_HttpServer&) = delete;
  WSQL_HttpServer& operator=(const WSQL_HttpServer&) = delete;

  // Request texts: never null; per-request storage the caller may change in place.
  virtual char* getRequestMethod() = 0;
  virtual char* getQueryString() = 0;
  virtual char* getPathInfo() = 0;
  virtual char* getPathTranslated() = 0;
  virtual char* getRequestClient() = 0;
  // The Host header as sent ("" without one) and the scheme the request came on ("http" or
  // "https"): together the address a client used to reach this server.
  virtual const char* getRequestHost();
  virtual const char* getRequestScheme();
  // Starts the reply: status (0 = 200), media type, entity length hint, extra headers.
  virtual unsigned writeHeaders(KDH1_stc_t status, KDH1_media_t media, unsigned length,
                                unsigned count, KDH1_sendhdr_struct* headers) = 0;
  // Sends the buffered text with writeClient and empties the buffer. 1 without a buffer.
  virtual unsigned writeClientBuffer();
  // Sends *length bytes of data. The daemon's status.
  virtual unsigned writeClient(const char* data, unsigned* length) = 0;
  // Reads the whole request body into *data (malloc'd, NUL-terminated, the caller frees it) and
  // its length into *length; an empty body leaves both unchanged. The daemon's status, or 7.
  virtual unsigned readClient(char** data, unsigned* length) = 0;
  virtual unsigned writeClientUTF8(const char* data, unsigned* length) = 0;
  virtual unsigned writeClientBufferUTF8();
  // Traces the request line at detail level.
  virtual void dump();
  // True when the client has closed the connection while its request runs (false when the
  // connection cannot tell): long work for it stops.
  virtual bool clientGone() { return false; }
  // True when the request is tried where nothing may wait (an I/O thread of the daemon): only what
  // is answered at once runs; anything else returns KSH_ON_WORKER before it answers or changes
  // anything, and is run again where it may wait.
  virtual bool mustNotWait() { return false; }
  // Sends the HTML "Request Failed" page showing status - 0x7C4C8000, number and the message
  // (escaped). Always 0.
  virtual unsigned returnError(KDH1_stc_t status, const char* message, unsigned number);
  // Starts an XML reply: headers (media 17), the XML declaration and every added header line.
  // The status of writeHeaders.
  virtual unsigned writeXMLHeader(unsigned count, KDH1_sendhdr_struct* headers);
  // Replaces the response buffer by a new one of size bytes (10240 for 0).
  virtual void setBuffer(unsigned long size);
  // Appends text unchanged. 0, or 1 without a buffer or memory.
  virtual int append(const char* text);
  // Appends length bytes unchanged, as append does for a text of that length.
  int appendBytes(const char* text, size_t length) {
    return buffer != nullptr ? buffer->append(text, length) : 1;
  }
  virtual int appendUTF8(const char* text);
  // Appends text XML-escaped (< > & ' "). 0, or 1 without a buffer or memory.
  virtual int appendText(const char* text);
  virtual int appendTextUTF8(const char* text);
  // Appends a text a client sent (an echoed query-string value, which may hold any bytes) as
  // appendText does, made fit for XML first: control characters XML cannot carry become blanks
  // and every byte that begins no valid UTF-8 character becomes U+FFFD. 0, or 1.
  int appendEchoedText(const char* text);

  // Splits the query string into pairs (at most 20); later calls return the same count.
  int parseQueryString();
  // The value of the first pair named exactly name, or null. Valid after parseQueryString.
  const char* getQueryValue(const char* name);
  // Adds a line written after the XML declaration; takes ownership (malloc'd). 0, or 7.
  int addXMLHeader(char* line);
  // Adds a copy of line. 0, or 7.
  int addRawXMLHeader(const char* line);
  // Adds a style sheet reference line for reference. Always 0 (nothing added when memory is out).
  int addXSLReference(const char* reference);
  // Records the request's fault; only the first call counts.
  void setRequestError(bool client, const char* text, const char* detail, unsigned code);
  // The SOAP success envelope around the buffer, or the fault when one was recorded. 0, or 6.
  STC1_ WriteSoapResponse();
  STC1_ startSoapResponse();
  STC1_ finishSoapResponse();
  STC1_ writeSoapErrorResponse();

  WSQL_ResponseBuffer* buffer;
  WSQL_QueryPair pairs[WSQL_MAX_QUERY_PAIRS];
  LinkedList* xmlHeaders;
  int pairCount;
  unsigned faultFlags;
  char* faultString;
  char* faultDetail;
  unsigned faultCode;
  // What the request asked for, as the metrics name it: a CT method name, "query" for a
  // query-string data request; null for pages and files. A text that lives for the process.
  const char* methodLabel;

 protected:
  // Sends a NUL-terminated text with writeClient.
  unsigned writeText(const char* text);
  // Sends text XML-escaped with writeClient.
  unsigned writeEscaped(const char* text);

 private:
  char* _queryText;  // the copy the pairs point into; null until parsed
};

// Decodes two hexadecimal characters into one byte.
// The query string for a trace line: the values of its credential pairs (userid, password, in
// any case) replaced by a mask of fixed length; the rest as sent.
std::string WSQL_MaskedQueryString(const char* query);
extern "C" char x2c(const char* p);
// Decodes "%XX" escapes and "+" in place; a "%" without two following characters is kept. 0.
extern "C" int WSQL_UnescapeURL(char* text);
// Cuts query in place into at most maximum pairs (values URL-decoded). Returns the count.
extern "C" int WSQL_ParseQueryString(char* query, WSQL_QueryPair* pairs, int maximum);
// A malloc'd copy of text with < > & ' " escaped for XML and HTML; null for null or no memory.
extern "C" char* WSQL_EscapeMarkup(const char* text);

#endif
