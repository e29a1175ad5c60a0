// tests/methods/method_fixture.h: one SOAP message parsed, checked and completed with its method
// defaults, kept alive with everything its record points into; a small catalog and hub.
#ifndef KSH_TESTS_METHODS_METHOD_FIXTURE_H
#define KSH_TESTS_METHODS_METHOD_FIXTURE_H

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "request/hub.h"
#include "soap/method_checks.h"
#include "soap/method_defaults.h"
#include "tests/support/soap_messages.h"

namespace {

const char kUser[] = "<userid>sysadmin</userid><password>pw</password>";

// KDM.DEMOCPU (object Demo_CPU) with two attributes, installed before anything reads the
// catalog so that no attribute file is needed.
inline void InstallCatalog() {
  if (WSQL_CatalogPtr == nullptr) WSQL_CatalogPtr = new WSQL_Catalog();
  if (WSQL_CatalogPtr->GetTable("KDM.DEMOCPU") != nullptr) return;
  auto* table = new WSQL_Table("KDM.DEMOCPU", "Demo_CPU", "");
  table->AppendColumn(new WSQL_Column("BUSY", "Busy_Percent", false));
  table->AppendColumn(new WSQL_Column("CPUID", "CPU_ID", false));
  table->AppendColumn(new WSQL_Column("ORIGINNODE", "System_Name", false));
  (void)WSQL_CatalogPtr->AddTable(table);
}

// A hub named HUB_T whose QMX name is known, with optional access lists.
inline std::unique_ptr<WSQL_Hub> MakeHub(const char* queryUser = nullptr,
                                         const char* updateUser = nullptr) {
  auto hub = std::make_unique<WSQL_Hub>("HUB_T", "soap", "soap", nullptr);
  hub->_qmxName = strdup("HUB_T");
  if (queryUser != nullptr) {
    hub->_queryUsers = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
    hub->_queryUsers->AppendEntry(strdup(queryUser));
  }
  if (updateUser != nullptr) {
    hub->_updateUsers = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
    hub->_updateUsers->AppendEntry(strdup(updateUser));
  }
  return hub;
}

struct MethodRun {
  std::unique_ptr<Parsed> p;
  char buffer[WSQL_METHOD_DEFAULTS_SIZE] = {};
  STC1_ rc = 0;

  const WSQL_Request_t& req() const { return p->req; }
  std::string fault() const { return p->fault(); }
  std::string detail() const { return p->detail(); }
  // The value of the first column named name, or "<none>".
  std::string value(const char* name) const {
    for (uint32_t i = 0; i < req().columnCount && int(i) < req().valueCount; i++)
      if (strcmp(req().columns[i], name) == 0) return req().values[i];
    return "<none>";
  }
};

// Parses method with inner, then runs the checks and defaults on hub.
inline std::unique_ptr<MethodRun> RunMethod(const std::string& method, const std::string& inner,
                                            WSQL_Hub* hub) {
  auto r = std::make_unique<MethodRun>();
  r->p = Parse(Call(method, inner));
  EXPECT_EQ(0u, r->p->rc) << method << " " << inner << ": " << r->p->fault();
  r->rc = WSQL_CheckSoapMethod(&r->p->conn, hub, &r->p->req, r->buffer, sizeof r->buffer);
  return r;
}

// Every hub time stamp (16 digits) replaced by "<stamp>", so texts compare whole.
inline std::string Stamps(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    while (i + n < text.size() && n < 16 && text[i + n] >= '0' && text[i + n] <= '9') n++;
    if (n == 16 && (text[i] == '0' || text[i] == '1')) {
      out += "<stamp>";
      i += 16;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

#endif
