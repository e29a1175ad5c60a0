// platform/sql1.h: the SQL client of the hub's data server: location lookup, logon record, paths,
// numbered path attributes, statements, requests with an optional completion exit, `sqlda`
// descriptors, open, fetch, close and free. The data server runs in process (dataserver/).
//
// Every object (path, statement, request, cursor) is reached through a handle pair: a 16-bit value
// and a pointer to the object, which carries its own 16-bit generation and its operation table.
// An operation runs only while the object's generation equals the handle value; a freed object
// gets a new generation (its memory is kept for reuse, never returned), so a stale or mismatched
// handle gives SQL1_STALE_HANDLE (2) and nothing is called. Generation 0 is never valid, so a
// zero-filled handle pair is always refused.
//
// Thread safety: every call may come from any thread. One path may be used by many threads at
// once; a statement, request or cursor is used by one thread at a time (its owner), except that a
// request's completion exit runs on a data-server thread.
#ifndef KSH_PLATFORM_SQL1_H
#define KSH_PLATFORM_SQL1_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// ---- statuses --------------------------------------------------------------------------------
enum : int {
  SQL1_OK = 0,
  SQL1_SYNTAX_ERROR = 1,   // statement text is not in the hub dialect; malformed path text
  SQL1_STALE_HANDLE = 2,   // stale, null or mismatched handle; nothing was called
  SQL1_UNSUPPORTED = 3,    // dialect construct the data server cannot translate; wrong state
  SQL1_BAD_VALUE = 4,      // an input value does not fit its marker (type, length)
  SQL1_NOT_FOUND = 5,      // hub, table, column, attribute or parameter unknown
  SQL1_NO_ROOM = 7,        // out of memory; statement or value too long
  SQL1_STORAGE_ERROR = 8,  // the storage engine failed (also: user store unreadable at logon)
  SQL1_NO_SERVER = 155,    // no data server at the path's address (a communication failure)
  SQL1_END_OF_ROWS = 514,  // fetch: no more rows
  // Log-on refusals of sql1cpth on a validating hub.
  SQL1_LOGON_NO_USER = 1010,       // blank user id
  SQL1_LOGON_UNKNOWN_USER = 1005,  // user id not known to the hub
  SQL1_LOGON_BAD_PASSWORD = 1006,  // password does not match
  SQL1_LOGON_DISABLED = 1015,      // user known but disabled
  SQL1_LOGON_EXPIRED = 1021,       // user's password has expired
};

// Text sizes of the location lookup's answers (including the terminating NUL).
enum : size_t { SQL1_SERVER_NAME_SIZE = 33, SQL1_ADDRESS_SIZE = 256 };

// ---- handles ---------------------------------------------------------------------------------
struct SQL1_Operations;

// Header of every SQL1 object. generation changes on free; kind is one of SQL1_KIND_*.
struct SQL1_Object {
  std::atomic<uint16_t> generation;
  uint16_t kind;
  const SQL1_Operations* operations;
};

enum : uint16_t {
  SQL1_KIND_PATH = 1,
  SQL1_KIND_STATEMENT = 2,
  SQL1_KIND_REQUEST = 3,
  SQL1_KIND_CURSOR = 4
};

// A handle pair as the callers hold it: value must equal object->generation.
struct SQL1_Handle {
  uint16_t value;
  SQL1_Object* object;
};

// True when the handle is live: object set and its generation equal to the value.
inline bool SQL1_HandleValid(const SQL1_Handle& handle) {
  return handle.object != nullptr && handle.value != 0 &&
         handle.object->generation.load(std::memory_order_acquire) == handle.value;
}

// ---- logon record ----------------------------------------------------------------------------
// 48 bytes: user id, password and client, 16 characters each, NUL-padded (a field of 16
// characters has no NUL). Trailing blanks of a field are ignored by the data server.
struct SQL1_Logon {
  char user[16];
  char password[16];
  char client[16];
};
static_assert(sizeof(SQL1_Logon) == 48, "logon record is 48 bytes");

