// dataserver/pg_engine.cpp: the PostgreSQL engine through libpq, for hubs whose store several
// hub-servers share. A connection is one libpq connection used by one thread at a time, with its
// statements prepared once by name; every value travels as a parameter (text, or binary for
// blobs). The schema is versioned in "#SCHEMA" and created or upgraded under an advisory lock, so
// that hub-servers starting together do it once.
#include <libpq-fe.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dataserver/engine.h"
#include "dataserver/hub_store.h"
#include "dataserver/pg_schema.h"
#include "platform/ras1.h"
#include "platform/sql1.h"

RAS1_DEFINE_UNIT(dataserver);

namespace {

// Advisory lock key of schema work: "KSHS" read as a number.
const long long kSchemaLockKey = 0x4B534853;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return out;
}

std::string trimmedMessage(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ignoreNotice(void*, const char*) {}

const char* const kAdoptTables = R"SQL(
DO $$
DECLARE r record;
BEGIN
  FOR r IN SELECT c.relname, a.attname, a.atttypid, a.atttypmod FROM pg_class c
      JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_attribute a ON a.attrelid = c.oid
    WHERE n.nspname = current_schema() AND c.relkind = 'r' AND a.attnum > 0
      AND NOT a.attisdropped AND left(c.relname, 1) <> '#'
      AND a.atttypid IN ('bpchar'::regtype, 'varchar'::regtype)
  LOOP
    EXECUTE format('ALTER TABLE %I ALTER COLUMN %I TYPE TEXT', r.relname, r.attname);
    EXECUTE format('COMMENT ON COLUMN %I.%I IS %L', r.relname, r.attname,
      CASE WHEN r.atttypid = 'bpchar'::regtype THEN 'CHAR' ELSE 'VARCHAR' END ||
      CASE WHEN r.atttypmod > 4 THEN '(' || (r.atttypmod - 4) || ')' ELSE '' END);
  END LOOP;
END $$)SQL";

class PgStatement final : public HDS_Statement {
 public:
  PgStatement(PGconn* connection, std::string name, int parameters)
      : _connection(connection),
        _name(std::move(name)),
        _values(size_t(parameters)),
        _null(size_t(parameters), true),
        _lengths(size_t(parameters), 0),
        _formats(size_t(parameters), 0) {}
  ~PgStatement() override { PQclear(_result); }

  bool bindNull(int n) override {
    if (!slot(n)) return false;
    _null[size_t(n - 1)] = true;
    return true;
  }
  bool bindInteger(int n, long long v) override {
    char text[32];
    snprintf(text, sizeof text, "%lld", v);
    return bindText(n, text, strlen(text));
  }
  bool bindReal(int n, double v) override {
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return bindText(n, text, strlen(text));
  }
  // Text goes as a NUL-terminated copy; text parameters end at their first NUL.
  bool bindText(int n, const char* data, size_t length) override {
    if (!slot(n)) return false;
    size_t i = size_t(n - 1);
    _values[i].assign(data, length);
    _null[i] = false;
    _formats[i] = 0;
    _lengths[i] = int(length);
    return true;
  }
  bool bindBlob(int n, const void* data, size_t length) override {
    if (!slot(n)) return false;
    size_t i = size_t(n - 1);
    _values[i].assign(static_cast<const char*>(data), length);
    _null[i] = false;
    _formats[i] = 1;
    _lengths[i] = int(length);
    return true;
  }

  HDS_Step step() override {
    if (_result == nullptr) return execute();
    return ++_row < _rows ? HDS_STEP_ROW : HDS_STEP_DONE;
  }

  long long integer(int column, bool* null) override {
    *null = PQgetisnull(_result, _row, column) != 0;
    return *null ? 0 : strtoll(PQgetvalue(_result, _row, column), nullptr, 10);
  }
  double real(int column, bool* null) override {
    *null = PQgetisnull(_result, _row, column) != 0;
    return *null ? 0 : strtod(PQgetvalue(_result, _row, column), nullptr);
  }
  const char* text(int column, int* length) override {
    if (PQgetisnull(_result, _row, column)) {
      *length = 0;
      return nullptr;
    }
    *length = PQgetlength(_result, _row, column);
    return PQgetvalue(_result, _row, column);
  }
  // Blobs come back in the text form of bytea: "\x" and two hexadecimal digits a byte.
  std::string blob(int column) override {
    if (PQgetisnull(_result, _row, column)) return std::string();
    const char* text = PQgetvalue(_result, _row, column);
    size_t length = size_t(PQgetlength(_result, _row, column));
    std::string out;
    if (length < 2 || text[0] != '\\' || text[1] != 'x') return out;
    out.reserve((length - 2) / 2);
    for (size_t i = 2; i + 1 < length; i += 2) {
      int high = hexValue(text[i]), low = hexValue(text[i + 1]);
      if (high < 0 || low < 0) return std::string();
      out.push_back(char(high * 16 + low));
    }
    return out;
  }
  void reset() override {
    PQclear(_result);
    _result = nullptr;
    _rows = _row = 0;
    for (size_t i = 0; i < _null.size(); ++i) _null[i] = true;
  }
  std::string error() override { return _error; }

