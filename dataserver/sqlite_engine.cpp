// dataserver/sqlite_engine.cpp: the embedded engine: one SQLite database file per hub in WAL mode,
// a connection per pooled slot with its prepared statements. A connection is used by one thread
// at a time (opened without SQLite's own mutex); the process-wide settings are made once.
#include <sqlite3.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "dataserver/engine.h"
#include "dataserver/hub_time.h"
#include "platform/sql1.h"

extern const char* const HDS_SqliteSchema;

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return out;
}

class SqliteStatement final : public HDS_Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(_stmt); }

  bool bindNull(int n) override { return sqlite3_bind_null(_stmt, n) == SQLITE_OK; }
  bool bindInteger(int n, long long v) override {
    return sqlite3_bind_int64(_stmt, n, v) == SQLITE_OK;
  }
  bool bindReal(int n, double v) override { return sqlite3_bind_double(_stmt, n, v) == SQLITE_OK; }
  bool bindText(int n, const char* data, size_t length) override {
    return sqlite3_bind_text(_stmt, n, data, int(length), SQLITE_STATIC) == SQLITE_OK;
  }
  bool bindBlob(int n, const void* data, size_t length) override {
    return sqlite3_bind_blob(_stmt, n, data, int(length), SQLITE_STATIC) == SQLITE_OK;
  }

  // Steps, retrying while another writer holds the database.
  HDS_Step step() override {
    for (int attempt = 0;; ++attempt) {
      int rc = sqlite3_step(_stmt);
      if (rc == SQLITE_ROW) return HDS_STEP_ROW;
      if (rc == SQLITE_DONE) return HDS_STEP_DONE;
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt >= 200) return HDS_STEP_FAILED;
      sqlite3_reset(_stmt);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // A value is NULL only when it reads as no text or as zero (reading converts nothing that the
  // type would then misreport), so most values need no separate type call.
  long long integer(int column, bool* null) override {
    long long x = sqlite3_column_int64(_stmt, column);
    *null = x == 0 && sqlite3_column_type(_stmt, column) == SQLITE_NULL;
    return x;
  }
  double real(int column, bool* null) override {
    double x = sqlite3_column_double(_stmt, column);
    *null = x == 0 && sqlite3_column_type(_stmt, column) == SQLITE_NULL;
    return x;
  }
  const char* text(int column, int* length) override {
    const unsigned char* text = sqlite3_column_text(_stmt, column);
    if (text == nullptr) {
      *length = 0;
      return sqlite3_column_type(_stmt, column) == SQLITE_NULL ? nullptr : "";
    }
    *length = sqlite3_column_bytes(_stmt, column);
    return reinterpret_cast<const char*>(text);
  }
  std::string blob(int column) override {
    const void* data = sqlite3_column_blob(_stmt, column);
    return data ? std::string(static_cast<const char*>(data),
                              size_t(sqlite3_column_bytes(_stmt, column)))
                : std::string();
  }
  void reset() override {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
  }
  std::string error() override { return sqlite3_errmsg(_db); }

 private:
  sqlite3* _db;
  sqlite3_stmt* _stmt;
};

class SqliteConnection final : public HDS_Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : _db(db) {}
  ~SqliteConnection() override {
    _statements.clear();
    sqlite3_close_v2(_db);
  }

  HDS_Statement* statement(const std::string& sql, std::string* error) override {
    auto it = _statements.find(sql);
    if (it != _statements.end()) return it->second.get();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(_db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
      *error = sqlite3_errmsg(_db);
      return nullptr;
    }
    auto made = std::make_unique<SqliteStatement>(_db, stmt);
    HDS_Statement* raw = made.get();
    _statements.emplace(sql, std::move(made));
    return raw;
  }

  int execute(const std::string& sql, std::string* error) override {
    char* message = nullptr;
    int rc = sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return 0;
    *error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (!sqlite3_get_autocommit(_db))
      sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);  // a script's own transaction
    return SQL1_STORAGE_ERROR;
  }

  sqlite3* db() const { return _db; }

 private:
  sqlite3* _db;
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> _statements;
};

// Two process-wide SQLite settings for many short statements on concurrent connections, made
// before the first connection initialises the library (a host that initialised SQLite itself keeps
// its own: the calls are then refused and change nothing):
// - memory statistics off: they put one mutex around every allocation SQLite makes, and with a
//   connection per request thread that mutex is where concurrent requests queue;
// - no bulk page-cache reservation: every cache, including the one of each temporary b-tree a
//   statement builds for an IN list or sub-select, would otherwise allocate and free about 80 KB
//   per execution, which the allocator gives back to the system and faults in again.
void configureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  });
}

// hub_stamp(offset): the hub's stamp of now plus offset seconds, for seeding scripts that both
// engines run alike.
void hubStampFunction(sqlite3_context* context, int, sqlite3_value** values) {
  std::string stamp = HDS_HubStampOf(time(nullptr) + sqlite3_value_int64(values[0]));
  sqlite3_result_text(context, stamp.data(), int(stamp.size()), SQLITE_TRANSIENT);
}

