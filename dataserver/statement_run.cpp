// dataserver/statement_run.cpp: binding a translation's values, running it on a pooled connection
// and copying its rows into `sqlda` descriptors.
#include "dataserver/statement_run.h"

#include <string.h>
#include <time.h>

#include "dataserver/ack_expiry.h"
#include "dataserver/hub_commands.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(hdsrun);

namespace {

// Binds parameter number (1-based) from a marker entry.
bool bindMarker(HDS_Statement* stmt, int number, const sqlvar& v) {
  if (v.sqlind < 0) return stmt->bindNull(number);
  int type = SQL1_BaseType(v.sqltype);
  const char* data = v.sqldata;
  int max = v.sqlmaxlen;
  switch (type) {
    case SQL1_TYPE_CHAR:
    case SQL1_TYPE_NCHAR: {
      int n = max;
      while (n > 0 && (data[n - 1] == ' ' || data[n - 1] == '\0')) --n;
      return stmt->bindText(number, data, size_t(n));
    }
    case SQL1_TYPE_INTEGER: {
      int32_t x;
      memcpy(&x, data, 4);
      return stmt->bindInteger(number, x);
    }
    case SQL1_TYPE_UINTEGER: {
      uint32_t x;
      memcpy(&x, data, 4);
      return stmt->bindInteger(number, x);
    }
    case SQL1_TYPE_SMALLINT: {
      int16_t x;
      memcpy(&x, data, 2);
      return stmt->bindInteger(number, x);
    }
    case SQL1_TYPE_USMALLINT: {
      uint16_t x;
      memcpy(&x, data, 2);
      return stmt->bindInteger(number, x);
    }
    case SQL1_TYPE_BIGINT:
    case SQL1_TYPE_UBIGINT: {
      int64_t x;
      memcpy(&x, data, 8);
      return stmt->bindInteger(number, x);
    }
    case SQL1_TYPE_DOUBLE:
    case SQL1_TYPE_FLOAT: {
      double x;
      memcpy(&x, data, 8);
      return stmt->bindReal(number, x);
    }
    default: {
      int n = v.sqllen < 0 ? 0 : (v.sqllen > max ? max : v.sqllen);
      return stmt->bindText(number, data, size_t(n));
    }
  }
}

}  // namespace

int HDS_Run::bindAll(std::string* error) {
  const HDS_Translation& t = *_translation;
  for (size_t i = 0; i < t.params.size(); ++i) {
    const HDS_Param& p = t.params[i];
    int number = int(i + 1);
    bool bound = true;
    switch (p.kind) {
      case HDS_Param::kText: {
        size_t n = p.text.size();
        if (p.trimBlanks)
          while (n > 0 && p.text[n - 1] == ' ') --n;
        bound = _statement->bindText(number, p.text.data(), n);
        break;
      }
      case HDS_Param::kInteger:
        bound = _statement->bindInteger(number, p.integer);
        break;
      case HDS_Param::kReal:
        bound = _statement->bindReal(number, p.real);
        break;
      case HDS_Param::kNull:
        bound = _statement->bindNull(number);
        break;
      case HDS_Param::kMarker:
        if (!_input || p.marker >= _input->sqln) {
          *error = "input marker " + std::to_string(p.marker + 1) + " has no value";
          return SQL1_BAD_VALUE;
        }
        bound = bindMarker(_statement, number, _input->sqlvar[p.marker]);
        break;
    }
    if (!bound) {
      *error = "cannot bind a value";
      return SQL1_STORAGE_ERROR;
    }
  }
  return 0;
}

// Text of a parameter as bound (command tables read their command and user from it).
std::string HDS_Run::paramText(int index) const {
  if (index < 0) return std::string();
  const HDS_Param& p = _translation->params[size_t(index)];
  if (p.kind == HDS_Param::kText) return p.text;
  if (p.kind == HDS_Param::kMarker && _input && p.marker < _input->sqln) {
    const sqlvar& v = _input->sqlvar[p.marker];
    int n = (v.sqltype & ~1) == 452 || (v.sqltype & ~1) == 1022 ? v.sqlmaxlen : v.sqllen;
    if (n < 0) n = 0;
    if (n > v.sqlmaxlen) n = v.sqlmaxlen;
    std::string text(v.sqldata, size_t(n));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  }
  return std::string();
}

