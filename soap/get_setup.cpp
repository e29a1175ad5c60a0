// soap/get_setup.cpp: the CT_Get setup. One call per CT_Get request on the request's thread.
#include "soap/get_setup.h"

#include <stdio.h>
#include <string.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshprs);

namespace {

const STC1_ kNotFound = 400;  // reported to the client, never returned past the SOAP start

const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

class GetSetup {
 public:
  GetSetup(WSQL_HttpServer* conn, WSQL_Request_t* req) : _conn(conn), _req(req) {}

  STC1_ run();
  const char* message() const { return _message; }

 private:
  STC1_ addDefaultTarget();
  WSQL_Table* findTable();
  STC1_ checkColumns(WSQL_Table* table);
  STC1_ checkFilters(WSQL_Table* table);
  bool known(WSQL_Table* table, const char* name, bool isAttribute, char* original);
  STC1_ notFound(const char* format, const char* name) __attribute__((format(printf, 2, 0)));

  WSQL_HttpServer* _conn;
  WSQL_Request_t* _req;
  char _message[160] = "";
};

STC1_ GetSetup::run() {
  STC1_ rc = addDefaultTarget();
  if (rc != 0) return rc;
  if (_req->columnCount == 0 && _req->filterCount < 1) return 0;
  WSQL_Table* table = findTable();
  if (table != nullptr) {
    rc = checkColumns(table);
    if (rc == 0) rc = checkFilters(table);
    return rc;
  }
  if (_req->methods & WSQL_CT_ACTION) return 0;  // a CT_Action may address what the catalog lacks
  if (_req->elements & WSQL_EL_OBJECT)
    return notFound("CT_Get object \"%s\" Not Found.", _req->table);
  return notFound("CT_Get table \"%s\" Not Found.", _req->table);
}

STC1_ GetSetup::addDefaultTarget() {
  if ((_req->methods & WSQL_CT_ACTION) || (_req->elements & WSQL_EL_TARGETS)) return 0;
  if (_req->parmCount >= WSQL_MAX_PARMS) return KSH_NO_ROOM;
  _req->parms[_req->parmCount].name = "NODELIST";
  _req->parms[_req->parmCount].value = "*ALL";
  _req->parmCount++;
  _req->options |= WSQL_OPT_ALL_SYSTEMS;
  return 0;
}

WSQL_Table* GetSetup::findTable() {
  if (_req->table == nullptr) return nullptr;
  WSQL_Catalog* catalog = WSQL_GetCatalog();
  if (catalog == nullptr) return nullptr;
  if (_req->elements & WSQL_EL_OBJECT) return catalog->GetTableByObject(_req->table);
  return catalog->GetTable(_req->table);
}

STC1_ GetSetup::checkColumns(WSQL_Table* table) {
  bool attributes = _req->attributeMode != 0;
  for (uint32_t i = 0; i < _req->columnCount; i++) {
    char original[80];
    if (known(table, _req->columns[i], attributes, original)) continue;
    return attributes ? notFound("CT_Get attribute \"%s\" Not Found.", original)
                      : notFound("CT_Get column \"%s\" Not Found.", original);
  }
  return 0;
}

STC1_ GetSetup::checkFilters(WSQL_Table* table) {
  for (int i = 0; i < _req->filterCount; i++) {
    const WSQL_Filter_t& f = _req->filters[i];
    char original[80];
    if (known(table, f.column, f.isAttribute != 0, original)) continue;
    return f.isAttribute ? notFound("CT_Get filter attribute \"%s\" Not Found.", original)
                         : notFound("CT_Get filter column \"%s\" Not Found.", original);
  }
  return 0;
}

// True when table has the column or attribute name; the history time stamp is always known.
// An attribute name is converted in place first: its text is the parsed document's (writable,
// see request_record.h). original receives the name as the client wrote it (79 characters).
bool GetSetup::known(WSQL_Table* table, const char* name, bool isAttribute, char* original) {
  (void)WSQL_CopyField(original, 80, orEmpty(name));  // a longer name is shown cut
  if (name == nullptr) return false;
  if (!isAttribute) {
    if (_req->history && WSQL_CaseCompare(name, "WRITETIME") == 0) return true;
    return table->GetColumn(name) != nullptr;
  }
  if (_req->history && WSQL_CaseCompare(name, "Write_Time") == 0) return true;
  (void)WSQL_ConvertAttr(const_cast<char*>(name));  // always 0
  return table->GetAttr(name) != nullptr;
}

// Keeps the message for the client fault and traces it. The user id stays out of the trace.
STC1_ GetSetup::notFound(const char* format, const char* name) {
  snprintf(_message, sizeof _message, format, orEmpty(name));
  RAS1_TRACE(RAS1_ERROR, "%s Request %s %.16s", _message, _conn->getRequestClient(), "xxxxxxx");
  return kNotFound;
}

}  // namespace

STC1_ WSQL_SetupGetMethod(WSQL_HttpServer* conn, WSQL_Request_t* req) {
  unsigned level = RAS1_LEVEL();
  if (level & RAS1_EVENTS) RAS1_Event(&RAS1__unit, __LINE__, RAS1_ENTRY);
  GetSetup setup(conn, req);
  bool finished = false;
  STC1_ rc = PFM1_Guard(&RAS1__unit, __LINE__, "CT_Get setup", KSH_FAULT, [&]() -> STC1_ {
    STC1_ status = setup.run();
    finished = true;
    return status;
  });
  if (!finished) {
    // A fault of ours, not of the client's request: reported as a server fault.
    RAS1_TRACE(RAS1_ERROR, "Abend detected processing CT_Get Method values");
    conn->setRequestError(false, "CT_Get Method values abnormal end", nullptr, KSH_FAULT);
    rc = KSH_FAULT;
  } else if (rc == kNotFound) {
    conn->setRequestError(true, setup.message(), nullptr, rc);
  } else if (rc == KSH_NO_ROOM) {
    RAS1_TRACE(RAS1_ERROR, "Insufficient resources for CT_Get default values");
    conn->setRequestError(false, "Unable to obtain memory.", nullptr, rc);
  } else if (rc != 0) {
    char text[64];
    snprintf(text, sizeof text, "CT_Get method setup processing error. %u", rc);
    conn->setRequestError(true, text, nullptr, rc);
  }
  if (level & RAS1_EVENTS) RAS1_Event(&RAS1__unit, __LINE__, RAS1_EXIT_VALUE, rc);
  return rc;
}