 private:
  bool slot(int n) const { return n >= 1 && size_t(n) <= _values.size(); }

  HDS_Step execute() {
    std::vector<const char*> values(_values.size());
    for (size_t i = 0; i < _values.size(); ++i) values[i] = _null[i] ? nullptr : _values[i].c_str();
    _result = PQexecPrepared(_connection, _name.c_str(), int(values.size()), values.data(),
                             _lengths.data(), _formats.data(), 0);
    ExecStatusType status = PQresultStatus(_result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      _error =
          trimmedMessage(_result ? PQresultErrorMessage(_result) : PQerrorMessage(_connection));
      PQclear(_result);
      _result = nullptr;
      return HDS_STEP_FAILED;
    }
    _rows = PQntuples(_result);
    _row = 0;
    return _rows > 0 ? HDS_STEP_ROW : HDS_STEP_DONE;
  }

  PGconn* _connection;
  std::string _name;
  std::vector<std::string> _values;
  std::vector<bool> _null;
  std::vector<int> _lengths, _formats;
  PGresult* _result = nullptr;
  int _rows = 0, _row = 0;
  std::string _error;
};

class PgConnection final : public HDS_Connection {
 public:
  explicit PgConnection(PGconn* connection) : _connection(connection) {}
  ~PgConnection() override {
    _statements.clear();
    PQfinish(_connection);
  }

  HDS_Statement* statement(const std::string& sql, std::string* error) override {
    auto it = _statements.find(sql);
    if (it != _statements.end()) return it->second.get();
    std::string name = "s" + std::to_string(++_prepared);
    PGresult* result = PQprepare(_connection, name.c_str(), sql.c_str(), 0, nullptr);
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
      *error = trimmedMessage(result ? PQresultErrorMessage(result) : PQerrorMessage(_connection));
    PQclear(result);
    if (!ok) return nullptr;
    PGresult* described = PQdescribePrepared(_connection, name.c_str());
    int parameters = PQresultStatus(described) == PGRES_COMMAND_OK ? PQnparams(described) : 0;
    PQclear(described);
    auto made = std::make_unique<PgStatement>(_connection, name, parameters);
    HDS_Statement* raw = made.get();
    _statements.emplace(sql, std::move(made));
    return raw;
  }

  int execute(const std::string& sql, std::string* error) override {
    PGresult* result = PQexec(_connection, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
      *error = trimmedMessage(result ? PQresultErrorMessage(result) : PQerrorMessage(_connection));
    PQclear(result);
    if (ok) return 0;
    if (PQtransactionStatus(_connection) == PQTRANS_INERROR) {
      PGresult* rollback = PQexec(_connection, "ROLLBACK");  // a script's own transaction
      PQclear(rollback);
    }
    return SQL1_STORAGE_ERROR;
  }

  bool usable() override { return PQstatus(_connection) == CONNECTION_OK; }

  PGconn* raw() const { return _connection; }

 private:
  PGconn* _connection;
  unsigned long _prepared = 0;
  std::unordered_map<std::string, std::unique_ptr<PgStatement>> _statements;
};

// The first column of the first row of a query without values; false with error set.
bool scalar(PGconn* connection, const char* sql, std::string* value, bool* found,
            std::string* error) {
  PGresult* result = PQexec(connection, sql);
  bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
  *found = ok && PQntuples(result) > 0;
  if (*found) *value = PQgetvalue(result, 0, 0);
  if (!ok) *error = trimmedMessage(PQresultErrorMessage(result));
  PQclear(result);
  return ok;
}

// The names of O4SRV.TNODELST's lists as the change watch read them (see
// HDS_Engine::nodeLists). The watch publishes what it read only when this process forgot nothing
// while it read: a change of ours may have come after its read, and is then read on the next
// round, which forgetting asks for.
class NodeLists {
 public:
  std::shared_ptr<const std::unordered_set<std::string>> get(unsigned long* serial) const {
    std::lock_guard<std::mutex> guard(_lock);
    *serial = _serial.load(std::memory_order_relaxed);
    return _names;
  }
  unsigned long serial() const { return _serial.load(std::memory_order_acquire); }

