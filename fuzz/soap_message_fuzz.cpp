// fuzz/soap_message_fuzz.cpp: any bytes as a SOAP request body, parsed into the request record.
// The parse ends in 0, 1 (a client fault recorded) or 8 (a server fault recorded); on success every
// text of the record is a terminated text that can be read to its end.
#include <string.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "soap/request_record.h"
#include "soap/soap_parser.h"
#include "xml/ksh_xml.h"

namespace {

// Reads a text of the record to its end, so that one pointing outside the document shows.
size_t touch(const char* text) {
  return text != nullptr ? strlen(text) : 0;
}

size_t touchRecord(const WSQL_Request_t& req) {
  size_t total = touch(req.table) + touch(req.targets) + touch(req.sql) + touch(req.thrunode) +
                 touch(req.subSql) + touch(req.handle) + touch(req.hub) + touch(req.sitname) +
                 touch(req.expire);
  FUZZ_CHECK(req.parmCount >= 0 && req.parmCount <= WSQL_MAX_PARMS, "parmCount %d", req.parmCount);
  for (int i = 0; i < req.parmCount; i++)
    total += touch(req.parms[i].name) + touch(req.parms[i].value);
  FUZZ_CHECK(req.filterCount >= 0 && req.filterCount <= WSQL_MAX_FILTERS, "filterCount %d",
             req.filterCount);
  for (int i = 0; i < req.filterCount; i++)
    total +=
        touch(req.filters[i].column) + touch(req.filters[i].oper) + touch(req.filters[i].value);
  FUZZ_CHECK(req.attributeCount >= 0 && req.attributeCount <= WSQL_MAX_ATTRIBUTES,
             "attributeCount %d", req.attributeCount);
  for (int i = 0; i < req.attributeCount; i++)
    total += touch(req.attributes[i].column) + touch(req.attributes[i].value);
  FUZZ_CHECK(req.columnCount <= WSQL_MAX_COLUMNS, "columnCount %u", req.columnCount);
  for (uint32_t i = 0; i < req.columnCount; i++) total += touch(req.columns[i]);
  FUZZ_CHECK(req.valueCount >= 0 && req.valueCount <= WSQL_MAX_COLUMNS, "valueCount %d",
             req.valueCount);
  for (int i = 0; i < req.valueCount; i++) total += touch(req.values[i]);
  FUZZ_CHECK(memchr(req.userid, '\0', sizeof req.userid) != nullptr, "userid unterminated");
  FUZZ_CHECK(memchr(req.password, '\0', sizeof req.password) != nullptr, "password unterminated");
  FUZZ_CHECK(memchr(req.client, '\0', sizeof req.client) != nullptr, "client unterminated");
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietTrace();
  // The parser works on the body in place, as it does on the daemon's copy.
  std::string body(reinterpret_cast<const char*>(data), size);
  MemoryConnection conn("POST", "/soap", "", body);
  KSH_XML document;
  WSQL_Request_t req;
  memset(&req, 0, sizeof req);
  const char* action = nullptr;
  char* text = &body[0];
  unsigned long length = size;
  STC1_ rc = WSQL_ParseSoapRequest(&conn, nullptr, text, &length, &req, &action, &document);
  FUZZ_CHECK(rc == 0 || rc == 1 || rc == 8, "status %d", static_cast<int>(rc));
  if (rc == 1) FUZZ_CHECK(conn.faultFlags & WSQL_CLIENT_FAULT, "status 1 without a client fault");
  if (rc == 8) FUZZ_CHECK(conn.faultFlags & WSQL_SERVER_FAULT, "status 8 without a server fault");
  if (rc == 0) {
    (void)touchRecord(req);
    (void)touch(action);
  }
  // The fault or success reply is written as the POST entry writes it.
  (void)conn.WriteSoapResponse();
  return 0;
}
