// request/request.h: one SQL request of a web-service client, carried from the parsed record
// through the hub's data server to the XML rows in the connection's response buffer, and the
// process-wide list of live requests with its expiry scout.
//
// Lock order: requestListMutex, then a request's _event mutex, then requestListTimer's mutex
// (the destructor takes the timer's while it holds the event's). A request is used by the thread
// that holds it attached; locateRequest hands a persisted one to another thread under
// requestListMutex so that the scout cannot delete it meanwhile.
#ifndef KSH_REQUEST_REQUEST_H
#define KSH_REQUEST_REQUEST_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/event_wait.h"
#include "foundation/linked_list.h"
#include "foundation/status.h"
#include "platform/sql1.h"
#include "soap/request_record.h"

class WSQL_Column;
class WSQL_HttpServer;
class WSQL_Hub;
class WSQL_Table;
class DS_SQLSelect;

// Flag bits of WSQL_Request::_flags beyond the record's options.
enum : uint32_t {
  WSQL_RQ_SOAP = 0x80000000,       // SOAP request: credentials validated at logon
  WSQL_RQ_SUBSELECT = 0x10000000,  // the record carries subSql: _subSelect exists
  WSQL_RQ_SELECT_BUILT = 0x8000000,
  WSQL_RQ_INSERT_BUILT = 0x4000000,
  WSQL_RQ_DELETE_BUILT = 0x2000000,
  WSQL_RQ_UPDATE_BUILT = 0x1000000,
  WSQL_RQ_BIND_INPUTS = 0x800000,  // markers bound after create (buildInput)
  WSQL_RQ_ASYNC = 0x200000,        // created with _exit; rows awaited on _event
  WSQL_RQ_SUB_MARKERS = 0x80000,   // the sub-request has markers (buildSubInput)
};

// State bits of WSQL_Request::_state.
enum : uint32_t {
  WSQL_RS_PERSISTED = 0x80000000,
  WSQL_RS_ATTACHED = 0x40000000,
  WSQL_RS_CANCELLED = 0x800,
  WSQL_RS_WAITING = 0x100,
};

// Kinds of rows GetResults reads for the hub cache.
enum ResultsType {
  WSQL_RESULTS_TEMPLATES = 0,
  WSQL_RESULTS_MANAGED_OBJECTS = 1,
  WSQL_RESULTS_NODES = 2
};

enum : size_t { WSQL_SQL_SIZE = 8096 };

// What writing rows needs of each result column, worked out once per result from its attribute
// list: the catalog column and its element's start and end tags.
struct WSQL_RowLayout {
  struct Column {
    WSQL_Column* column;
    std::string start;  // "<Busy_Percent dt=\"number\">"
    std::string end;    // "</Busy_Percent>\n"
  };
  std::vector<Column> columns;  // one per output column
  bool plainText = false;       // the table's text values are written as they are (writeValue)
};

// Signature of the thru-node resolver entry KFARSVTN: given a managed system's node name (at most
// 32 characters), writes the node it is reached through into result (33 bytes, terminated) and
// returns 0, or returns non-zero and leaves result empty when it knows none.
typedef int (*KFA_ResolveThruNode_t)(const char* node, char* result);

class WSQL_Request {
 public:
  // Creates the request attached and not persisted, reserves its handle and puts it on the list.
  WSQL_Request(WSQL_Hub* hub, WSQL_HttpServer* conn);
  virtual ~WSQL_Request();
  WSQL_Request(const WSQL_Request&) = delete;
  WSQL_Request& operator=(const WSQL_Request&) = delete;

  // Request machinery of the process: list, expiry scout, thru-node resolver. initialize returns
  // the scout's thread-creation status; terminate cancels and waits for live requests, returns 0.
  static int initialize();
  static int terminate();
  static void* deleteExpiredRequests(void* list);
  // The live request with that handle, re-bound to conn and attached; null when none. A
  // request is handed only to its creator: user is compared with the creator's user id (16
  // characters) and another user's request is answered like an unknown handle.
  static WSQL_Request* locateRequest(unsigned handle, WSQL_HttpServer* conn);
  static WSQL_Request* locateRequest(unsigned handle, WSQL_HttpServer* conn, const char* user);
  // Completion exit of asynchronous requests, called on a data-server thread; request is the
  // handle (an alias number), so an exit that comes after the request went finds nothing.
  static void Exit(long status, void* request);
  // True once the server's stop began (terminate): work that may run long ends early.
  static bool stopRequested();
  // Live persisted requests of a user id (16-character field), and how many one user may keep
  // (KSH_PERSIST_MAX, default 64): each one holds a data-server request until it expires.
  static int persistedCount(const char* userid);
  static int persistLimit();

  // Resolves the table, keeps the credentials and builds the statement for action.
  STC1_ InitReq(WSQL_Request_t* req, const char* action);
  // A select on sql for the hub cache's own queries (no InitReq).
  STC1_ InitializeAuxReq(const char* sql);
  // Checks the user, logs on, creates the statement and binds its inputs.
  STC1_ Start();
  STC1_ Process(const char* action);
  // Before a persisted request found by handle fetches again: logs req's user on with req's
  // password as Start does for a new request. 0, or the log-on status with its fault recorded.
  STC1_ logOnToContinue(const WSQL_Request_t* req);
  // Closes and drops the statements (not for a cancelled open); the objects stay.
  STC1_ Done(int status);
  STC1_ verifyUser();

