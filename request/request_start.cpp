// request/request_start.cpp: InitReq (table resolution, credentials, statement) and Start (user
// check, logon, create, input binding) of a WSQL_Request. Runs on the thread that owns the request.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/request.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshreqs);

namespace {

// Serialises dynamic additions to the catalog so two requests never add the same table twice.
pthread_mutex_t dynamicTableMutex = PTHREAD_MUTEX_INITIALIZER;

// The table of an APPL.VNAME view name: APPL.NAME, when the text has that form.
bool viewBaseName(const char* table, char* out, size_t size) {
  const char* dot = strchr(table, '.');
  if (dot == nullptr || dot == table || dot[1] != 'V' || dot[2] == '\0') return false;
  snprintf(out, size, "%.*s.%s", static_cast<int>(dot - table), table, dot + 2);
  return true;
}

WSQL_Table* findTable(WSQL_Catalog* catalog, WSQL_Request_t* req) {
  if (catalog == nullptr || req->table == nullptr) return nullptr;
  WSQL_Table* table = nullptr;
  if ((req->methods & WSQL_CT_GET) && (req->elements & WSQL_EL_OBJECT))
    table = catalog->GetTableByObject(req->table);
  else
    table = catalog->GetTable(req->table);
  char base[64];
  if (table == nullptr && viewBaseName(req->table, base, sizeof base)) {
    table = catalog->GetTable(base);
    req->viewTable = 1;
  }
  return table;
}

// A table for an object the catalog does not know but whose columns the client named. Only a
// plain identifier that fits the table's name field becomes one: the name goes into SQL unquoted.
WSQL_Table* addDynamicTable(WSQL_Catalog* catalog, const char* name) {
  if (catalog == nullptr || !WSQL_IsSqlIdentifier(name, true) || strlen(name) > 19) return nullptr;
  pthread_mutex_lock(&dynamicTableMutex);
  WSQL_Table* table = catalog->GetTable(name);
  if (table == nullptr) {
    table = new WSQL_Table(name, name, WSQL_DYNAMIC_OBJECT);
    table->dynamic = true;
    if (catalog->AddTable(table) != 0) {
      delete table;
      table = catalog->GetTable(name);
    }
  }
  pthread_mutex_unlock(&dynamicTableMutex);
  return table;
}

// A 16-character field, zero-padded; a value of 16 characters has no terminator.
void copy16(char* dst, const char* src) {
  memset(dst, 0, 16);
  if (src != nullptr) memcpy(dst, src, strnlen(src, 16));
}

}  // namespace

bool WSQL_IsSqlIdentifier(const char* name, bool qualified) {
  if (name == nullptr || *name == '\0') return false;
  int dots = 0;
  bool partStart = true;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '.') {
      if (!qualified || partStart || ++dots > 1) return false;
      partStart = true;
      continue;
    }
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (partStart ? !letter : !(letter || digit)) return false;
    partStart = false;
  }
  return !partStart;
}

STC1_ WSQL_Request::InitReq(WSQL_Request_t* req, const char* action) {
  return PFM1_Guard(
      &RAS1__unit, __LINE__, "Abend detected creating Client Request", KSH_FAULT, [&]() -> STC1_ {
        WSQL_Catalog* catalog = WSQL_GetCatalog();
        RAS1_TRACE(RAS1_FLOW, "req->methods = %#.08X", req->methods);
        _table = findTable(catalog, req);
        if (_table == nullptr && req->columnCount > 0 && req->table != nullptr)
          _table = addDynamicTable(catalog, req->table);

        _reqt = req;
        _flags = req->options;
        _credentials = _userid;
        copy16(_userid, req->userid);
        copy16(_password, req->password);
        copy16(_client, req->client);

        if (req->elements & WSQL_EL_PERSIST) {
          int limit = persistLimit();
          if (persistedCount(_userid) >= limit) {
            char text[96];
            snprintf(text, sizeof text, "Too many persisted requests: at most %d per user.", limit);
            RAS1_TRACE(RAS1_ERROR, "%s User %.16s", text, _userid);
            if (_conn != nullptr) _conn->setRequestError(true, text, nullptr, 0);
            return KSH_REFUSED;
          }
          _state |= WSQL_RS_PERSISTED;
          _flags |= WSQL_RQ_ASYNC;
          if (req->filterCount >= 1 || req->valueCount >= 1) _flags |= WSQL_RQ_BIND_INPUTS;
        }
        if ((_flags & WSQL_RQ_ASYNC) && !_eventReady) {
          EventRecord_Init(&_event);
          _eventReady = true;
          _exit.kind = SQL1_EXIT_ROUTINE;
          _exit.routine = &WSQL_Request::Exit;
          _exit.parameter = reinterpret_cast<void*>(static_cast<uintptr_t>(_handle));  // see Exit
        }
        if (_table == nullptr) {
          const char* name = req->table != nullptr ? req->table : "";
          RAS1_TRACE(RAS1_ERROR, "Unable to find table/object %s", name);
          if (_conn != nullptr) _conn->setRequestError(true, "Invalid object name", name, 0);
          return KSH_NOT_FOUND;
        }
        if (req->history) {
          _historyTable = true;
          _table = CreateHistoricalTable(_table);
        }
        STC1_ rc;
        uint32_t built;
        if (action != nullptr && WSQL_CaseCompare(action, "insert") == 0) {
          rc = buildInsertSQL(req);
          built = WSQL_RQ_INSERT_BUILT;
        } else if (action != nullptr && WSQL_CaseCompare(action, "delete") == 0) {
          rc = buildDeleteSQL(req);
          built = WSQL_RQ_DELETE_BUILT;
        } else if (action != nullptr && WSQL_CaseCompare(action, "update") == 0) {
          rc = buildUpdateSQL(req);
          built = WSQL_RQ_UPDATE_BUILT;
        } else {
          rc = buildSQL(req);
          built = WSQL_RQ_SELECT_BUILT;
        }
        if (rc != 0) return rc;
        _flags |= built;
        _select = new DS_SQLSelect(_hub, _sql);
        _parseResults = req->parse != 0;
        if ((_flags & WSQL_RQ_SUBSELECT) && req->subSql != nullptr)
          _subSelect = new DS_SQLSelect(_hub, const_cast<char*>(req->subSql));
        return 0;
      });
}

