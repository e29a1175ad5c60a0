// hosts/hubcmd/soap_client.h: the host's SOAP client: SQL and affinity requests to a running
// web-services server over HTTP, and the reader of their replies. One client per thread.
#ifndef KSH_HOSTS_HUBCMD_SOAP_CLIENT_H
#define KSH_HOSTS_HUBCMD_SOAP_CLIENT_H

#include <string>
#include <utility>
#include <vector>

// One child element of a DATA element (a ROW or an AFFINITY): its children's names and texts.
typedef std::vector<std::pair<std::string, std::string>> ReplyRow;

enum SoapStatus {
  kSoapAnswered = 0,   // the server answered; rows hold the DATA children
  kSoapFault = 1,      // the server answered with a SOAP fault (fault holds its text)
  kSoapTransport = 4,  // the server could not be reached or answered no SOAP message
};

struct SoapReply {
  SoapStatus status = kSoapTransport;
  std::string fault;  // fault text, or the transport failure
  std::vector<ReplyRow> rows;
  long httpStatus = 0;
};

struct Credentials {
  std::string server;  // URL of the hub's web service with its scheme, e.g.
                       // https://hub.example.com:8765/soap/; only that scheme is ever spoken
  std::string user;
  std::string password;
};

class SoapClient {
 public:
  explicit SoapClient(const Credentials* credentials);
  ~SoapClient();
  SoapClient(const SoapClient&) = delete;
  SoapClient& operator=(const SoapClient&) = delete;

  // Runs one SQL statement (the client SQL request) and reads its rows.
  void Sql(const std::string& sql, SoapReply* reply);
  // Looks up the affinity table: key is "id", "product", "text" or "resid".
  void Affinity(const char* key, const std::string& value, SoapReply* reply);
  // Seconds spent waiting for the server, for the benchmark's figures.
  double SecondsInRequests() const { return _seconds; }

 private:
  void post(const std::string& method, const std::string& payload, SoapReply* reply);

  const Credentials* _credentials;
  void* _curl;          // CURL*, kept for keep-alive between requests
  std::string _caFile;  // KSH_TLS_CA_FILE, read at each TLS handshake
  double _seconds = 0;
};

// The scheme of a server URL in lower case ("http" or "https"), or "" when url starts with neither.
std::string SchemeOf(const std::string& url);

// Parses a SOAP reply or a bare DATA text into reply (status kSoapAnswered, kSoapFault, or
// kSoapTransport when it is not XML).
void ParseSoapReply(const char* text, size_t length, SoapReply* reply);
// Writes rows back as "<DATA><ROW><NAME>value</NAME>...</ROW></DATA>", values escaped; the child
// elements of DATA keep their names.
std::string WriteDataText(const std::vector<ReplyRow>& rows);
// Appends text as element content: as it is without markup characters, else as CDATA.
void AppendXmlValue(std::string* out, const std::string& text);
// The names of the columns that sql selects, in order: each select-list item's name after AS,
// else its last dotted part; empty when the list holds "*" or sql is no SELECT.
std::vector<std::string> SelectedColumns(const std::string& sql);
// Renames each row's children by position to columns when the row holds exactly that many
// (the server names them by catalog attribute, the command reads them by column name).
void NameColumns(const std::vector<std::string>& columns, std::vector<ReplyRow>* rows);
// The table named after FROM in sql (the request names it besides the statement), or "".
std::string TableOfStatement(const std::string& sql);

#endif