// ---- descriptors -----------------------------------------------------------------------------
// SQL type codes of a descriptor entry (sqlvar.sqltype). For codes of 384 and above the lowest bit
// only says "may be null": compare SQL1_BaseType of a code.
enum : int {
  SQL1_TYPE_USMALLINT = 2,    // unsigned 2-byte integer
  SQL1_TYPE_VARCHAR = 448,    // variable text
  SQL1_TYPE_CHAR = 452,       // fixed text, blank-padded
  SQL1_TYPE_TEXT = 460,       // text
  SQL1_TYPE_DOUBLE = 480,     // 8-byte floating point
  SQL1_TYPE_DECIMAL = 484,    // decimal number as text
  SQL1_TYPE_BIGINT = 492,     // 8-byte integer
  SQL1_TYPE_INTEGER = 496,    // 4-byte integer
  SQL1_TYPE_SMALLINT = 500,   // 2-byte integer
  SQL1_TYPE_FLOAT = 1000,     // 8-byte floating point
  SQL1_TYPE_UINTEGER = 1006,  // unsigned 4-byte integer
  SQL1_TYPE_BYTES = 1008,     // short byte string
  SQL1_TYPE_NVARCHAR = 1018,  // variable national text
  SQL1_TYPE_NCHAR = 1022,     // fixed national text, blank-padded
  SQL1_TYPE_UBIGINT = 1032,   // unsigned 8-byte integer
};

inline int SQL1_BaseType(int type) {
  return type >= 384 ? (type & ~1) : type;
}

// One input marker or result column: 80 bytes.
//   offset 0  sqltype    SQL type code (452 fixed text, 448 variable text, 496 4-byte integer,
//                        492 8-byte integer, 500 2-byte integer, 480 double, 1022 fixed national
//                        text, 1018 variable national text, ...)
//   offset 2  sqllen     current length in bytes of the value at sqldata
//   offset 4  sqlmaxlen  maximum length in bytes (the size of the sqldata buffer)
//   offset 6  sqlind     null indicator: -1 = the value is null (output: the column was null, the
//                        data is blanks or zeros; input: bind null), 0 = a value
//   offset 8  reserved
//   offset 16 sqldata    value buffer of sqlmaxlen bytes, owned by the descriptor
//   offset 24 sqlnamelen length of the column name (at most 30)
//   offset 26 sqlname    column name, not terminated, blank-padded to 30 characters. Result
//                        columns carry the column name without table qualifier (e.g. "ORIGINNODE");
//                        an input marker carries the name of the column it is compared with or
//                        assigned to, empty when it has none.
//   offset 56 reserved
// Fixed text (452, 1022) is blank-padded to sqlmaxlen on output, with sqllen = sqlmaxlen; on
// input its trailing blanks are dropped before binding. Variable text (448, 1018) uses sqllen.
// Integers are native-endian of 2, 4 or 8 bytes; 480 is an 8-byte double.
struct sqlvar {
  int16_t sqltype;
  int16_t sqllen;
  int16_t sqlmaxlen;
  int16_t sqlind;
  char reserved1[8];
  char* sqldata;
  int16_t sqlnamelen;
  char sqlname[30];
  char reserved2[24];
};
static_assert(sizeof(sqlvar) == 80, "sqlvar is 80 bytes");

// Descriptor: 16-byte header, then the entries.
//   offset 0  sqldaid  "SQLDA   "
//   offset 8  sqldabc  size in bytes of header and entries
//   offset 12 sqln     number of entries (input descriptor: one per "?" marker)
//   offset 14 sqld     number of result columns (output descriptor); equal to sqln on input
//   offset 16 sqlvar   the entries
struct sqlda {
  char sqldaid[8];
  int32_t sqldabc;
  int16_t sqln;
  int16_t sqld;
  struct sqlvar sqlvar[1];
};