int HDS_Run::runCommand(std::string* error) {
  return HDS_RunCommand(_connection, _translation->command, paramText(_translation->commandParam),
                        paramText(_translation->userParam), error);
}

bool HDS_IsChange(const HDS_Translation& translation) {
  return !translation.query || translation.command != HDS_COMMAND_NONE;
}

void HDS_Run::finish() {
  if (_statement) {
    _statement->reset();
    _statement = nullptr;
  }
  if (_inTransaction) {
    std::string ignored;
    (void)_connection->execute("ROLLBACK", &ignored);  // a lost connection took it along already
    _inTransaction = false;
  }
  if (_connection) _hub->release(_connection);
  _connection = nullptr;
  _rowReady = _finished = false;
}

int HDS_Run::start(HDS_Hub* hub, const HDS_Translation* translation, const sqlda* input,
                   const HDS_AuditEntry* audit, std::string* error) {
  if (audit != nullptr && !HDS_IsChange(*translation)) audit = nullptr;
  int rc = attempt(hub, translation, input, audit, error);
  // A read has no effect, so one that found its pooled connection gone (the database restarted
  // since it was last used) runs again on a new one.
  if (rc == hub->unreachableStatus() && rc != SQL1_STORAGE_ERROR && audit == nullptr &&
      translation->query && translation->command == HDS_COMMAND_NONE)
    rc = attempt(hub, translation, input, nullptr, error);
  if (rc != 0 && audit != nullptr) {
    // Rolled back with its transaction: the failure is what the trail keeps of this change.
    std::string failure;
    HDS_Connection* connection = hub->acquire(&failure);
    if (connection == nullptr || HDS_WriteAuditRow(connection, *audit, rc, &failure) != 0)
      RAS1_TRACE(RAS1_ERROR, "Hub %s: audit row of a failed %s by %s lost: %s", hub->name().c_str(),
                 audit->method.c_str(), audit->user.c_str(), failure.c_str());
    if (connection != nullptr) hub->release(connection);
  }
  return rc;
}

// Runs a transaction statement on the run's connection: SQLite keeps it prepared (it runs with
// every change a client makes), PostgreSQL sends it as it stands.
int HDS_Run::control(const char* text, std::string* error) {
  if (_hub->dialect() != HDS_DIALECT_SQLITE)
    return _connection->execute(text, error) == 0 ? 0 : SQL1_STORAGE_ERROR;
  HDS_Statement* stmt = _connection->statement(text, error);
  if (stmt == nullptr) return SQL1_STORAGE_ERROR;
  HDS_Step step = stmt->step();
  if (step == HDS_STEP_FAILED) *error = stmt->error();
  stmt->reset();
  return step == HDS_STEP_FAILED ? SQL1_STORAGE_ERROR : 0;
}

int HDS_Run::begin(std::string* error) {
  // SQLite: the write lock is taken at once, so that the change never has to upgrade a read
  // lock another connection holds up.
  if (int rc = control(_hub->dialect() == HDS_DIALECT_SQLITE ? "BEGIN IMMEDIATE" : "BEGIN", error))
    return rc;
  _inTransaction = true;
  return 0;
}

int HDS_Run::commit(const HDS_AuditEntry& audit, std::string* error) {
  if (int rc = HDS_WriteAuditRow(_connection, audit, 0, error)) return rc;
  if (int rc = control("COMMIT", error)) return rc;
  _inTransaction = false;
  std::string purge;
  if (HDS_PurgeAuditRowsWhenDue(_hub, _connection, time(nullptr), &purge) != 0)
    RAS1_TRACE(RAS1_ERROR, "Hub %s: %s", _hub->name().c_str(), purge.c_str());
  return 0;
}

// The status of a failure on the run's connection: a communication failure when the engine lost
// the connection, else status.
int HDS_Run::failure(int status, std::string* error) {
  if (_connection && !_connection->usable()) {
    status = _hub->unreachableStatus();
    *error = "lost the hub database " + _hub->engine().location() + ": " + *error;
  }
  finish();
  return status;
}