  void forget() {
    std::lock_guard<std::mutex> guard(_lock);
    ++_forgotten;
    _names = nullptr;
    _serial.fetch_add(1, std::memory_order_acq_rel);
    _wanted.store(true, std::memory_order_release);
  }
  // True once when a read was asked for since the last call.
  bool wanted() { return _wanted.exchange(false, std::memory_order_acq_rel); }

  // Reads the names on connection (a listening one: a change after this read is heard). False
  // when the query failed; the names are then unknown.
  bool read(PGconn* connection) {
    unsigned long forgotten;
    {
      std::lock_guard<std::mutex> guard(_lock);
      forgotten = _forgotten;
    }
    PGresult* result = PQexec(connection,
                              "SELECT DISTINCT nodelist FROM \"O4SRV.TNODELST\" "
                              "WHERE nodetype IN ('M', ' ', '') AND nodelist IS NOT NULL");
    bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    std::shared_ptr<std::unordered_set<std::string>> names;
    if (ok) {
      names = std::make_shared<std::unordered_set<std::string>>();
      for (int row = 0; row < PQntuples(result); ++row)
        names->emplace(PQgetvalue(result, row, 0), size_t(PQgetlength(result, row, 0)));
    }
    PQclear(result);
    std::lock_guard<std::mutex> guard(_lock);
    if (_forgotten != forgotten) names = nullptr;  // asked for again already
    _names = std::move(names);
    _serial.fetch_add(1, std::memory_order_acq_rel);
    return ok;
  }
  void unknown() {
    std::lock_guard<std::mutex> guard(_lock);
    if (_names == nullptr) return;
    _names = nullptr;
    _serial.fetch_add(1, std::memory_order_acq_rel);
  }

 private:
  mutable std::mutex _lock;
  std::shared_ptr<const std::unordered_set<std::string>> _names;
  unsigned long _forgotten = 0;
  std::atomic<unsigned long> _serial{0};
  std::atomic<bool> _wanted{false};
};

// Listens on the change channel on a connection of its own and counts each notice it hears. A
// lost connection counts as a change too (what happened meanwhile went unheard), and the watch
// tries again every second until the database is back. A change of node status, or a gap in which
// one may have gone unheard, also moves the process-wide node status count that the thru-node
// answers kept by the request layer hang on.
class ChangeWatch {
 public:
  ChangeWatch(std::string uri, std::string location, std::atomic<unsigned long>* changes,
              NodeLists* nodeLists, std::atomic<unsigned long>* userSerial)
      : _uri(std::move(uri)),
        _location(std::move(location)),
        _changes(changes),
        _nodeLists(nodeLists),
        _userSerial(userSerial),
        _thread([this] { run(); }) {}
  ~ChangeWatch() {
    {
      std::lock_guard<std::mutex> guard(_lock);
      _stop = true;
    }
    _wake.notify_all();
    _thread.join();
  }

 private:
  bool stopping(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(_lock);
    return _wake.wait_for(guard, wait, [this] { return _stop; });
  }

  PGconn* listen() {
    PGconn* connection = PQconnectdb(_uri.c_str());
    if (connection != nullptr && PQstatus(connection) == CONNECTION_OK) {
      PQsetNoticeProcessor(connection, ignoreNotice, nullptr);
      std::string sql = std::string("LISTEN ") + HDS_PgChangeChannel;
      PGresult* result = PQexec(connection, sql.c_str());
      bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
      PQclear(result);
      if (ok) return connection;
    }
    PQfinish(connection);
    return nullptr;
  }

  void run() {
    bool heard = true;  // the first connection is the first refresh
    while (!stopping(std::chrono::milliseconds(0))) {
      PGconn* connection = listen();
      if (connection == nullptr) {
        if (heard)
          RAS1_TRACE(RAS1_ERROR, "Change watch on hub database %s lost; retrying",
                     _location.c_str());
        heard = false;
        if (stopping(std::chrono::milliseconds(1000))) return;
        continue;
      }
      if (!heard) RAS1_TRACE(RAS1_ERROR, "Change watch on hub database %s back", _location.c_str());
      heard = true;
      changed(true);
      // Even, then odd: a log-on remembered before this connection listened stands no more.
      _userSerial->fetch_add(2, std::memory_order_acq_rel);
      _userSerial->fetch_or(1, std::memory_order_acq_rel);
      watch(connection);
      _userSerial->fetch_add(1, std::memory_order_acq_rel);  // odd to even: not listening
      _nodeLists->unknown();
      PQfinish(connection);
      changed(true);
    }
  }