// ---- completion exit -------------------------------------------------------------------------
// Routine of an asynchronous request: called once per open, on a data-server thread, when the
// rows are ready (status 0) or the statement failed (its status). Must not call back into the
// same request; it should only post an event.
typedef void (*SQL1_ExitRoutine)(long status, void* parameter);

enum : int { SQL1_EXIT_ROUTINE = 2 };  // the only kind: call routine(status, parameter)

struct SQL1_Exit {
  int kind;
  SQL1_ExitRoutine routine;
  void* parameter;
};

// ---- operation table -------------------------------------------------------------------------
// Each kind of object fills the slots it supports; an empty slot gives SQL1_STALE_HANDLE (the
// handle names an object of the wrong kind). The free functions below check the handle first.
struct SQL1_Operations {
  int (*free)(SQL1_Object* object);
  int (*getAttributes)(SQL1_Object* path, int* block);
  int (*setAttributes)(SQL1_Object* path, const int* block);
  int (*prepare)(SQL1_Object* path, const char* text, SQL1_Handle* statement);
  int (*createRequest)(SQL1_Object* path, SQL1_Object* statement, int option, SQL1_Exit* exit,
                       int flag, SQL1_Handle* request, SQL1_Handle* cursor);
  int (*describeInput)(SQL1_Object* request, sqlda** input);
  int (*describeOutput)(SQL1_Object* cursor, sqlda** output);
  int (*open)(SQL1_Object* request, sqlda* input);
  int (*fetch)(SQL1_Object* cursor, sqlda* output);
  int (*close)(SQL1_Object* request);
};

struct SQL1_LookupAnswer;  // answer of a location lookup, released with SQL1_DestroyLbLookup

