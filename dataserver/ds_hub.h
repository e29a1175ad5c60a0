// dataserver/ds_hub.h: one hub's data server: its SQLite database (WAL), pooled connections with
// their prepared statements, the table metadata the translator reads, users, version attributes,
// injected communication failures and call counters. Every member function is thread safe.
#ifndef KSH_DATASERVER_DS_HUB_H
#define KSH_DATASERVER_DS_HUB_H

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct DS_Translation;

// A column as the hub describes it: hub type code and maximum length in bytes.
struct DS_Column {
  std::string name;  // declared name, upper case
  int type = 452;
  int maxLength = 0;
  bool fixedText() const { return type == 452 || type == 1022; }
  bool text() const { return type == 452 || type == 1022 || type == 448 || type == 1018; }
};

// A table of the hub: qualified name ("O4SRV.TNODELST") is also its SQLite table name.
struct DS_Table {
  std::string name;
  std::vector<DS_Column> columns;
  std::unordered_map<std::string, int> index;  // upper-case column name -> position
  const DS_Table* history = nullptr;           // "<name>#H", first column WRITETIME
  int find(std::string_view column) const;     // position or -1
};

// One pooled SQLite connection with its prepared statements, keyed by SQLite text.
struct DS_Connection {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements;
  // The last second in which this connection found no expired acknowledgement (-1: never).
  // Expiries fall on whole seconds, so the answer holds for the rest of that second.
  long long ackCheckedSecond = -1;
  ~DS_Connection();
  // The cached statement for sql, prepared on first use; null with the SQLite message in error.
  sqlite3_stmt* statement(const std::string& sql, std::string* error);
};

class DS_Hub {
 public:
  DS_Hub(std::string name, std::string serverName, std::string path, std::string address,
         bool local);
  ~DS_Hub();
  // Opens (creating when absent) the database and loads the metadata; 0 or 8 (error set).
  int open(std::string* error);

  const std::string& name() const { return _name; }
  const std::string& serverName() const { return _serverName; }
  const std::string& address() const { return _address; }
  bool local() const { return _local; }

  // Table by qualified or unqualified (unique) name, ignoring case; null when unknown.
  const DS_Table* table(std::string_view name) const;
  // Re-reads the metadata after a script changed the schema.
  int reloadMetadata(std::string* error);

  // Translations of statement texts already seen, valid while the metadata they were made from
  // stands (a reload forgets them all). metadataGeneration is read before translating and given
  // back with the translation, so that one made from replaced metadata is never remembered.
  std::shared_ptr<const DS_Translation> translation(std::string_view text) const;
  unsigned long metadataGeneration() const {
    return _metaGeneration.load(std::memory_order_acquire);
  }
  void rememberTranslation(std::string_view text, std::shared_ptr<const DS_Translation> translation,
                           unsigned long generation);

  // Connections: acquire one for the caller's exclusive use, release it back to the pool.
  DS_Connection* acquire(std::string* error);
  void release(DS_Connection* connection);

  // Runs storage-engine SQL text (seeding); 0 or 8 with error set.
  int executeScript(const std::string& sql, std::string* error);

  // Version attributes; false when the id is unknown.
  bool attribute(int id, int* value) const;
  void setAttribute(int id, int value);
  bool validatesLogons() const;

  // Failure injection: the status to fail the current call with, or 0.
  int takeFailure();
  void injectFailure(int status, int count);

  // Users: 0 or 8. verifyLogon gives 0 or an SQL1_LOGON_* status.
  int addUser(const std::string& user, const std::string& password, int flags);
  int verifyLogon(const std::string& user, const std::string& password);

  void close() { _closed.store(true); }
  bool closed() const { return _closed.load(); }

  struct Counters {
    std::atomic<unsigned long> lookups{0}, paths{0}, attributeReads{0}, prepares{0}, opens{0};
  } counters;

 private:
  int loadMetadata(sqlite3* db, std::string* error);
  DS_Connection* connect(std::string* error);

  std::string _name, _serverName, _path, _address;
  bool _local;
  std::atomic<bool> _closed{false};

  mutable std::shared_mutex _metaLock;
  std::map<std::string, std::unique_ptr<DS_Table>> _tables;      // upper-case qualified name
  std::unordered_map<std::string, const DS_Table*> _unqualified;  // null when ambiguous

  std::atomic<unsigned long> _metaGeneration{0};  // metadata loads finished

  mutable std::shared_mutex _translationLock;
  std::unordered_map<std::string, std::shared_ptr<const DS_Translation>> _translations;

  std::mutex _poolLock;
  std::vector<DS_Connection*> _idle;
  std::vector<std::unique_ptr<DS_Connection>> _all;

  mutable std::shared_mutex _attrLock;  // read on every path and attribute call
  std::map<int, int> _attributes;

  std::mutex _failLock;
  int _failStatus = 0, _failCount = 0;
  std::atomic<bool> _failArmed{false};  // _failCount > 0

  // True when digest is the remembered keyed digest of user's verified password.
  bool remembered(const std::string& user, const std::string& digest) const;

  mutable std::shared_mutex _userLock;
  std::atomic<unsigned long> _userGeneration{0};  // addUser calls finished
  std::unordered_map<std::string, std::string> _verified;  // user -> keyed digest of password
};

// Maps a declared SQLite type ("CHAR(32)", "INTEGER", "NVARCHAR(64)") to a hub column type.
void DS_DescribeDeclaredType(const char* declared, DS_Column* column);

// The hub tables every hub database holds (created when absent), as SQLite SQL.
extern const char* const DS_HubSchema;

// Process-wide registry of hubs.
std::shared_ptr<DS_Hub> DS_FindHub(std::string_view name);
std::shared_ptr<DS_Hub> DS_FindHubByAddress(std::string_view address);
std::shared_ptr<DS_Hub> DS_LocalHub();
int DS_RegisterHub(std::shared_ptr<DS_Hub> hub);
int DS_UnregisterHub(std::string_view name);

#endif
