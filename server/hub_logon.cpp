// server/hub_logon.cpp: validates a user's credentials against a hub's data server by logging on
// with a private path. The credentials live only in the request's log-on record, which the
// data-source request clears when it is deleted.
#include <string.h>

#include "foundation/kshutil.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "server/query_dispatch.h"

namespace {
const size_t kCredentialField = 16;
}

STC1_ WSQL_LogonUser(WSQL_Hub* hub, const char* user, const char* password) {
  if (hub == nullptr || user == nullptr || password == nullptr) return 1;
  if (strlen(user) > kCredentialField || strlen(password) > kCredentialField) return 1;
  DS_SQLRequest request(hub, nullptr);
  memset(request._logon, 0, 3 * kCredentialField);
  memcpy(request._logon, user, strlen(user));
  memcpy(request._logon + kCredentialField, password, strlen(password));
  int rc = request.login(0);
  memset(request._logon, 0, 3 * kCredentialField);
  return static_cast<STC1_>(rc);
}