extern "C" {
// ---- location lookup -------------------------------------------------------------------------
// Looks the hub up by name (exact): first the hubs registered in this process, then the sites
// registry file (KDC_GLBSITES, default "./glb_site.txt"; lines "NAME ADDRESS", blank lines and
// lines starting with # skipped). flags: 0x40000000 (the only value used) = hub name lookup. The
// four reserved arguments must be null. On 0: *serverName and *address point into *lookup (valid
// until SQL1_DestroyLbLookup), *entries is the number of answers (1). An unknown hub gives 0 with
// *entries 0 (no answer); null out-arguments give SQL1_SYNTAX_ERROR.
int SQL1_LbLookup(unsigned flags, const char* hubName, void* reserved1, void* reserved2,
                  void* reserved3, void* reserved4, const char** serverName, const char** address,
                  int* entries, SQL1_LookupAnswer** lookup);
// Releases a lookup answer; null is accepted. Returns 0.
int SQL1_DestroyLbLookup(SQL1_LookupAnswer* lookup);

// ---- logon record and paths ------------------------------------------------------------------
// The process's default logon record: the web service's own identity, trusted by every hub of this
// process (its password field is a random per-process token, never a user's password). Lives as
// long as the process; callers copy it.
const SQL1_Logon* sql1cpli(void);

// Creates a path to the data server named by serverPath with the 48-byte logon record.
// Path texts: "CT/DS:{SERVER=SRVR01 USER=KSH}" = the local hub (registered with SQL1_HUB_LOCAL);
// "NCS:{SOCKET=<address>} CT/DS:{SERVER=... USER=... TERMPATH=... OWNER=...}" = the hub registered
// at that address. Malformed text gives 1, no hub at the address 155. On a hub that validates
// logons (attribute 112 equal to 1) a logon other than the default record is checked against the
// hub's users: SQL1_LOGON_* statuses. The logon is not kept by the path (only the user id).
int sql1cpth(const char* serverPath, const void* logon, SQL1_Handle* path);

// Path attributes. block = int count, then count pairs (int id, int value).
// Get fills each pair's value from the hub's version attributes (ids 100, 103, 108, 110, 111, 112,
// 11, 12 and any id set with SQL1_SetHubAttribute); an unknown id gives 5 and leaves the value.
// Set stores the values of ids 9 (code page) and 10 (logon options) on the path; other ids give 5.
// (Implemented as inline wrappers below; listed here for the contract.)

// ---- test and host facing API ----------------------------------------------------------------
enum : int { SQL1_HUB_LOCAL = 1 };  // registration flag: the host's own hub

// Registers a data server: hub name (as looked up), server name (the hub's own node name; null =
// the hub name), the hub's store: a SQLite database path (created with the hub's tables when
// absent; WAL mode) or a PostgreSQL URI "postgresql://USER@HOST:PORT/DBNAME" (the hub's tables
// created when absent; the password comes from ~/.pgpass or PGPASSWORD), network address (may be
// null for a local-only hub), flags. Returns 0, 6 when the name is taken, 8 when the store cannot
// be opened or created, or has a newer schema than this program knows (error trace says which).
int SQL1_RegisterHub(const char* hubName, const char* serverName, const char* databasePath,
                     const char* address, int flags);
// 1 when the registration of hubName made its store's hub tables (a new store), else 0.
int SQL1_HubIsNew(const char* hubName);
// A count that moves whenever another process sharing the hub's store (PostgreSQL) changed its
// nodes, node status, situation status, templates or managed objects, or the data server lost
// and regained its watch of them: a cache of those tables that saw another count is stale. It
// stays 0 on a store no other process writes. Returns 0, or 5 when the hub is unknown.
int SQL1_GetHubChanges(const char* hubName, unsigned long* changes);
// Unregisters and closes a hub; its live paths go stale. 5 when unknown.
int SQL1_UnregisterHub(const char* hubName);
// Sets a version attribute of a hub (read by path attribute gets). Defaults: 100 = 630,
// 103 = 630, 108 = 0, 110 = 630, 111 = 0, 112 = 1 (logons validated), 11 = 1, 12 = 1.
int SQL1_SetHubAttribute(const char* hubName, int id, int value);
// The next count calls that reach the hub (sql1cpth, attribute get/set, prepare, create, open,
// fetch; close and free always release) fail with status (150..199), as a broken connection
// would. count 0 clears. Returns 0, 5 unknown hub, 1 status out of range.
int SQL1_InjectFailure(const char* hubName, int status, int count);
// Adds or replaces a user of the hub; the password is stored as a salted PBKDF2-SHA256 hash
// (never in clear). flags: SQL1_USER_DISABLED, SQL1_USER_EXPIRED.
enum : int { SQL1_USER_DISABLED = 1, SQL1_USER_EXPIRED = 2 };
int SQL1_AddUser(const char* hubName, const char* user, const char* password, int flags);
// Runs a script of storage-engine SQL (seeding only, never client input) on the hub.
// Returns 0, 5 unknown hub, 8 script unreadable or failing (error trace names file and message).
int SQL1_ExecuteScript(const char* hubName, const char* scriptPath);
// Lays out the demo data set on a registered hub: runs demoDir/seed.sql and adds the users
// "sysadmin" and "viewer" with password (must be non-empty; no built-in password exists).
int SQL1_SeedDemoHub(const char* hubName, const char* demoDir, const char* password);

// The health of the local hub's data server: logs on with the default record, runs a trivial
// statement (one row of SYSTEM.SYSTABLES) and frees everything, on a thread of its own so that a
// data server that hangs cannot hold the caller past timeoutMs; while an earlier check is still
// waiting for its answer no other starts. 0 when the statement answered in time (reason then
// says how fast), 1 when it failed or did not answer (reason says which hub and why; never a
// secret). No local hub registered is 0 as well: nothing to check.
int SQL1_CheckLocalHub(unsigned timeoutMs, char* reason, size_t size);

// Call counters of one hub, for tests.
struct SQL1_Counters {
  unsigned long lookups;         // SQL1_LbLookup answers for this hub
  unsigned long paths;           // successful sql1cpth
  unsigned long attributeReads;  // SQL1_GetPathAttributes calls
  unsigned long prepares;
  unsigned long opens;
};
int SQL1_GetCounters(const char* hubName, SQL1_Counters* counters);

// A count that moves whenever node status (O4SRV.INODESTS) changes on any hub of the data server:
// a cache of what node status answers (thru-nodes) is stale once the count it was filled at moved.
// Callable from any thread, cheap (one atomic read).
unsigned long SQL1_NodeStatusChanges(void);

// 1 when sql1cpth(serverPath, logon, ...) would be answered at once, without waiting: the path
// names an open in-process hub whose store is embedded (no round trip to a database server) and
// that checks no log-ons, or remembers logon's user as verified with that very password; else 0.
// Never hashes a password. Callable from any thread.
int SQL1_LogonAnswersAtOnce(const char* serverPath, const void* logon);

// 1 when serverPath names an open in-process hub whose store is embedded, so that some log-ons
// on it may be answered at once (SQL1_LogonAnswersAtOnce); 0 for a store behind a database server,
// where none is. Callable from any thread.
int SQL1_StoreAnswersAtOnce(const char* serverPath);

// What a statement text of the hub dialect does, as the data server parses it: one of
// SQL1_STATEMENT_*. UNKNOWN for a text the data server would refuse (it never runs); COMMAND for a
// select of a command table, whose opening runs the command. Needs no path; callable from any
// thread.
enum : int {
  SQL1_STATEMENT_UNKNOWN = 0,
  SQL1_STATEMENT_SELECT = 1,
  SQL1_STATEMENT_INSERT = 2,
  SQL1_STATEMENT_UPDATE = 3,
  SQL1_STATEMENT_DELETE = 4,
  SQL1_STATEMENT_COMMAND = 5
};
int SQL1_StatementKind(const char* text);
// 1 when name (qualified or not, in any case, as the data server looks tables up) is a command
// table: selecting from it logs a console message or stores a threshold override. 0 otherwise.
int SQL1_IsCommandTable(const char* name);

// 1 when text names table (its name without qualifier, e.g. "TAUDIT") anywhere, read with the
// data server's tokenizer, or cannot be read; else 0. Needs no path; callable from any thread.
int SQL1_StatementNamesTable(const char* text, const char* table);

// ---- audit trail -----------------------------------------------------------------------------
// Every change a client makes to a hub is one row of the hub's table O4SRV.TAUDIT (LCLTMSTMP,
// USERID, CLIENT, METHOD, TARGET, DETAIL, RESULT), which only the data server writes.
struct SQL1_Audit {
  const char* user;    // who (at most 16 characters are kept)
  const char* client;  // the peer address the request came from
  const char* method;  // what was asked ("CT_Alert", "hub list add", ...)
  const char* target;  // the object, situation or file changed
  const char* detail;  // bounded text of what was asked; never a password
  int claimed;         // set to 1 by the first change opened under this record (see below)
};

// Makes record (null for none) the calling thread's audit record, and returns the one it
// replaces (so that nested users can put it back). While record is set and not yet claimed, the
// first change (insert, update, delete, or a select on a command table) this thread opens claims
// it: that change writes its audit row (result 0) in the same transaction, so the change is never
// made without it; should the change fail, its row says the failure instead. Later changes under
// the same claimed record add no row. record and its texts must outlive their use as the record.
SQL1_Audit* SQL1_SetThreadAudit(SQL1_Audit* record);
// Writes one audit row with result for record to the hub that serverPath names (as sql1cpth
// reads it), for what leaves no hub row of its own: a refusal, a file written, a call-out, a
// request that failed before it changed anything. 0, 1 malformed path, 155 no hub, or 8.
int SQL1_WriteAudit(const char* serverPath, const SQL1_Audit* record, int result);

// Text of the last failure on the calling thread ("" when none): what the data server could not
// translate or run, e.g. "unknown table O4SRV.TNOPE". Lives until the thread's next SQL1 call.
const char* SQL1_LastError(void);
}