int HDS_Run::attempt(HDS_Hub* hub, const HDS_Translation* translation, const sqlda* input,
                     const HDS_AuditEntry* audit, std::string* error) {
  finish();
  _hub = hub;
  _translation = translation;
  _input = input;
  // Forgotten before the change too: a list name read meanwhile must not outlive it.
  if (translation->nodeListTable && HDS_IsChange(*translation)) hub->forgetNodeLists();
  _connection = hub->acquire(error);
  if (!_connection) return hub->unreachableStatus();
  // Expired acknowledgements are raised again before anyone reads or changes a status.
  if (translation->situationStatus &&
      HDS_RaiseExpiredAcknowledgements(_connection, hub->dialect(), time(nullptr),
                                       HDS_AckExpiryUnit(), error))
    return failure(SQL1_STORAGE_ERROR, error);
  std::string message;
  _statement = _connection->statement(translation->sql, &message);
  if (!_statement) {
    *error = "storage engine refused the statement: " + message;
    return failure(SQL1_STORAGE_ERROR, error);
  }
  int rc = bindAll(error);
  if (rc == 0 && audit != nullptr) rc = begin(error);
  if (rc == 0 && translation->command != HDS_COMMAND_NONE) rc = runCommand(error);
  if (rc != 0) return failure(rc, error);
  HDS_Step s = _statement->step();
  if (s == HDS_STEP_ROW) {
    _rowReady = true;
  } else if (s == HDS_STEP_DONE) {
    _finished = true;
  } else {
    *error = "statement failed: " + _statement->error();
    return failure(SQL1_STORAGE_ERROR, error);
  }
  if (audit != nullptr && (rc = commit(*audit, error)) != 0) return failure(rc, error);
  // Counted once the change is committed, so that a reader that saw the old count re-reads.
  if (translation->nodeStatus && !translation->query) HDS_NoteNodeStatusChange();
  if (translation->nodeListTable && HDS_IsChange(*translation)) hub->forgetNodeLists();
  return 0;
}

int HDS_Run::next(sqlda* output, std::string* error) {
  if (_rowReady) {
    _rowReady = false;
  } else if (_finished || !_statement) {
    return SQL1_END_OF_ROWS;
  } else {
    HDS_Step s = _statement->step();
    if (s == HDS_STEP_DONE) {
      _finished = true;
      return SQL1_END_OF_ROWS;
    }
    if (s != HDS_STEP_ROW) {
      *error = _statement->error();
      if (!_connection->usable()) {
        *error = "lost the hub database " + _hub->engine().location() + ": " + *error;
        return _hub->unreachableStatus();
      }
      return SQL1_STORAGE_ERROR;
    }
  }
  copyRow(output);
  return 0;
}

void HDS_Run::copyRow(sqlda* output) {
  HDS_Statement* stmt = _statement;
  for (int i = 0; i < output->sqld; ++i) {
    sqlvar& v = output->sqlvar[i];
    int type = SQL1_BaseType(v.sqltype);
    switch (type) {
      case SQL1_TYPE_INTEGER:
      case SQL1_TYPE_SMALLINT:
      case SQL1_TYPE_BIGINT: {
        bool null = false;
        int64_t x = stmt->integer(i, &null);
        v.sqlind = null ? -1 : 0;
        if (type == SQL1_TYPE_INTEGER) {
          int32_t n = int32_t(x);
          memcpy(v.sqldata, &n, 4);
          v.sqllen = 4;
        } else if (type == SQL1_TYPE_SMALLINT) {
          int16_t n = int16_t(x);
          memcpy(v.sqldata, &n, 2);
          v.sqllen = 2;
        } else {
          memcpy(v.sqldata, &x, 8);
          v.sqllen = 8;
        }
        break;
      }
      case SQL1_TYPE_DOUBLE: {
        bool null = false;
        double x = stmt->real(i, &null);
        v.sqlind = null ? -1 : 0;
        memcpy(v.sqldata, &x, 8);
        v.sqllen = 8;
        break;
      }
      default: {
        int n = 0;
        const char* text = stmt->text(i, &n);
        v.sqlind = text == nullptr ? -1 : 0;
        if (n > v.sqlmaxlen) {
          n = v.sqlmaxlen;
          while (n > 0 && (text[n] & 0xC0) == 0x80) --n;  // never cut inside a UTF-8 character
        }
        if (n > 0) memcpy(v.sqldata, text, size_t(n));
        if (type == SQL1_TYPE_CHAR || type == SQL1_TYPE_NCHAR) {
          memset(v.sqldata + n, ' ', size_t(v.sqlmaxlen - n));
          v.sqllen = v.sqlmaxlen;
        } else {
          v.sqllen = int16_t(n);
        }
      }
    }
  }
}
