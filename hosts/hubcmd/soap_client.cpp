// hosts/hubcmd/soap_client.cpp: SOAP requests through libcurl and their replies read with expat.
#include "soap_client.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <curl/curl.h>
#include <expat.h>
#include <openssl/x509_vfy.h>

#include "foundation/markup.h"
#include "platform/tls_client.h"

namespace {

// Sends SQL and affinity requests to the hub as SOAP envelopes and reads the replies into rows of
// name and text pairs. Sql and Affinity build a payload for post, which adds the log-on, sends
// everything over one kept curl handle and gives the answer to ParseSoapReply. There expat drives
// three callbacks that share a ReplyReader and fill the caller's SoapReply. SelectedColumns and
// NameColumns work on the statement and the finished rows, to replace the server's column names by
// those the statement asked for. WriteDataText goes the other way, from rows back to markup.
const char kEnvelopeHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body>";
const char kEnvelopeTail[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
// Limits the whole transfer, connecting included. It is a long because curl_easy_setopt takes its
// value through variable arguments and reads a long for this option.
const long kTimeoutSeconds = 300;

// The monotonic clock does not jump when the system time is set, so the difference of two readings
// is a true duration.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// libcurl may deliver one reply in several pieces, hence the append. Returning anything but the
// number of bytes received would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Only the value is escaped. The name goes out as it is, so it must already be a valid element
// name.
void appendElement(std::string* out, const char* name, const std::string& value) {
  out->append("<").append(name).append(">");
  AppendXmlValue(out, value);
  out->append("</").append(name).append(">");
}

// Reader state: where in the reply the parser is.
struct ReplyReader {
  // Borrowed from the caller of ParseSoapReply; rows are added to it while the parser is still
  // running.
  SoapReply* reply;
  // Number of elements open now; the root element has depth 1, so the -1 of the fields below
  // matches no element.
  int depth = 0;
  int dataDepth = -1;    // depth of the open DATA element
  int rowDepth = -1;     // depth of the open DATA child
  int columnDepth = -1;  // depth of the open column element
  // Set at the first Fault and not reset when it closes, so that after the parse it still tells
  // whether the reply held one.
  int faultDepth = -1;
  bool inFaultString = false;
  // Text of the open column so far, including that of elements nested inside it.
  std::string text;
  std::string faultString;
};

// The parser is created without namespace handling, so names arrive with their prefix; this makes
// SOAP-ENV:Fault and Fault compare alike.
const char* localName(const char* name) {
  const char* colon = strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

void XMLCALL startElement(void* data, const char* name, const char**) {
  ReplyReader* r = static_cast<ReplyReader*>(data);
  ++r->depth;
  const char* local = localName(name);
  if (r->faultDepth < 0 && strcmp(local, "Fault") == 0) r->faultDepth = r->depth;
  if (r->faultDepth >= 0 && strcmp(local, "faultstring") == 0) r->inFaultString = true;
  // Each element takes at most one of these roles. With Envelope, Body and TABLE around it, DATA
  // opens at depth 4, its children at 5 are rows and theirs at 6 are columns; anything deeper only
  // adds text to its column. DATA is compared with its full name, so a prefixed one does not
  // count.
  if (r->dataDepth < 0 && strcmp(name, "DATA") == 0) {
    r->dataDepth = r->depth;
  } else if (r->dataDepth >= 0 && r->rowDepth < 0 && r->depth == r->dataDepth + 1) {
    // Any child of DATA starts a row whatever its name, which lets ROW and AFFINITY elements share
    // this path.
    r->rowDepth = r->depth;
    r->reply->rows.emplace_back();
  } else if (r->rowDepth >= 0 && r->columnDepth < 0 && r->depth == r->rowDepth + 1) {
    r->columnDepth = r->depth;
    r->text.clear();
  }
}

void XMLCALL endElement(void* data, const char* name) {
  ReplyReader* r = static_cast<ReplyReader*>(data);
  if (r->depth == r->columnDepth) {
    // A column without text is still stored, with an empty value, so the row keeps its width and
    // NameColumns can go by position.
    r->reply->rows.back().emplace_back(name, r->text);
    r->columnDepth = -1;
  } else if (r->depth == r->rowDepth) {
    r->rowDepth = -1;
  } else if (r->depth == r->dataDepth) {
    r->dataDepth = -1;
  }
  if (r->inFaultString && strcmp(localName(name), "faultstring") == 0) r->inFaultString = false;
  // Must come last: the comparisons above need the depth of the element that is closing.
  --r->depth;
}

// Expat may hand over one run of text in several calls, so pieces are appended. Blanks and line
// breaks between rows or columns are dropped, since no column is open there.
void XMLCALL characters(void* data, const char* text, int length) {
  ReplyReader* r = static_cast<ReplyReader*>(data);
  if (r->columnDepth >= 0) r->text.append(text, length);
  if (r->inFaultString) r->faultString.append(text, length);
}

}  // namespace

void AppendXmlValue(std::string* out, const std::string& text) {
  // Quotes count as markup here too, so O'Brien is written as CDATA while plain names and numbers
  // stay as they are.
  if (text.find_first_of("&<>\"'") == std::string::npos) {
    out->append(text);
    return;
  }
  // One CDATA section reaches the reader as one piece of text, so no blank between two markup
  // characters can be lost on the way.
  KSH_AppendCdata(out, text.data(), text.size());
}

void ParseSoapReply(const char* text, size_t length, SoapReply* reply) {
  // A caller may reuse one reply for many requests, so what the last one left has to go first.
  reply->rows.clear();
  reply->fault.clear();
  ReplyReader reader;
  reader.reply = reply;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) {
    reply->status = kSoapTransport;
    reply->fault = "no memory to read the reply";
    return;
  }
  XML_SetUserData(parser, &reader);
  XML_SetElementHandler(parser, startElement, endElement);
  XML_SetCharacterDataHandler(parser, characters);
  // The final 1 declares the text complete, so an element left open, as in a lone <html>, is an
  // error instead of a wait for more input.
  if (XML_Parse(parser, text, static_cast<int>(length), 1) == XML_STATUS_ERROR) {
    reply->status = kSoapTransport;
    reply->fault =
        std::string("the server's reply is not XML: ") + XML_ErrorString(XML_GetErrorCode(parser));
    // Rows read before the error are dropped, so a reply that was cut off cannot pass for a short
    // but complete answer.
    reply->rows.clear();
  } else if (reader.faultDepth >= 0) {
    reply->status = kSoapFault;
    reply->fault =
        reader.faultString.empty() ? "the server answered with a fault" : reader.faultString;
    reply->rows.clear();
  } else {
    reply->status = kSoapAnswered;
  }
  // Freed only here, after the error branch has asked the parser for its error code.
  XML_ParserFree(parser);
}

std::string WriteDataText(const std::vector<ReplyRow>& rows) {
  std::string out("<DATA>");
  for (const ReplyRow& row : rows) {
    // Each row is written as ROW, because ReplyRow keeps no name for the element it came from.
    out.append("<ROW>");
    for (const auto& column : row) appendElement(&out, column.first.c_str(), column.second);
    out.append("</ROW>");
  }
  out.append("</DATA>");
  return out;
}

std::string TableOfStatement(const std::string& sql) {
  size_t n = sql.size();
  // The pattern includes a blank on either side of FROM. In "SELECT A FROM O4SRV.TPCYDESC WHERE X
  // = 1" it matches at 8, the name starts at 14 and ends at the next blank.
  for (size_t i = 0; i + 6 <= n; ++i) {
    if (strncasecmp(sql.c_str() + i, " FROM ", 6) != 0) continue;
    size_t start = i + 6;
    while (start < n && sql[start] == ' ') ++start;
    size_t end = start;
    while (end < n &&
           (isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '.' || sql[end] == '_'))
      ++end;
    return sql.substr(start, end - start);
  }
  return "";
}

namespace {

// Matches word without regard to case, and only as a word of its own: FROM_DATE is not FROM, and
// the end of ALIAS is not AS.
bool keywordAt(const std::string& sql, size_t at, const char* word) {
  size_t n = strlen(word);
  if (at + n > sql.size() || strncasecmp(sql.c_str() + at, word, n) != 0) return false;
  bool startsWord = at == 0 || !isalnum(static_cast<unsigned char>(sql[at - 1]));
  bool endsWord = at + n == sql.size() ||
                  !(isalnum(static_cast<unsigned char>(sql[at + n])) || sql[at + n] == '_');
  return startsWord && endsWord;
}

// Reduces one select-list item to its column name. For T.TEXT AS "Label" the part after AS is
// passed through this function again, which trims it and removes the quotes to give Label. Without
// an AS, O4SRV.TPCYDESC.PCYNAME loses everything up to its last dot.
std::string itemName(std::string item) {
  size_t start = 0, end = item.size();
  while (start < end && isspace(static_cast<unsigned char>(item[start]))) ++start;
  while (end > start && isspace(static_cast<unsigned char>(item[end - 1]))) --end;
  item = item.substr(start, end - start);
  // Runs from the end so that the last AS decides. The decrement sits in the condition because an
  // unsigned index can never be below zero; an empty item skips the loop.
  for (size_t i = item.size(); i-- > 0;)
    if (keywordAt(item, i, "AS")) return itemName(item.substr(i + 2));
  size_t dot = item.rfind('.');
  if (dot != std::string::npos) item.erase(0, dot + 1);
  // The length test keeps a single quote character from being taken as both the opening and the
  // closing one.
  if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
    item = item.substr(1, item.size() - 2);
  return item;
}

}  // namespace

std::vector<std::string> SelectedColumns(const std::string& sql) {
  std::vector<std::string> columns;
  size_t at = 0;
  while (at < sql.size() && isspace(static_cast<unsigned char>(sql[at]))) ++at;
  if (!keywordAt(sql, at, "SELECT")) return columns;
  at += 6;
  size_t itemStart = at;
  // Commas and FROM count only at depth 0, so COUNT(A, B) AS N, C is two items and not three.
  int depth = 0;
  char quote = 0;
  for (; at < sql.size(); ++at) {
    char c = sql[at];
    if (quote != 0) {
      // A doubled quote inside a literal closes it and opens it again at once, which leaves the
      // scan in the right state.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && c == ',') {
      columns.push_back(itemName(sql.substr(itemStart, at - itemStart)));
      itemStart = at + 1;
    } else if (depth == 0 && keywordAt(sql, at, "FROM")) {
      break;
    }
  }
  // The last item has no comma after it; it ends at FROM, or at the end of the text when there is
  // none.
  columns.push_back(itemName(sql.substr(itemStart, at - itemStart)));
  // DISTINCT belongs to the list and not to the first name. The item "DISTINCT AFFINITIES" is cut
  // after its first 8 characters and trimmed again.
  if (!columns.empty() && keywordAt(columns[0], 0, "DISTINCT"))
    columns[0] = itemName(columns[0].substr(8));
  // One item without a usable name voids the whole list, because names are assigned by position
  // and a * stands for an unknown number of columns. T.* ends up here as well, since itemName has
  // cut it to *.
  for (const std::string& name : columns)
    if (name.empty() || name == "*") return std::vector<std::string>();
  return columns;
}

void NameColumns(const std::vector<std::string>& columns, std::vector<ReplyRow>* rows) {
  if (columns.empty()) return;
  for (ReplyRow& row : *rows) {
    // With a different width, positions no longer tell which column is which, so such a row keeps
    // the server's names.
    if (row.size() != columns.size()) continue;
    for (size_t i = 0; i < row.size(); ++i) row[i].first = columns[i];
  }
}

namespace {

// Whether the peer's chain, rather than its host name, failed the check: then a CA is missing.
bool chainUnverified(CURL* curl) {
  long result = 0;
  if (curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK) return false;
  // libcurl reports a name that does not match as "unspecified"; OpenSSL's own codes name it too.
  return result != X509_V_OK && result != X509_V_ERR_UNSPECIFIED &&
         result != X509_V_ERR_HOSTNAME_MISMATCH && result != X509_V_ERR_IP_ADDRESS_MISMATCH;
}

}  // namespace

std::string SchemeOf(const std::string& url) {
  for (const char* scheme : {"https", "http"}) {
    size_t n = strlen(scheme);
    if (url.size() > n + 3 && strncasecmp(url.c_str(), scheme, n) == 0 &&
        url.compare(n, 3, "://") == 0)
      return scheme;
  }
  return "";
}

// Keeps the pointer, not a copy: credentials must outlive the client and are read anew at each
// request.
SoapClient::SoapClient(const Credentials* credentials)
    : _credentials(credentials), _curl(curl_easy_init()) {
  // The variable is read once for each client, so a later change to it does not affect this one.
  const char* caFile = getenv("KSH_TLS_CA_FILE");
  _caFile = caFile != nullptr ? caFile : "";
}

SoapClient::~SoapClient() {
  if (_curl != nullptr) curl_easy_cleanup(static_cast<CURL*>(_curl));
}

void SoapClient::post(const std::string& method, const std::string& payload, SoapReply* reply) {
  reply->rows.clear();
  // Set before anything can fail, so each early return below reports a transport failure.
  reply->status = kSoapTransport;
  CURL* curl = static_cast<CURL*>(_curl);
  if (curl == nullptr) {
    reply->fault = "the HTTP client could not be started";
    return;
  }
  std::string body(kEnvelopeHead);
  body.append("<").append(method).append(">");
  appendElement(&body, "userid", _credentials->user);
  appendElement(&body, "password", _credentials->password);
  body.append(payload).append("</").append(method).append(">").append(kEnvelopeTail);
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, _credentials->server.c_str());
  // Only the scheme the user logged on with: never a guess, never a step down to clear text.
  std::string scheme = SchemeOf(_credentials->server);
  // An address without a known scheme is limited to https, so the password in the body cannot go
  // out over plain http because libcurl guessed a protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme.empty() ? "https" : scheme.c_str());
  char reason[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer, so body must stay unchanged until the transfer is over.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // Keeps libcurl from using signals for its timeouts, which matters when several threads each run
  // a client.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  double start = now();
  // When the TLS setup fails, the request with the log-on in it is not sent, and the code takes
  // the same failure path as a failed transfer.
  CURLcode rc = TLS_VerifyPeers(curl, _caFile.c_str());
  if (rc == CURLE_OK) rc = curl_easy_perform(curl);
  _seconds += now() - start;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // reason lives on this stack only
  curl_slist_free_all(headers);
  // The body held the password: do not leave it in freed memory.
  volatile char* wipe = &body[0];
  for (size_t i = 0; i < body.size(); ++i) wipe[i] = 0;
  if (rc != CURLE_OK) {
    reply->fault = TLS_DescribeFailure(curl, rc, reason);
    // An empty description gets a general text, with libcurl's detailed reason if it wrote one,
    // else its standard text for the code. The hint about the CA file is added only when the chain
    // failed, as a new CA would not cure a wrong host name.
    if (reply->fault.empty())
      reply->fault = std::string("cannot reach ") + _credentials->server + ": " +
                     (*reason != '\0' ? reason : curl_easy_strerror(rc));
    else if (TLS_IsVerificationFailure(rc) && chainUnverified(curl))
      reply->fault += _caFile.empty()
                          ? " (set KSH_TLS_CA_FILE to the CA certificate that signed it)"
                          : " (trusted: the system store and KSH_TLS_CA_FILE=" + _caFile + ")";
    return;
  }
  // The HTTP status does not decide the outcome: a SOAP fault sent with status 500 is still read
  // as a fault. The number is added to the message only when the body is not XML, such as a
  // proxy's error page.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply->httpStatus);
  ParseSoapReply(answer.data(), answer.size(), reply);
  if (reply->status == kSoapTransport)
    reply->fault += " (HTTP status " + std::to_string(reply->httpStatus) + ")";
}

void SoapClient::Sql(const std::string& sql, SoapReply* reply) {
  std::string payload;
  // Replaces the request's element name when set and not empty; it is looked up at each call.
  const char* method = getenv("HUBCMD_SQL_METHOD");
  std::string table = TableOfStatement(sql);
  if (!table.empty()) appendElement(&payload, "table", table);
  appendElement(&payload, "sql", sql);
  post(method != nullptr && *method != '\0' ? method : "CT_Get", payload, reply);
}

// The key becomes the name of the payload's element and is not escaped, so it must be one of the
// fixed words and not user input.
void SoapClient::Affinity(const char* key, const std::string& value, SoapReply* reply) {
  std::string payload;
  appendElement(&payload, key, value);
  post("CT_Affinity", payload, reply);
}