  // Counts notifications until the connection fails or the watch stops, and reads the node
  // lists again after each change of them (notices that come during the read are queued).
  void watch(PGconn* connection) {
    struct pollfd fd = {PQsocket(connection), POLLIN, 0};
    bool readLists = true;
    while (!stopping(std::chrono::milliseconds(0))) {
      while (PGnotify* notice = PQnotifies(connection)) {
        const char* table = notice->extra != nullptr ? notice->extra : "";
        if (strcmp(table, HDS_PgUserTable) == 0) {
          _userSerial->fetch_add(2, std::memory_order_acq_rel);  // stays odd
          PQfreemem(notice);
          continue;
        }
        if (strcmp(table, HDS_PgNodeListTable) == 0) readLists = true;
        changed(strcmp(table, HDS_PgNodeStatusTable) == 0);
        PQfreemem(notice);
      }
      if (_nodeLists->wanted()) readLists = true;
      if (readLists) {
        readLists = false;
        if (!_nodeLists->read(connection) && PQstatus(connection) != CONNECTION_OK) return;
        continue;
      }
      int ready = poll(&fd, 1, 200);
      if (ready < 0) return;
      if (ready == 0) continue;
      if (PQconsumeInput(connection) == 0) return;
    }
  }

  // Node status first: a reader that sees the hub's count move finds the node status count
  // moved already.
  void changed(bool nodeStatus) {
    if (nodeStatus) HDS_NoteNodeStatusChange();
    _changes->fetch_add(1, std::memory_order_acq_rel);
  }

  std::string _uri, _location;
  std::atomic<unsigned long>* _changes;
  NodeLists* _nodeLists;
  std::atomic<unsigned long>* _userSerial;
  std::mutex _lock;
  std::condition_variable _wake;
  bool _stop = false;
  std::thread _thread;
};

class PgEngine final : public HDS_Engine {
 public:
  explicit PgEngine(std::string uri) : _uri(std::move(uri)), _location(withoutPassword(_uri)) {}

  void watchChanges(std::atomic<unsigned long>* changes) override {
    if (!_watch)
      _watch = std::make_unique<ChangeWatch>(_uri, _location, changes, &_nodeLists, &_userSerial);
  }
  std::shared_ptr<const std::unordered_set<std::string>> nodeLists(
      unsigned long* serial) const override {
    return _nodeLists.get(serial);
  }
  unsigned long nodeListSerial() const override { return _nodeLists.serial(); }
  void forgetNodeLists() override { _nodeLists.forget(); }
  unsigned long userSerial() const override { return _userSerial.load(std::memory_order_acquire); }

  HDS_Dialect dialect() const override { return HDS_DIALECT_POSTGRES; }
  const std::string& location() const override { return _location; }
  int unreachableStatus() const override { return SQL1_NO_SERVER; }
  bool created() const override { return _created; }

  std::unique_ptr<HDS_Connection> connect(std::string* error) override {
    PGconn* connection = PQconnectdb(_uri.c_str());
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
      *error = "cannot connect to hub database " + _location + ": " +
               trimmedMessage(connection ? PQerrorMessage(connection) : "out of memory");
      PQfinish(connection);
      return nullptr;
    }
    PQsetNoticeProcessor(connection, ignoreNotice, nullptr);
    return std::make_unique<PgConnection>(connection);
  }

  int createSchema(HDS_Connection* connection, std::string* error) override {
    PGconn* pg = static_cast<PgConnection*>(connection)->raw();
    std::string message;
    int rc = upgrade(connection, pg, &message);
    if (rc == 0) return 0;
    if (PQtransactionStatus(pg) != PQTRANS_IDLE) connection->execute("ROLLBACK", &message);
    *error = _refusal.empty() ? "cannot create hub tables: " + message : _refusal;
    return SQL1_STORAGE_ERROR;
  }

  // Fixed and variable text of a script's tables becomes TEXT with the declared type in the
  // column's comment, as in the hub's own tables: fixed text would otherwise keep blank padding
  // that comparisons and LIKE see, and a longer value would be refused instead of stored.
  int adoptTables(HDS_Connection* connection, std::string* error) override {
    std::string message;
    if (connection->execute(kAdoptTables, &message) == 0) return 0;
    *error = "cannot adopt the script's tables: " + message;
    return SQL1_STORAGE_ERROR;
  }

