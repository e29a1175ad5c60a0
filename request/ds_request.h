// request/ds_request.h: one SQL statement on a hub's data server. DS_SQLRequest logs on (the
// hub's shared global path or a private path with the caller's credentials), prepares, creates,
// binds input markers, opens and closes; DS_SQLSelect adds row fetching and value extraction;
// DS_SQLTransaction runs a statement that returns no rows.
//
// A request object is used by one thread at a time (its owner); _lock is taken by owners around
// close and drop when another thread may reach the object. The hub's own state is changed only
// under the hub's lock (login, setGlobalPathStatus). Every communication failure (150..199) is
// reported to the hub, which drops its shared path; the next login rebuilds it.
//
// The logon record holds a password only between setLogon and the end of login: it is cleared as
// soon as the path is made, and never traced (only its length, as a mask).
#ifndef KSH_REQUEST_DS_REQUEST_H
#define KSH_REQUEST_DS_REQUEST_H

#include <stdint.h>

#include "platform/bss1.h"
#include "platform/sql1.h"

class WSQL_Hub;

enum : int {
  DS_PHASE_NONE = 0,
  DS_PHASE_PATH = 1,      // path ready
  DS_PHASE_CREATED = 2,   // request created
  DS_PHASE_OPEN = 3,      // request open
  DS_LOGIN_VALIDATE = 1,  // login mode bit: the caller validates the credentials in _logon
  DS_LOGON_FIELD = 16,    // user id, password and client: 16 characters each
};

// Path attribute ids of the data server's version and logon settings.
enum : int {
  DS_ATTR_CODE_PAGE = 9,
  DS_ATTR_LOGON_OPTIONS = 10,
  DS_ATTR_FEATURE_A = 11,
  DS_ATTR_FEATURE_B = 12,
  DS_ATTR_PRODUCT_VERSION = 100,
  DS_ATTR_LOGON_VERSION = 103,
  DS_ATTR_VERSION_108 = 108,
  DS_ATTR_VERSION_110 = 110,
  DS_ATTR_VERSION_111 = 111,
  DS_ATTR_VALIDATES = 112,
};

class DS_SQLRequest {
 public:
  // sqlText is kept, not copied (may be null for a logon-only request).
  DS_SQLRequest(WSQL_Hub* hub, char* sqlText);
  DS_SQLRequest(const DS_SQLRequest&) = delete;
  DS_SQLRequest& operator=(const DS_SQLRequest&) = delete;
  // Closes and drops the request, frees the statement and a private path, clears the logon.
  virtual ~DS_SQLRequest();

  // Puts credentials in the logon record (each at most 16 characters; null = empty). 0, or 1 when
  // a text is longer than 16 characters (the record is then left cleared).
  int setLogon(const char* user, const char* password, const char* client);
  // Makes the path ready (phase 1): the hub's global path when _useGlobalPath is set, else a
  // private path with _logon. mode DS_LOGIN_VALIDATE: the caller validates the credentials.
  // 0; 5 when the hub cannot be located; 107 when the hub is too old for the logon settings; a
  // data-server status (2 for a stale handle). At most one reconnect after a communication failure.
  // The logon record is cleared on return.
  int login(int mode);
  // True when login(DS_LOGIN_VALIDATE) with user and password (at most 16 characters each, as a
  // request's log-on fields hold them) on hub would be answered at once: the hub's paths are
  // open and its validation known, the throttle holds no pause for the user, and the data server
  // answers the log-on without hashing the password or a round trip (SQL1_LogonAnswersAtOnce).
  static bool logonAnswersAtOnce(WSQL_Hub* hub, const char* user, const char* password);
  // False when no log-on on hub can be answered at once, whoever logs on: its paths are not open,
  // its validation is not known yet, or its store is behind a database server.
  static bool hubAnswersAtOnce(WSQL_Hub* hub);
  // Prepares _sqlText and creates the request with its descriptors (phase 1 -> 2). option 0;
  // exit null = synchronous. -1 in another phase, else the data-server status.
  virtual int create(int option, SQL1_Exit* exit);
  // Phase 2 -> 3 (runs the statement with the bound input); -1 in another phase.
  int open();
  // Phase 3 -> 2; -1 in another phase.
  int close();
  // Phase 2 -> 1 (frees the request); -1 in another phase.
  int drop();

  // Bind input marker index (phase 2 only). 0, or -1 for a wrong phase, an index outside the
  // input descriptor, or a value that does not suit the marker's type.
  // Raw bytes: copies length bytes (at most the marker's maximum length); null data binds null.
  int setInputValue(int index, const void* data, int16_t length);
  // Text converted by the marker's type; length -1 = NUL-terminated (numeric types require -1).
  // Null text binds null.
  int setInputValue(int index, const char* text, int16_t length);
  // A 4-byte integer for a marker of type 496.
  int setInputValue(int index, int value);
  // Binds the SQL null value.
  int setInputNull(int index);
  // Resets the marker's buffer (blanks for fixed text, zeros otherwise; variable text untouched)
  // and returns it; null in another phase or for an index outside the descriptor.
  sqlvar* cleanInputValue(int index);

  int _phase;
  SQL1_Handle _cursor;
  SQL1_Handle* _cursorRef;
  SQL1_Handle _path;
  SQL1_Handle _statement;
  SQL1_Handle _request;
  sqlda* _input;
  sqlda* _output;
  char _logon[48];
  char* _sqlText;
  BSS1_Lock _lock;
  int16_t _useGlobalPath;
  WSQL_Hub* _hub;

 protected:
  void clearLogon();

 private:
  int locateHub(bool* anotherPass);
  int useGlobalPath(int mode, bool* anotherPass, char* serverPath, size_t serverPathSize);
  int openPrivatePath(const char* serverPath, bool* anotherPass);
  void initializeValidation();
  void freePrivatePath();
  sqlvar* inputEntry(int index);
};

class DS_SQLSelect : public DS_SQLRequest {
 public:
  DS_SQLSelect(WSQL_Hub* hub, char* sqlText) : DS_SQLRequest(hub, sqlText) {}
  // Next row into _output (phase 3): 0, 514 at the end of the rows, a failure, -1 in another phase.
  int fetch();
  // Copies the current length of result column index from the current row to destination. 0, or
  // -1 outside phase 3 or the descriptor (nothing copied).
  int GetOutputValue(int index, void* destination);
  // 1 when result column index of the current row is null, 0 when it has a value, -1 as above.
  int GetOutputNull(int index);
};

class DS_SQLTransaction : public DS_SQLRequest {
 public:
  DS_SQLTransaction(WSQL_Hub* hub, char* sqlText) : DS_SQLRequest(hub, sqlText) {}
  // Opens and closes the statement; a failure is reported to the hub and returned.
  int executeTransaction();
};

#endif
