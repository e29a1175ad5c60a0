// request/hub.cpp: the hub record: server path, global path status and user access.
// Path fields change under the hub's _lock; see hub.h.
#include "request/hub.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/kshutil.h"
#include "platform/ras1.h"
#include "request/ds_request.h"

#include "server/server_start.h"

RAS1_DEFINE_UNIT(kshhub);

namespace {

char* copyText(const char* text) {
  return WSQL_Strdup(text != nullptr ? text : "", 0);
}

// One hold of the list's lock for the whole walk (an iterator takes it at every step).
bool onList(LinkedList* list, const char* user) {
  if (list == nullptr) return false;
  auto same = [](void* entry, const void* key) {
    return static_cast<int>(entry != nullptr && strcmp(static_cast<const char*>(entry),
                                                       static_cast<const char*>(key)) == 0);
  };
  return list->Find(same, user) != nullptr;
}

void deleteUserList(LinkedList* list) {
  if (list == nullptr) return;
  if (list->destructor == nullptr) {
    while (void* entry = list->RemoveFirst()) free(entry);
  }
  delete list;
}

// Whether the running server's anchor names serverName as its local server; sets the local hub's
// validation level and flags when it does.
bool isLocalServer(const char* serverName, int* validation, int* hubFlags) {
  if (gAnchor == nullptr || gAnchor->localServer == nullptr) return false;
  const HSV1_LocalServer* local = gAnchor->localServer;
  if (strcmp(local->serverName, serverName) != 0) return false;
  *validation =
      (gAnchor->flags & WSQL_ANCHOR_VALIDATE) != 0 ? WSQL_VALIDATION_ON : WSQL_VALIDATION_OFF;
  unsigned both = HSV1_FLAG_LOGON_SETTINGS | HSV1_FLAG_RECENT;
  if ((local->flags & both) == both) *hubFlags |= WSQL_HUB_VALIDATION_FLAG;
  return true;
}

}  // namespace

WSQL_Hub::WSQL_Hub(const char* name, const char* service, const char* alias, const char* qualifier)
    : _name(nullptr),
      _service(copyText(service)),
      _alias(copyText(alias)),
      _serviceHandle(0),
      _thread(),
      _serverPath(nullptr),
      _qmxName(nullptr),
      _validation(WSQL_VALIDATION_UNKNOWN),
      _hubFlags(0),
      _globalPathOpen(0),
      _globalPath{0, nullptr},
      _nodeStatusSelect(nullptr),
      _situations(nullptr),
      _templates(nullptr),
      _nodes(nullptr),
      _queryUsers(nullptr),
      _updateUsers(nullptr) {
  if (name == nullptr) name = "";
  if (qualifier != nullptr) {
    size_t size = strlen(name) + strlen(qualifier) + 3;
    _name = static_cast<char*>(malloc(size));
    if (_name != nullptr) (void)snprintf(_name, size, "%s[%s]", name, qualifier);
  } else {
    _name = copyText(name);
  }
  for (char* p = _service; p != nullptr && *p != '\0'; ++p)
    *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  BSS1_InitializeLock(&_lock);
}

WSQL_Hub::~WSQL_Hub() {
  // Request threads hold the cache lock while they take this hub's lock, so the caches go first,
  // outside it.
  WSQL_DeleteHubCaches(this);
  BSS1_GetLock(&_lock);
  delete _nodeStatusSelect;
  _nodeStatusSelect = nullptr;
  if (SQL1_HandleValid(_globalPath)) (void)SQL1_Free(&_globalPath);  // the hub is going away
  free(_name);
  free(_service);
  free(_alias);
  free(_serverPath);
  free(_qmxName);
  for (char* name : _retiredNames) free(name);
  deleteUserList(_queryUsers);
  deleteUserList(_updateUsers);
  BSS1_ReleaseLock(&_lock);
  BSS1_DestroyLock(&_lock);
}

int WSQL_Hub::setServerPath(const char* address, const char* serverName) {
  if (address == nullptr) address = "";
  if (serverName == nullptr) serverName = "";
  // Requests being built read _qmxName without the hub's lock (defaults, AT lists) while another
  // one may be learning the path again after a communication failure, so the text lives as long
  // as the hub: the same name keeps its text, a new one retires the old text until then.
  if (_qmxName == nullptr || strcmp(_qmxName, serverName) != 0) {
    char* made = copyText(serverName);
    if (_qmxName != nullptr) _retiredNames.push_back(_qmxName);
    _qmxName = made;
  }
  free(_serverPath);
  int validation = _validation;
  bool local = isLocalServer(serverName, &validation, &_hubFlags);
  _validation = validation;
  if (local) {
    _serverPath = copyText(WSQL_LOCAL_SERVER_PATH);
  } else {
    size_t size = strlen(WSQL_REMOTE_SERVER_PATH) + strlen(address) + 1;
    _serverPath = static_cast<char*>(malloc(size));
    if (_serverPath != nullptr) (void)snprintf(_serverPath, size, WSQL_REMOTE_SERVER_PATH, address);
  }
  RAS1_TRACE(RAS1_FLOW, "Path to QMX %s(%s) set to %s", _name, serverName,
             _serverPath != nullptr ? _serverPath : "");
  return _serverPath != nullptr ? static_cast<int>(strlen(_serverPath)) : 0;
}

int WSQL_Hub::verifyUser(const char* user) {
  if (_queryUsers == nullptr && _updateUsers == nullptr) return WSQL_USER_UPDATE;
  if (user == nullptr) return WSQL_USER_REFUSED;
  if (onList(_updateUsers, user)) return WSQL_USER_UPDATE;
  if (onList(_queryUsers, user)) return WSQL_USER_QUERY;
  return WSQL_USER_REFUSED;
}

int WSQL_Hub::setGlobalPathStatus(int status) {
  if (status < 150 || status >= 200) return 0;
  BSS1_GetLock(&_lock);
  const char* path = _serverPath != nullptr ? _serverPath : "";
  const char* qmx = _qmxName != nullptr ? _qmxName : "";
  if (_globalPathOpen != 0 || _globalPath.object != nullptr) {
    if (_nodeStatusSelect != nullptr) {
      RAS1_TRACE(RAS1_FLOW, "Dropping Global Node Status Request to QMX %s(%s) set to %s", _name,
                 qmx, path);
      delete _nodeStatusSelect;
      _nodeStatusSelect = nullptr;
    }
    RAS1_TRACE(RAS1_FLOW, "Dropping Global Path to QMX %s(%s) set to %s", _name, qmx, path);
    if (SQL1_HandleValid(_globalPath)) (void)SQL1_Free(&_globalPath);  // connection already lost
    _globalPath = SQL1_Handle{0, nullptr};
    _globalPathOpen = 0;
    _validation = WSQL_VALIDATION_UNKNOWN;
  }
  free(_serverPath);
  _serverPath = nullptr;
  BSS1_ReleaseLock(&_lock);
  return 0;
}
