// dataserver/engine.h: the storage engine under a hub's data server. An engine opens the hub's
// store (creating and upgrading its schema), hands out connections, reads the table metadata and
// runs seeding scripts; a connection prepares and caches statements whose values are always bound.
// An engine is shared by every thread; a connection and its statements belong to one thread at a
// time (the hub's pool hands them out).
#ifndef KSH_DATASERVER_ENGINE_H
#define KSH_DATASERVER_ENGINE_H

#include <stddef.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/sql1.h"

// A column as the hub describes it: hub type code and maximum length in bytes.
struct HDS_Column {
  std::string name;    // declared name, upper case
  std::string stored;  // the name as the engine stores it (PostgreSQL folds unquoted names)
  int type = 452;
  int maxLength = 0;
  bool fixedText() const { return type == SQL1_TYPE_CHAR || type == SQL1_TYPE_NCHAR; }
  bool text() const {
    return type == SQL1_TYPE_CHAR || type == SQL1_TYPE_NCHAR || type == SQL1_TYPE_VARCHAR ||
           type == SQL1_TYPE_NVARCHAR;
  }
};

// A table of the hub: its qualified name ("O4SRV.TNODELST") is also its name in the engine.
struct HDS_Table {
  std::string name;
  std::vector<HDS_Column> columns;
  std::unordered_map<std::string, int> index;  // upper-case column name -> position
  const HDS_Table* history = nullptr;          // "<name>#H", first column WRITETIME
  int find(std::string_view column) const;     // position or -1
};

// Tables by upper-case qualified name.
typedef std::map<std::string, std::unique_ptr<HDS_Table>> HDS_Tables;

// Maps a declared type ("CHAR(32)", "INTEGER", "NVARCHAR(64)", "character varying(8)") to a hub
// column type.
void HDS_DescribeDeclaredType(const char* declared, HDS_Column* column);

// The SQL an engine speaks where the translator and the hub's behaviours must differ.
enum HDS_Dialect { HDS_DIALECT_SQLITE = 0, HDS_DIALECT_POSTGRES = 1 };

enum HDS_Step { HDS_STEP_ROW = 0, HDS_STEP_DONE = 1, HDS_STEP_FAILED = 2 };

// A prepared statement of one connection. Parameters are numbered from 1, columns from 0.
// Bound text and blobs must stay valid until reset(); a value is read until the next step().
class HDS_Statement {
 public:
  virtual ~HDS_Statement() = default;
  virtual bool bindNull(int number) = 0;
  virtual bool bindInteger(int number, long long value) = 0;
  virtual bool bindReal(int number, double value) = 0;
  virtual bool bindText(int number, const char* data, size_t length) = 0;
  virtual bool bindBlob(int number, const void* data, size_t length) = 0;
  // Runs the statement on the first call after a reset, then moves to the next row.
  virtual HDS_Step step() = 0;
  // Column values of the current row; *null tells a NULL (the value then reads as 0).
  virtual long long integer(int column, bool* null) = 0;
  virtual double real(int column, bool* null) = 0;
  // Text of the column, null for NULL; *length its bytes.
  virtual const char* text(int column, int* length) = 0;
  virtual std::string blob(int column) = 0;
  // Ends the rows and clears the bindings; the statement may run again.
  virtual void reset() = 0;
  // The engine's message for the last failed step.
  virtual std::string error() = 0;
};

class HDS_Connection {
 public:
  virtual ~HDS_Connection() = default;
  // The cached statement for sql, prepared on first use; null with the engine's message in error.
  virtual HDS_Statement* statement(const std::string& sql, std::string* error) = 0;
  // Runs statements without values (seeding scripts, test set-up); 0 or 8 with error set.
  virtual int execute(const std::string& sql, std::string* error) = 0;
  // False once the engine has lost this connection (it is then dropped, not pooled again).
  virtual bool usable() { return true; }

  // The last second in which this connection found no expired acknowledgement (-1: never).
  // Expiries fall on whole seconds, so the answer holds for the rest of that second.
  long long ackCheckedSecond = -1;
};

class HDS_Engine {
 public:
  virtual ~HDS_Engine() = default;
  virtual HDS_Dialect dialect() const = 0;
  // Where the store is, for messages (never a password).
  virtual const std::string& location() const = 0;
  // The status of a call that cannot reach the store: a communication failure for a database
  // server that went away, a storage error for a file that cannot be opened.
  virtual int unreachableStatus() const = 0;
  // True when createSchema found no hub tables and made them (the store is new).
  virtual bool created() const = 0;
  // A new connection; null with the reason in error.
  virtual std::unique_ptr<HDS_Connection> connect(std::string* error) = 0;
  // Creates the hub's tables when absent or upgrades them to this program's schema version, on
  // connection; a store of a newer version is refused. 0 or 8 with error.
  virtual int createSchema(HDS_Connection* connection, std::string* error) = 0;
  // Brings tables a script made to the engine's storage conventions; 0 or 8 with error.
  virtual int adoptTables(HDS_Connection* connection, std::string* error) {
    (void)connection;
    (void)error;
    return 0;
  }
  // Starts counting, in *changes, the changes other processes make to the tables hub-servers
  // cache (and every reconnect of the watch, after which nothing seen before can be trusted).
  // Engines whose store only this process writes count nothing. Stopped by the destructor;
  // *changes must outlive the engine.
  virtual void watchChanges(std::atomic<unsigned long>* changes) { (void)changes; }
  // The names O4SRV.TNODELST holds as lists of managed systems, as the change watch last read
  // them, and in *serial the count of times the answer changed; null while nothing vouches for
  // them (no watch, a watch not listening, or a change this process made that the watch has not
  // read back yet). A translation made with them stands while nodeListSerial() stays at *serial.
  virtual std::shared_ptr<const std::unordered_set<std::string>> nodeLists(
      unsigned long* serial) const {
    *serial = 0;
    return nullptr;
  }
  virtual unsigned long nodeListSerial() const { return 0; }
  // This process is writing O4SRV.TNODELST: the names are forgotten until the watch reads them
  // again (it is asked to at once).
  virtual void forgetNodeLists() {}
  // What vouches for the log-ons this process remembers: a value that moves whenever the user
  // table may have changed outside this process (a notice of it, a gap in the watch), odd while
  // the engine would hear such a change. A log-on remembered at one value stands while the value
  // stays the same and odd. Engines whose store only this process writes always give 1.
  virtual unsigned long userSerial() const { return 1; }
  // Reads every hub table and its columns; 0 or 8 with error.
  virtual int loadTables(HDS_Connection* connection, HDS_Tables* tables, std::string* error) = 0;
};

// The engine for a hub store location: a postgresql:// URI or a SQLite file path.
std::unique_ptr<HDS_Engine> HDS_NewEngine(const std::string& location);
std::unique_ptr<HDS_Engine> HDS_NewSqliteEngine(const std::string& path);
std::unique_ptr<HDS_Engine> HDS_NewPgEngine(const std::string& uri);

#endif
