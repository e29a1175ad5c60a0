// tests/support/soap_messages.h: small SOAP bodies and one parse of them, kept alive with the
// document and connection its record points into. Shared by the SOAP and method tests.
#ifndef KSH_TESTS_SUPPORT_SOAP_MESSAGES_H
#define KSH_TESTS_SUPPORT_SOAP_MESSAGES_H

#include <memory>
#include <string>
#include <vector>

#include "soap/request_record.h"
#include "soap/soap_parser.h"
#include "tests/support/fake_connection.h"
#include "xml/ksh_xml.h"

namespace {

const char kNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

// One parse with everything it points into kept alive.
struct Parsed {
  FakeConnection conn;
  KSH_XML doc;
  WSQL_Request_t req{};
  const char* action = nullptr;
  std::string body;
  STC1_ rc = 0;

  std::string fault() const { return conn.faultString ? conn.faultString : ""; }
  std::string detail() const { return conn.faultDetail ? conn.faultDetail : ""; }
  // "NAME=VALUE" for every column with a value, "NAME" for a select-list column.
  std::vector<std::string> columns() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < req.columnCount; i++) {
      std::string c = req.columns[i];
      if (static_cast<int32_t>(i) < req.valueCount) c += std::string("=") + req.values[i];
      out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> parms() const {
    std::vector<std::string> out;
    for (int i = 0; i < req.parmCount; i++)
      out.push_back(std::string(req.parms[i].name) + "=" + req.parms[i].value);
    return out;
  }
  // "COLUMN OPER VALUE" ("-" for no operator), with " a" for an attribute filter.
  std::vector<std::string> filters() const {
    std::vector<std::string> out;
    for (int i = 0; i < req.filterCount; i++) {
      const WSQL_Filter_t& f = req.filters[i];
      out.push_back(std::string(f.column) + " " + (f.oper ? f.oper : "-") + " " + f.value +
                    (f.isAttribute ? " a" : ""));
    }
    return out;
  }
};

inline std::unique_ptr<Parsed> Parse(const std::string& body) {
  auto p = std::make_unique<Parsed>();
  p->body = body;
  char* text = &p->body[0];
  unsigned long length = body.size();
  p->rc = WSQL_ParseSoapRequest(&p->conn, nullptr, text, &length, &p->req, &p->action, &p->doc);
  return p;
}

inline std::string Env(const std::string& inner) {
  return std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kNs + "\"><SOAP-ENV:Body>" + inner +
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline std::string Call(const std::string& method, const std::string& inner) {
  return Env("<" + method + ">" + inner + "</" + method + ">");
}

// The pattern once for each number from..to, every "#" replaced by the number.
inline std::string Repeat(const std::string& pattern, int from, int to) {
  std::string out;
  for (int i = from; i <= to; i++) {
    std::string piece = pattern;
    for (size_t at; (at = piece.find('#')) != std::string::npos;)
      piece.replace(at, 1, std::to_string(i));
    out += piece;
  }
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

#endif