  // Fetching and the response (result_fetch.cpp).
  STC1_ Fetch(const char* action, bool flag);
  STC1_ WriteResponse();
  STC1_ buildEventsXML();
  // Result writing (result_writer.cpp).
  // attributes holds the catalog column of each output column; past its end the unknown column
  // stands for the rest.
  int writeRow(sqlda* output, const std::vector<WSQL_Column*>& attributes);
  // The same in two steps, so that a result's rows share one layout of its output descriptor.
  void layoutRows(sqlda* output, const std::vector<WSQL_Column*>& attributes,
                  WSQL_RowLayout* layout);
  int writeRow(sqlda* output, const WSQL_RowLayout& layout);
  STC1_ writeResultColumn(char* data, unsigned long length, char* scratch);
  void cacheAttributes(std::vector<WSQL_Column*>* attributes, sqlda* output);
  LinkedList* GetResults(ResultsType kind, char* out, int outLength);
  static WSQL_Table* CreateHistoricalTable(WSQL_Table* table);
  static int getInt(const char* data, int length);
  static long long getBigInt(const char* data, int length);

  // SQL building (sql_builder.cpp).
  STC1_ buildSQL(WSQL_Request_t* req);
  STC1_ buildInsertSQL(WSQL_Request_t* req);
  STC1_ buildUpdateSQL(WSQL_Request_t* req);
  STC1_ buildDeleteSQL(WSQL_Request_t* req);
  // SQL text of an operator name (ignoring case); "" for anything not in the table.
  static const char* filterOper(const char* op);
  STC1_ buildInput(WSQL_Request_t* req);
  STC1_ buildSubInput(WSQL_Request_t* req);

  void setExpiry();
  bool persisted() const { return (_state & WSQL_RS_PERSISTED) != 0; }
  void detach();
  // Ends request after a call that returned status: a persisted request that succeeded stays on
  // the list, detached, for the owner's next call; any other is done and deleted.
  static void finish(WSQL_Request* request, STC1_ status);

  char _sql[WSQL_SQL_SIZE];
  WSQL_Table* _table;
  DS_SQLSelect* _select;
  DS_SQLSelect* _subSelect;
  bool _parseResults;
  bool _historyTable;
  std::atomic<uint32_t> _flags;  // read by the stop while the owner sets the request up
  WSQL_Hub* _hub;
  char* _credentials;
  WSQL_Request_t* _reqt;
  unsigned _handle;
  std::atomic<int> _expiry;  // read by the scout while the owner fetches
  WSQL_HttpServer* _conn;
  std::atomic<uint32_t> _state;  // bits change on the owner's, the scout's and the stop's threads
  char _userid[16];
  char _password[16];
  char _client[16];
  SQL1_Exit _exit;
  EventRecord _event;

  // Placeholder for result columns the catalog does not know: element "Unknown", written as
  // text.
  static WSQL_Column _unknownColumn;

 private:
  std::atomic<bool> _eventReady;
  LinkedListElem* _listed =
      nullptr;  // its element of the request list; under requestListMutex  // _event initialised
                // (asynchronous requests); read by the stop
  bool _completionExit = false;  // _select was created with _exit: its opens post to _event
  char _thruNode[33];  // resolved thru-node; the record points here for the rest of the request

  friend struct WSQL_SqlText;
  STC1_ resolveThruNode(WSQL_Request_t* req);
  // Records the fault of a refused or failed log-on on _conn.
  void reportLogonFailure(int status);
  STC1_ checkIdentifier(const char* name, const char* what, const char* shown);
  // The column name of a dynamic _table that the catalog lacks, with type. A table made at
  // request time gains it for later requests; a table of the attribute files, marked dynamic
  // only because client SQL read into it, keeps its columns, and the column is this request's.
  WSQL_Column* unknownColumn(const char* name, int type);
  std::vector<std::unique_ptr<WSQL_Column>> _ownColumns;
  // Maps a filter operator to its SQL; an operator outside the table is refused with a fault.
  STC1_ checkOperator(const char* op, const char** sqlText);
  STC1_ appendFilters(struct WSQL_SqlText& sql, WSQL_Request_t* req);
  STC1_ buildFrom(struct WSQL_SqlText& sql, WSQL_Request_t* req, const char* table, bool hasWhere);
  STC1_ fetchRows(const char* action, bool insertEcho);
  void forgetPostedCode();
  STC1_ awaitRows();
  void writeValue(const sqlvar& var, WSQL_Column* column, char* title, bool* hasTitle, char* node);
  void traceText(char* out, size_t size);
};

// The thru-node resolver loaded by initialize; null when the module could not be loaded.
extern KFA_ResolveThruNode_t KFA_ResolveThruNode;

// A name that may stand unquoted in SQL: letters, digits and '_' (first not a digit), with at
// most one '.' between two such parts ("O4SRV.TNODELST", "CPUUSED").
bool WSQL_IsSqlIdentifier(const char* name, bool qualified);
// The name of a result column as replies and lookups use it: after its first '.', without the
// blanks that pad it, terminated in out (cut to size - 1 bytes).
void WSQL_ResultColumnName(const sqlvar& var, char* out, size_t size);
// The column named name of a table that gains columns at run time, appended with type (and
// name as attribute name) when absent. Additions are serialised, so a name is added once.
WSQL_Column* WSQL_AddDynamicColumn(WSQL_Table* table, const char* name, int type);

#endif