  int loadTables(HDS_Connection* connection, HDS_Tables* tables, std::string* error) override {
    PGconn* pg = static_cast<PgConnection*>(connection)->raw();
    PGresult* result =
        PQexec(pg,
               "SELECT c.relname, a.attname, coalesce(col_description(c.oid, a.attnum), "
               "format_type(a.atttypid, a.atttypmod)) FROM pg_class c "
               "JOIN pg_namespace n ON n.oid = c.relnamespace "
               "JOIN pg_attribute a ON a.attrelid = c.oid "
               "WHERE n.nspname = current_schema() AND c.relkind IN ('r','v','p','m') "
               "AND a.attnum > 0 AND NOT a.attisdropped AND left(c.relname, 1) <> '#' "
               "ORDER BY c.relname, a.attnum");
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      *error = "cannot read hub tables: " + trimmedMessage(PQresultErrorMessage(result));
      PQclear(result);
      return SQL1_STORAGE_ERROR;
    }
    HDS_Table* table = nullptr;
    for (int row = 0; row < PQntuples(result); ++row) {
      const char* name = PQgetvalue(result, row, 0);
      if (table == nullptr || table->name != name) {
        auto made = std::make_unique<HDS_Table>();
        made->name = name;
        table = made.get();
        tables->emplace(upper(name), std::move(made));
      }
      HDS_Column column;
      column.stored = PQgetvalue(result, row, 1);
      column.name = upper(column.stored);
      HDS_DescribeDeclaredType(PQgetvalue(result, row, 2), &column);
      table->index.emplace(column.name, int(table->columns.size()));
      table->columns.push_back(std::move(column));
    }
    PQclear(result);
    return 0;
  }

 private:
  // "postgresql://user:secret@host/db?password=secret" is named "postgresql://user@host/db?..."
  // in every message: the password of the user part goes, and so do the parameters, which may
  // carry one under any spelling the connection library decodes.
  static std::string withoutPassword(const std::string& uri) {
    size_t scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    size_t query = uri.find('?', scheme + 3);
    std::string name = uri.substr(0, query);
    if (query != std::string::npos) name += "?...";
    size_t at = name.find('@', scheme + 3), slash = name.find('/', scheme + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return name;
    size_t colon = name.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return name;
    return name.substr(0, colon) + name.substr(at);
  }

  int upgrade(HDS_Connection* connection, PGconn* pg, std::string* error) {
    std::string lock = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) +
                       "); CREATE TABLE IF NOT EXISTS \"#SCHEMA\"(VERSION INTEGER NOT NULL)";
    if (int rc = connection->execute(lock, error)) return rc;
    std::string text;
    bool found = false;
    if (!scalar(pg, "SELECT VERSION FROM \"#SCHEMA\"", &text, &found, error))
      return SQL1_STORAGE_ERROR;
    int version = found ? atoi(text.c_str()) : 0;
    if (version > HDS_PG_SCHEMA_VERSION) {
      _refusal = "hub database " + _location + " has schema version " + std::to_string(version) +
                 ", newer than this program knows (" + std::to_string(HDS_PG_SCHEMA_VERSION) +
                 "); run a newer hub-server on it";
      return SQL1_STORAGE_ERROR;
    }
    _created = version == 0;
    for (int step = version + 1; step <= HDS_PG_SCHEMA_VERSION; ++step) {
      if (int rc = connection->execute(HDS_PgSchemaStep(step), error)) return rc;
      RAS1_TRACE(RAS1_FLOW, "Hub database %s: schema version %d %s", _location.c_str(), step,
                 step == 1 ? "created" : "reached by upgrade");
    }
    std::string stamp =
        found ? "UPDATE \"#SCHEMA\" SET VERSION = " : "INSERT INTO \"#SCHEMA\"(VERSION) VALUES(";
    stamp += std::to_string(HDS_PG_SCHEMA_VERSION) + (found ? "" : ")") + "; COMMIT";
    return connection->execute(stamp, error);
  }

  std::string _uri, _location;
  std::string _refusal;
  bool _created = false;
  NodeLists _nodeLists;  // before the watch, which writes it and the user serial until it stops
  std::atomic<unsigned long> _userSerial{0};  // even: no watch listening yet
  std::unique_ptr<ChangeWatch> _watch;
};

}  // namespace

std::unique_ptr<HDS_Engine> HDS_NewPgEngine(const std::string& uri) {
  return std::make_unique<PgEngine>(uri);
}