namespace {

bool isValidationRefusal(int status) {
  switch (status) {
    case 1021:
    case 1005:
    case 1006:
    case 1010:
    case 1011:
    case 11:
    case 1015:
    case 8:
      return true;
    default:
      return false;
  }
}

}  // namespace

STC1_ WSQL_Request::Start() {
  return PFM1_Guard(
      &RAS1__unit, __LINE__, "Abend detected starting Client Request", KSH_FAULT, [&]() -> STC1_ {
        if (_select == nullptr) return KSH_NOT_FOUND;
        if (_credentials != nullptr) {
          STC1_ rc = verifyUser();
          if (rc != 0) {
            if (_conn != nullptr)
              _conn->setRequestError(true, "Hub User Access List Validation Failed.", nullptr, 0);
            return rc;
          }
        }
        int mode = 0;
        if (_flags & WSQL_RQ_SOAP) {
          memcpy(_select->_logon, _userid, 16);
          memcpy(_select->_logon + 16, _password, 16);
          memcpy(_select->_logon + 32, _client, 16);
          mode = 1;
        } else {
          _select->_useGlobalPath = 1;
        }
        int status = _select->login(mode);
        if (status == 0) {
          if ((_flags & WSQL_RQ_SUBSELECT) && (_flags & WSQL_RQ_BIND_INPUTS) && _subSelect) {
            _subSelect->_useGlobalPath = 1;
            status = _subSelect->login(mode);
            if (status == 0) status = _subSelect->create(0, nullptr);
            if (status == 0) status = _select->create(0, nullptr);
            if (status == 0 && (_flags & WSQL_RQ_SUB_MARKERS)) status = buildSubInput(_reqt);
            if (status == 0) status = _subSelect->open();
            while (status == 0) {
              status = _subSelect->fetch();
              if (status != 0) break;
              if (_select->_phase != DS_PHASE_CREATED && _select->_phase != DS_PHASE_OPEN) {
                RAS1_TRACE(RAS1_ERROR, "Request not Created %d.", status);
                status = KSH_REFUSED;
                break;
              }
              if (_select->_phase == DS_PHASE_OPEN) (void)_select->close();
              status = buildInput(_reqt);
              if (status == 0) status = _select->open();
              if (status == 0) status = _select->close();
            }
            if (status == static_cast<int>(KSH_END_OF_ROWS)) status = 0;
          } else {
            bool async = (_flags & WSQL_RQ_SOAP) && (_flags & WSQL_RQ_ASYNC);
            status = _select->create(0, async ? &_exit : nullptr);
            _completionExit = status == 0 && async;
            if (status == 0 && (_flags & WSQL_RQ_BIND_INPUTS)) {
              if (_select->_phase != DS_PHASE_CREATED) {
                RAS1_TRACE(RAS1_ERROR, "Request not Created %d.", status);
                status = KSH_REFUSED;
              } else {
                status = buildInput(_reqt);
              }
            }
          }
          if (status == -1) {
            RAS1_TRACE(RAS1_ERROR, "Request Protocol Error (-1) %d.", status);
            status = KSH_REFUSED;
          } else if (status != 0) {
            RAS1_TRACE(RAS1_ERROR, "Request Error %d.", status);
          }
          return static_cast<STC1_>(status);
        }
        reportLogonFailure(status);
        return static_cast<STC1_>(status);
      });
}

void WSQL_Request::reportLogonFailure(int status) {
  if (_conn == nullptr) return;
  char user[17];
  snprintf(user, sizeof user, "%.16s", _userid);
  const char* hubName = _hub->_name != nullptr ? _hub->_name : "";
  if (isValidationRefusal(status))
    _conn->setRequestError(true, "QMX logon validation failed.", user, 0);
  else if (status == KSH_HUB_TOO_OLD && !(_hub->_hubFlags & 0x10))
    _conn->setRequestError(true, "HUB Version is incompatible.", hubName, 0);
  else
    _conn->setRequestError(true, "Unable to connect to QMX.", hubName, 0);
}

STC1_ WSQL_Request::logOnToContinue(const WSQL_Request_t* req) {
  // The same log-on a new request makes in Start: the credentials of this call, validated by the
  // hub, never those the request was created with.
  DS_SQLRequest probe(_hub, nullptr);
  copy16(probe._logon, req->userid);
  copy16(probe._logon + 16, req->password);
  copy16(probe._logon + 32, req->client);
  int status = probe.login((_flags & WSQL_RQ_SOAP) ? DS_LOGIN_VALIDATE : 0);
  if (status == 0) return 0;
  RAS1_TRACE(RAS1_ERROR, "Persisted request %u not continued: log-on of %.16s refused, status %d",
             _handle, req->userid, status);
  reportLogonFailure(status);
  return static_cast<STC1_>(status);
}