// ---- operations through handles --------------------------------------------------------------
// Each checks the handle (SQL1_STALE_HANDLE and no call when it is not live) and then calls the
// object's operation.
#define SQL1__CALL(handle, slot, ...)                                        \
  (!SQL1_HandleValid(handle) || (handle).object->operations->slot == nullptr \
       ? SQL1_STALE_HANDLE                                                   \
       : (handle).object->operations->slot((handle).object, __VA_ARGS__))

// Reads the attributes listed in block from the path's hub.
inline int SQL1_GetPathAttributes(SQL1_Handle path, int* block) {
  return SQL1__CALL(path, getAttributes, block);
}
// Sets the attributes of block on the path (ids 9 and 10).
inline int SQL1_SetPathAttributes(SQL1_Handle path, const int* block) {
  return SQL1__CALL(path, setAttributes, block);
}
// Translates text (hub dialect) on the path's hub into *statement. A statement the data server
// cannot translate fails (1, 3 or 5; SQL1_LastError says why) and nothing runs.
inline int SQL1_Prepare(SQL1_Handle path, const char* text, SQL1_Handle* statement) {
  return SQL1__CALL(path, prepare, text, statement);
}
// Creates a request from a prepared statement on the path. option: 0 (the only value used).
// exit: null = synchronous; else the completion exit called after each open. flag 1 also fills
// *cursor (needed to fetch); 0 leaves it zero. The statement must outlive the request.
inline int SQL1_CreateRequest(SQL1_Handle path, SQL1_Handle statement, int option, SQL1_Exit* exit,
                              int flag, SQL1_Handle* request, SQL1_Handle* cursor) {
  if (!SQL1_HandleValid(statement)) return SQL1_STALE_HANDLE;
  return SQL1__CALL(path, createRequest, statement.object, option, exit, flag, request, cursor);
}
// The request's input descriptor (one entry per "?" marker, buffers zeroed, fixed text blank);
// owned by the request. *input is set even for zero markers (sqln 0).
inline int SQL1_DescribeInput(SQL1_Handle request, sqlda** input) {
  return SQL1__CALL(request, describeInput, input);
}
// The cursor's output descriptor (one entry per result column); owned by the request.
inline int SQL1_DescribeOutput(SQL1_Handle cursor, sqlda** output) {
  return SQL1__CALL(cursor, describeOutput, output);
}
// Binds the input descriptor (may be null when there are no markers) and runs the statement.
// Synchronous: returns when the first row is ready (or the change is done). With an exit: returns
// 0 at once and the exit reports the outcome. An open request is closed first; while an earlier
// asynchronous open still runs (one closed before it completed), 3 and nothing runs.
inline int SQL1_Open(SQL1_Handle request, sqlda* input) {
  return SQL1__CALL(request, open, input);
}
// Next row into the output descriptor: 0, SQL1_END_OF_ROWS at the end, or a failure. Waits for an
// asynchronous open that has not completed yet (3 without waiting when it was closed meanwhile).
inline int SQL1_Fetch(SQL1_Handle cursor, sqlda* output) {
  return SQL1__CALL(cursor, fetch, output);
}
// Ends the rows of an open request; it may be opened again. 0 also when not open. Never waits: an
// asynchronous open still running drops its rows when its statement ends, and calls no exit.
inline int SQL1_Close(SQL1_Handle request) {
  return !SQL1_HandleValid(request) || request.object->operations->close == nullptr
             ? SQL1_STALE_HANDLE
             : request.object->operations->close(request.object);
}
// Frees a path, statement or request (with its cursor and descriptors) and zeroes *handle.
// Every handle of the freed object goes stale. Never waits: a request whose asynchronous open
// still runs is released when its statement ends (its input descriptor is its own until then),
// without its exit.
inline int SQL1_Free(SQL1_Handle* handle) {
  if (handle == nullptr || !SQL1_HandleValid(*handle)) return SQL1_STALE_HANDLE;
  SQL1_Object* object = handle->object;
  *handle = SQL1_Handle{0, nullptr};
  return object->operations->free ? object->operations->free(object) : SQL1_STALE_HANDLE;
}

#endif