class SqliteEngine final : public HDS_Engine {
 public:
  explicit SqliteEngine(std::string path) : _path(std::move(path)) {}

  HDS_Dialect dialect() const override { return HDS_DIALECT_SQLITE; }
  const std::string& location() const override { return _path; }
  int unreachableStatus() const override { return SQL1_STORAGE_ERROR; }
  bool created() const override { return _created; }

  std::unique_ptr<HDS_Connection> connect(std::string* error) override {
    configureLibrary();
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(_path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *error = "cannot open hub database " + _path + ": " +
               (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      return nullptr;
    }
    auto connection = std::make_unique<SqliteConnection>(db);
    sqlite3_busy_timeout(db, 30000);
    sqlite3_create_function(db, "hub_stamp", 1, SQLITE_UTF8, nullptr, hubStampFunction, nullptr,
                            nullptr);
    std::string message;
    if (connection->execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                            "PRAGMA case_sensitive_like=ON;",
                            &message) != 0) {
      *error = "cannot set up hub database: " + message;
      return nullptr;
    }
    return connection;
  }

  // Every table is made with IF NOT EXISTS, so a store of an older version (or one that lacks a
  // table) gets what it lacks, and its version row is brought up to date in the same script.
  // A store written by a newer program is refused.
  int createSchema(HDS_Connection* connection, std::string* error) override {
    sqlite3* db = static_cast<SqliteConnection*>(connection)->db();
    std::string message;
    int version = 0;
    bool hadTables = false;
    if (connection->execute("CREATE TABLE IF NOT EXISTS \"#SCHEMA\"(VERSION INTEGER NOT NULL)",
                            &message) != 0 ||
        !readVersion(db, &version, &hadTables, &message)) {
      *error = "cannot create hub tables: " + message;
      return SQL1_STORAGE_ERROR;
    }
    if (version > kSchemaVersion) {
      *error = "hub database " + _path + " has schema version " + std::to_string(version) +
               ", newer than this program knows (" + std::to_string(kSchemaVersion) +
               "); run a newer hub-server on it";
      return SQL1_STORAGE_ERROR;
    }
    _created = !hadTables;
    std::string current = std::to_string(kSchemaVersion);
    std::string stamp = version == 0 ? "INSERT INTO \"#SCHEMA\"(VERSION) VALUES(" + current + ");"
                        : version < kSchemaVersion
                            ? "UPDATE \"#SCHEMA\" SET VERSION = " + current + ";"
                            : std::string();
    if (connection->execute(std::string(HDS_SqliteSchema) + stamp, &message) == 0) return 0;
    *error = "cannot create hub tables: " + message;
    return SQL1_STORAGE_ERROR;
  }

  int loadTables(HDS_Connection* connection, HDS_Tables* tables, std::string* error) override {
    sqlite3* db = static_cast<SqliteConnection*>(connection)->db();
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND "
                       "name NOT LIKE 'sqlite_%' AND substr(name,1,1) <> '#'",
                       -1, &list, nullptr);
    while (list && sqlite3_step(list) == SQLITE_ROW) {
      auto table = std::make_unique<HDS_Table>();
      table->name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
      std::string pragma = "PRAGMA table_info(\"" + table->name + "\")";
      sqlite3_stmt* info = nullptr;
      sqlite3_prepare_v2(db, pragma.c_str(), -1, &info, nullptr);
      while (info && sqlite3_step(info) == SQLITE_ROW) {
        HDS_Column column;
        column.name = upper(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        column.stored = column.name;
        HDS_DescribeDeclaredType(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)),
                                 &column);
        table->index.emplace(column.name, int(table->columns.size()));
        table->columns.push_back(std::move(column));
      }
      sqlite3_finalize(info);
      std::string key = upper(table->name);
      tables->emplace(key, std::move(table));
    }
    int rc = list ? sqlite3_finalize(list) : SQLITE_ERROR;
    if (rc == SQLITE_OK) return 0;
    *error = std::string("cannot read hub tables: ") + sqlite3_errmsg(db);
    return SQL1_STORAGE_ERROR;
  }

 private:
  // 2: the audit trail O4SRV.TAUDIT.
  enum { kSchemaVersion = 2 };

  // The stored version (0 when none) and whether any hub table was there before.
  static bool readVersion(sqlite3* db, int* version, bool* hadTables, std::string* error) {
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT (SELECT max(VERSION) FROM \"#SCHEMA\"), "
        "EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'O4SRV.TNODELST')";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(stmt) != SQLITE_ROW) {
      *error = sqlite3_errmsg(db);
      sqlite3_finalize(stmt);
      return false;
    }
    *version = sqlite3_column_int(stmt, 0);
    *hadTables = sqlite3_column_int(stmt, 1) != 0;
    sqlite3_finalize(stmt);
    return true;
  }

  std::string _path;
  bool _created = false;
};

}  // namespace

std::unique_ptr<HDS_Engine> HDS_NewSqliteEngine(const std::string& path) {
  return std::make_unique<SqliteEngine>(path);
}
