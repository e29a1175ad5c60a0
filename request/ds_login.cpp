// request/ds_login.cpp: logging a data-source request on to its hub: location lookup, the hub's
// shared global path with its one-time validation query, private paths, one reconnect after a
// communication failure. Hub fields are read and written only under the hub's lock.
#include <stdio.h>
#include <string.h>

#include "foundation/kshutil.h"
#include "platform/ras1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/logon_throttle.h"

RAS1_DEFINE_UNIT(kshdsr);

namespace {

constexpr unsigned kLookupByHubName = 0x40000000;
constexpr int kMinimumLogonVersion = 400;
constexpr int kMinimumFeatureVersion = 351;
// Stands for a password in traces; of one length whatever the password's, so that a trace shows
// nothing of it, not even how long it is.
const char kPasswordMask[] = "xxxxxxx";

// Attribute blocks: count, then (id, value) pairs.
struct AttributeBlock {
  int count;
  int pairs[4][2];
  int value(int id) const {
    for (int i = 0; i < count; ++i)
      if (pairs[i][0] == id) return pairs[i][1];
    return 0;
  }
};

const AttributeBlock kLogonSettings = {
    2, {{DS_ATTR_CODE_PAGE, 1208}, {DS_ATTR_LOGON_OPTIONS, 0x3480001}, {0, 0}, {0, 0}}};

// The hub's validation level from the first query's input: 1 -> validated, 0 -> not validated.
int validationLevel(int input) {
  switch (input) {
    case 1:
      return WSQL_VALIDATION_ON;
    case 0:
      return WSQL_VALIDATION_OFF;
    default:
      return WSQL_VALIDATION_UNDETERMINED;
  }
}

// Clears a log-on record, so that no password stays behind in it. volatile: the compiler may not
// drop a clear of memory that is not read again.
void wipe(char* logon, size_t size) {
  volatile char* bytes = logon;
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// The server path of hub when its paths are open and its validation known, as a log-on answered at
// once needs; false otherwise.
bool readyPath(WSQL_Hub* hub, char* serverPath, size_t size) {
  BSS1_GetLock(&hub->_lock);
  bool ready = hub->_serverPath != nullptr && hub->_globalPathOpen != 0 &&
               hub->_validation != WSQL_VALIDATION_UNKNOWN;
  (void)WSQL_CopyField(serverPath, size, ready ? hub->_serverPath : "");
  BSS1_ReleaseLock(&hub->_lock);
  return ready;
}

}  // namespace

void DS_SQLRequest::clearLogon() {
  wipe(_logon, sizeof _logon);
}

int DS_SQLRequest::setLogon(const char* user, const char* password, const char* client) {
  clearLogon();
  const char* fields[3] = {user, password, client};
  for (int i = 0; i < 3; ++i) {
    const char* text = fields[i] != nullptr ? fields[i] : "";
    size_t length = strlen(text);
    if (length > DS_LOGON_FIELD) {
      clearLogon();
      return 1;
    }
    memcpy(_logon + i * DS_LOGON_FIELD, text, length);
  }
  return 0;
}

// First in a pass: the hub's server path from the location lookup when it has none. Caller holds
// the hub's lock.
int DS_SQLRequest::locateHub(bool* anotherPass) {
  if (_hub->_serverPath != nullptr) return 0;  // a second pass stays allowed
  *anotherPass = false;
  const char* serverName = nullptr;
  const char* address = nullptr;
  int entries = 0;
  SQL1_LookupAnswer* lookup = nullptr;
  int rc = SQL1_LbLookup(kLookupByHubName, _hub->_name, nullptr, nullptr, nullptr, nullptr,
                         &serverName, &address, &entries, &lookup);
  int status = 0;
  if (rc == 0 && entries >= 1) {
    (void)_hub->setServerPath(address, serverName);
  } else {
    RAS1_TRACE(RAS1_ERROR, "Error : SQL1_LbLookup failed for hub %s; rc = %d", _hub->_name, rc);
    status = 5;
  }
  int destroyed = SQL1_DestroyLbLookup(lookup);
  if (destroyed != 0)
    RAS1_TRACE(RAS1_ERROR, "Error : destruction of LbLookup failed for hub %s; rc = %d",
               _hub->_name, destroyed);
  return status;
}

// Reads the hub's version attributes once and sets its validation level and flag. A failing
// query only leaves the level undetermined. Caller holds the hub's lock.
void DS_SQLRequest::initializeValidation() {
  AttributeBlock first = {4,
                          {{DS_ATTR_PRODUCT_VERSION, 0},
                           {DS_ATTR_VERSION_110, 0},
                           {DS_ATTR_LOGON_VERSION, 0},
                           {DS_ATTR_VERSION_111, 0}}};
  AttributeBlock second = {4,
                           {{DS_ATTR_VALIDATES, 0},
                            {DS_ATTR_VERSION_108, 0},
                            {DS_ATTR_FEATURE_A, 0},
                            {DS_ATTR_FEATURE_B, 0}}};
  int input = 2;
  if (SQL1_GetPathAttributes(_hub->_globalPath, &first.count) == 0 &&
      first.value(DS_ATTR_LOGON_VERSION) >= kMinimumLogonVersion &&
      SQL1_GetPathAttributes(_hub->_globalPath, &second.count) == 0) {
    input = second.value(DS_ATTR_VALIDATES);
    if (first.value(DS_ATTR_PRODUCT_VERSION) >= kMinimumFeatureVersion &&
        first.value(DS_ATTR_LOGON_VERSION) >= kMinimumFeatureVersion &&
        second.value(DS_ATTR_FEATURE_A) >= 1 && second.value(DS_ATTR_FEATURE_B) >= 1)
      _hub->_hubFlags |= WSQL_HUB_VALIDATION_FLAG;
  }
  _hub->_validation = validationLevel(input);
  RAS1_TRACE(RAS1_DETAIL, "Initialize hub validate attribute =%d", _hub->_validation.load());
}

// Next in a pass: open or adopt the hub's global path. Copies the server path for the private path
// while the lock is held.
int DS_SQLRequest::useGlobalPath(int mode, bool* anotherPass, char* serverPath,
                                 size_t serverPathSize) {
  BSS1_GetLock(&_hub->_lock);
  int status = 0;
  if (_hub->_globalPathOpen == 0) {
    status = _hub->_serverPath != nullptr
                 ? sql1cpth(_hub->_serverPath, sql1cpli(), &_hub->_globalPath)
                 : static_cast<int>(SQL1_NO_SERVER);  // dropped since the lookup
    RAS1_TRACE(RAS1_DETAIL, "Create global path handle, st=%x", status);
    if (status != 0) {
      BSS1_ReleaseLock(&_hub->_lock);
      (void)_hub->setGlobalPathStatus(status);
      return status;
    }
  }
  _hub->_globalPathOpen = 1;
  *anotherPass = false;
  if (_hub->_validation == WSQL_VALIDATION_UNKNOWN) initializeValidation();
  status = (_hub->_hubFlags & WSQL_HUB_VALIDATION_FLAG) != 0
               ? SQL1_SetPathAttributes(_hub->_globalPath, &kLogonSettings.count)
               : static_cast<int>(KSH_HUB_TOO_OLD);
  if (_useGlobalPath != 0 && (mode & DS_LOGIN_VALIDATE) != 0 &&
      _hub->_validation > WSQL_VALIDATION_OFF)
    _useGlobalPath = 0;  // a validating caller logs on with its own credentials
  SQL1_Handle globalPath = _hub->_globalPath;
  bool open = _hub->_globalPathOpen != 0;
  (void)WSQL_CopyField(serverPath, serverPathSize,
                       _hub->_serverPath != nullptr ? _hub->_serverPath : "");
  BSS1_ReleaseLock(&_hub->_lock);
  if (status == 0 && _useGlobalPath != 0 && open) {
    _path = globalPath;
    _phase = DS_PHASE_PATH;
  }
  return status;
}

// Last in a pass: a private path with the caller's logon record.
int DS_SQLRequest::openPrivatePath(const char* serverPath, bool* anotherPass) {
  WSQL_LogonPause(_logon);
  int status = serverPath[0] != '\0' ? sql1cpth(serverPath, _logon, &_path) : SQL1_NO_SERVER;
  WSQL_LogonResult(_logon, status);
  if (status == 0) {
    BSS1_GetLock(&_hub->_lock);
    bool flagged = (_hub->_hubFlags & WSQL_HUB_VALIDATION_FLAG) != 0;
    BSS1_ReleaseLock(&_hub->_lock);
    *anotherPass = false;
    if (flagged) {
      status = SQL1_SetPathAttributes(_path, &kLogonSettings.count);
      RAS1_TRACE(RAS1_DETAIL, "Create Path Logon '%.16s' '%s' '%.16s'\n", _logon, kPasswordMask,
                 _logon + 2 * DS_LOGON_FIELD);
      _phase = DS_PHASE_PATH;
      return status;
    }
    // Too old for the logon settings: the path is of no use, and nothing else would free it.
    (void)SQL1_Free(&_path);
    status = KSH_HUB_TOO_OLD;
  } else {
    RAS1_TRACE(RAS1_ERROR, "Create Path Error st=%d for '%.16s' '%s' '%.16s'\n", status, _logon,
               kPasswordMask, _logon + 2 * DS_LOGON_FIELD);
  }
  (void)_hub->setGlobalPathStatus(status);
  return status;
}

bool DS_SQLRequest::hubAnswersAtOnce(WSQL_Hub* hub) {
  char serverPath[SQL1_ADDRESS_SIZE + 128];
  return readyPath(hub, serverPath, sizeof serverPath) && SQL1_StoreAnswersAtOnce(serverPath) != 0;
}

bool DS_SQLRequest::logonAnswersAtOnce(WSQL_Hub* hub, const char* user, const char* password) {
  char serverPath[SQL1_ADDRESS_SIZE + 128];
  if (!readyPath(hub, serverPath, sizeof serverPath)) return false;
  char logon[3 * DS_LOGON_FIELD] = {};
  const char* fields[2] = {user, password};
  for (int i = 0; i < 2; ++i)
    if (fields[i] != nullptr) memcpy(logon + i * DS_LOGON_FIELD, fields[i], strnlen(fields[i], 16));
  bool atOnce = !WSQL_LogonWouldPause(logon) && SQL1_LogonAnswersAtOnce(serverPath, logon) != 0;
  wipe(logon, sizeof logon);
  return atOnce;
}

int DS_SQLRequest::login(int mode) {
  int status = 0;
  bool anotherPass = true;
  char serverPath[SQL1_ADDRESS_SIZE + 128];
  for (int pass = 0; pass < 2 && anotherPass; ++pass) {
    if (pass == 1) anotherPass = false;  // at most two passes
    BSS1_GetLock(&_hub->_lock);
    status = locateHub(&anotherPass);
    (void)WSQL_CopyField(serverPath, sizeof serverPath,
                         _hub->_serverPath != nullptr ? _hub->_serverPath : "");
    bool validationUnknown = _hub->_validation == WSQL_VALIDATION_UNKNOWN;
    BSS1_ReleaseLock(&_hub->_lock);
    if (status == 0 && (_useGlobalPath != 0 || validationUnknown))
      status = useGlobalPath(mode, &anotherPass, serverPath, sizeof serverPath);
    if (status == 0 && _useGlobalPath == 0) status = openPrivatePath(serverPath, &anotherPass);
    if (status == 0 || !anotherPass) break;
    if (!KSH_IsCommFailure(status)) {
      RAS1_TRACE(RAS1_DETAIL, "Abandon re-connect to hub %s for %d", _hub->_name, status);
      break;
    }
    BSS1_GetLock(&_hub->_lock);
    bool dropped = _hub->_serverPath == nullptr;
    BSS1_ReleaseLock(&_hub->_lock);
    if (!dropped) {
      RAS1_TRACE(RAS1_DETAIL, "Abandon re-connect to hub %s for status %d", _hub->_name, status);
      break;
    }
    RAS1_TRACE(RAS1_FLOW, "Attempting re-connect to hub %s for status %d", _hub->_name, status);
    status = 0;
  }
  clearLogon();
  return status;
}
