// server/hub_list_pages.cpp: the hub list page's actions. Changing the hub list needs a user who
// logs on to the local hub and may change it (its Update list, or no lists); every value that
// reaches the hub file is checked first. Runs on any request thread; the file rewrite serialises
// itself.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/kshutil.h"
#include "platform/ras1.h"
#include "platform/tls_server.h"
#include "request/access_gate.h"
#include "request/audit_trail.h"
#include "request/hub.h"
#include "server/basic_auth.h"
#include "server/file_server.h"
#include "server/http_server.h"
#include "server/kdh_server.h"
#include "server/query_dispatch.h"
#include "server/server_start.h"

RAS1_DEFINE_UNIT(kshcgi);

namespace {

const KDH1_stc_t kFailed = 0x7C4C8019;
const size_t kMaxNameLength = 32;  // hub names, service names and aliases
const size_t kMaxQualifierLength = 16;
const size_t kCredentialSize = 64;
const int kMaxRemovals = 20;  // as many as the query holds pairs

struct Credentials {
  std::string user, password;
};

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool decodeBase64(const char* text, std::string* out) {
  unsigned bits = 0;
  int count = 0;
  for (const char* p = text; *p != '\0' && *p != '='; ++p) {
    int v = base64Value(*p);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
    if (out->size() > kCredentialSize) return false;
  }
  return true;
}

// The credentials of the userid and password pairs, else of an HTTP Basic authorization. Basic
// credentials sent in clear from another machine are not used; *inClear tells so.
bool takeCredentials(WSQL_HttpServer* conn, Credentials* credentials, bool* inClear) {
  *inClear = false;
  const char* user = nullptr;
  const char* password = nullptr;
  for (int i = 0; i < conn->pairCount; ++i) {
    if (WSQL_CaseCompare(conn->pairs[i].name, "userid") == 0) user = conn->pairs[i].value;
    if (WSQL_CaseCompare(conn->pairs[i].name, "password") == 0) password = conn->pairs[i].value;
  }
  if (user != nullptr && password != nullptr) {
    credentials->user = user;
    credentials->password = password;
    return true;
  }
  WSQL_KDHServer* daemonConnection = dynamic_cast<WSQL_KDHServer*>(conn);
  if (daemonConnection == nullptr) return false;
  const char* header = daemonConnection->getHeaderValue(KDH1_HDR_AUTHORIZATION);
  if (WSQL_NCaseCompare(header, "Basic ", 6) != 0) return false;
  const char* client = daemonConnection->getRequestClient();
  if (!WSQL_BasicAuthAllowed(client, TLS_ServerWanted() != 0)) {
    RAS1_TRACE(RAS1_ERROR, "Basic credentials from %s refused: not over TLS and not from loopback",
               client != nullptr ? client : "an unknown client");
    *inClear = true;
    return false;
  }
  std::string decoded;
  if (!decodeBase64(header + 6, &decoded)) return false;
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  credentials->user = decoded.substr(0, colon);
  credentials->password = decoded.substr(colon + 1);
  return true;
}

// The hub whose data server is this process's own; the request's hub when there is none.
WSQL_Hub* localHub(WSQL_Hub* requestHub) {
  if (gAnchor != nullptr && gAnchor->localServer != nullptr) {
    WSQL_Hub* local = searchHubList(gAnchor->localServer->serverName);
    if (local != nullptr) return local;
  }
  return requestHub;
}

// Who may edit the hub list: a user who logs on to the local hub and passes the access gate for
// writing files (the edit rewrites the hub file). Null when allowed, else the reason to show.
const char* hubListRefusal(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  static const char kNeedsLogOn[] =
      "Changing the hub list needs the user ID and password of a user who may change the local "
      "hub.";
  Credentials credentials;
  bool inClear = false;
  if (!takeCredentials(conn, &credentials, &inClear))
    return inClear ? "HTTP Basic credentials are accepted over HTTPS or from this machine only."
                   : kNeedsLogOn;
  WSQL_Hub* local = localHub(hub);
  if (WSQL_LogonUser(local, credentials.user.c_str(), credentials.password.c_str()) != 0) {
    RAS1_TRACE(RAS1_FLOW, "Hub list change by %s refused: log-on failed", credentials.user.c_str());
    return kNeedsLogOn;
  }
  if (WSQL_CheckAccess(nullptr, local, credentials.user.c_str(), WSQL_EFFECT_WRITE_FILES) != 0)
    return "Hub User Access List Validation Failed.";
  return nullptr;
}

// 401 with a challenge, so that a browser asks for another user.
void refuseUnauthorised(WSQL_HttpServer* conn, const char* reason) {
  KDH1_sendhdr_struct challenge = {KDH1_SEND_WWW_AUTHENTICATE, -1, "Basic realm=\"hub list\""};
  (void)conn->writeHeaders(KDH1_HTTP(401), KDH1_MEDIA_HTML, 0, 1, &challenge);
  (void)conn->append("<HTML><HEAD><TITLE>Error</TITLE></HEAD><BODY><H1>Error 401</H1> <P>");
  (void)conn->appendText(reason);
  (void)conn->append("</P></BODY></HTML>");
  (void)conn->writeClientBuffer();
}

// The page the edit was sent from (the last segment of the path), for the way back to it.
std::string pageOf(WSQL_HttpServer* conn) {
  const char* path = conn->getPathInfo();
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  std::string page = slash != nullptr ? slash + 1 : (path != nullptr ? path : "");
  bool plain = !page.empty() && page.size() <= 64 && page[0] != '.';
  for (char c : page)
    if (!isalnum(static_cast<unsigned char>(c)) && strchr("_-.", c) == nullptr) plain = false;
  return plain ? page : std::string("kshhubs.htm");
}

// An edit that failed says why, leaves the hub file as it was, and links back to the list.
void refuseEdit(WSQL_HttpServer* conn, int code, const char* what) {
  char heading[48];
  snprintf(heading, sizeof heading, "<H1>Error %d</H1> <P>", code);
  (void)conn->writeHeaders(KDH1_HTTP(static_cast<unsigned>(code)), KDH1_MEDIA_HTML, 0, 0, nullptr);
  (void)conn->append("<HTML><HEAD><TITLE>Error</TITLE></HEAD><BODY>");
  (void)conn->append(heading);
  (void)conn->appendText(what);
  (void)conn->append("</P><P><A HREF=\"");
  (void)conn->appendText(pageOf(conn).c_str());
  (void)conn->append("\">Back to the hub list</A></P></BODY></HTML>");
  (void)conn->writeClientBuffer();
}

void refuseValue(WSQL_HttpServer* conn, const char* what) {
  refuseEdit(conn, 400, what);
}

// A finished edit answers with a redirect to the page, its outcome in the fragment: the page
// shows it, and reloading the page shows the list again instead of repeating the edit.
void reportDone(WSQL_HttpServer* conn, const char* outcome, const std::string& names) {
  std::string location = pageOf(conn) + "#" + outcome + "=" + names;
  KDH1_sendhdr_struct header = {KDH1_SEND_LOCATION, static_cast<int>(location.size()),
                                location.c_str()};
  (void)conn->writeHeaders(KDH1_HTTP(303), KDH1_MEDIA_HTML, 0, 1, &header);
  (void)conn->append("<HTML><HEAD><TITLE>Hub list</TITLE></HEAD><BODY><P><A HREF=\"");
  (void)conn->appendText(location.c_str());
  (void)conn->append("\">Hub list</A></P></BODY></HTML>");
  (void)conn->writeClientBuffer();
}

// Letters, digits and "_ - . :", 1 to limit characters (0 to limit when empty is allowed).
bool validName(const char* text, size_t limit, bool mayBeEmpty) {
  size_t length = strlen(text);
  if (length > limit || (length == 0 && !mayBeEmpty)) return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && strchr("_-.:", *p) == nullptr) return false;
  return true;
}

// "#N" repeated, N decimal, nothing else.
bool validHubNumbers(const char* list) {
  const char* p = list;
  if (*p != '#') return false;
  while (*p == '#') {
    ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  return *p == '\0' && strlen(list) < 256;
}

void reportFileFailure(WSQL_HttpServer* conn, int rc) {
  (void)conn->returnError(kFailed, "Unable to update the hub file.", static_cast<unsigned>(rc));
}

}  // namespace

STC1_ WSQL_AddHub(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  const char* name = nullptr;
  const char* service = nullptr;
  const char* alias = nullptr;
  const char* port = nullptr;
  for (int i = 0; i < conn->pairCount; ++i) {
    const WSQL_QueryPair& pair = conn->pairs[i];
    if (WSQL_CaseCompare(pair.name, "qmxname") == 0)
      name = pair.value;
    else if (WSQL_CaseCompare(pair.name, "servicename") == 0)
      service = pair.value;
    else if (WSQL_CaseCompare(pair.name, "aliasname") == 0)
      alias = pair.value;
    else if (WSQL_CaseCompare(pair.name, "portno") == 0 && pair.value[0] != '\0')
      port = pair.value;
  }
  if (name == nullptr || service == nullptr || alias == nullptr) {
    (void)conn->returnError(kFailed, "Unable to start request.", 1);
    return 1;
  }
  WSQL_AuditScope audit(conn, "hub list add", name,
                        std::string("service=") + service + " alias=" + alias +
                            (port != nullptr ? std::string(" port=") + port : std::string()));
  if (const char* refusal = hubListRefusal(conn, hub)) {
    refuseUnauthorised(conn, refusal);
    return 1;
  }
  if (!validName(name, kMaxNameLength, false) || !validName(service, kMaxNameLength, true) ||
      !validName(alias, kMaxNameLength, false) ||
      (port != nullptr && !validName(port, kMaxQualifierLength, false))) {
    refuseValue(conn,
                "Hub names, service names and aliases are 1 to 32 letters, digits, "
                "\"_\", \"-\", \".\" or \":\"; the service name may be empty.");
    audit.finish(KSH_MESSAGE_ERROR);
    return 1;
  }
  int rc = WSQL_Add_New_Hub(name, service, alias, port);
  audit.finish(static_cast<STC1_>(rc));
  if (rc != 0) {
    reportFileFailure(conn, rc);
    return static_cast<STC1_>(rc);
  }
  reportDone(conn, "added", name);
  return 0;
}

STC1_ WSQL_DeleteHub(WSQL_HttpServer* conn, WSQL_Hub* hub) {
  const char* list = nullptr;
  for (int i = 0; i < conn->pairCount && list == nullptr; ++i)
    if (WSQL_CaseCompare(conn->pairs[i].name, "DelHubList") == 0) list = conn->pairs[i].value;
  int number = 0;
  if (list == nullptr || sscanf(list, "#%d", &number) != 1) {
    (void)conn->returnError(kFailed, "Unable to start request.", 1);
    return 1;
  }
  std::string named = list;  // the numbers, and the names the page sends beside them
  for (int i = 0; i < conn->pairCount; ++i)
    if (WSQL_CaseCompare(conn->pairs[i].name, "qmxname") == 0)
      named += std::string(" ") + conn->pairs[i].value;
  WSQL_AuditScope audit(conn, "hub list remove", named, "");
  if (const char* refusal = hubListRefusal(conn, hub)) {
    refuseUnauthorised(conn, refusal);
    return 1;
  }
  if (!validHubNumbers(list)) {
    refuseValue(conn, "The hubs to remove are given as #N for each hub number N, such as #2#5.");
    audit.finish(KSH_MESSAGE_ERROR);
    return 1;
  }
  // The page names each hub it removes beside its number; older pages send the numbers alone.
  const char* names[kMaxRemovals];
  int nameCount = 0;
  for (int i = 0; i < conn->pairCount; ++i) {
    if (WSQL_CaseCompare(conn->pairs[i].name, "qmxname") != 0) continue;
    if (nameCount == kMaxRemovals) {
      refuseValue(conn, "Too many hubs to remove at once.");
      audit.finish(KSH_MESSAGE_ERROR);
      return 1;
    }
    names[nameCount++] = conn->pairs[i].value;
  }
  char why[256], removed[512];
  int rc =
      WSQL_Remove_Checked_Hubs(list, names, nameCount, why, sizeof why, removed, sizeof removed);
  if (rc == 0)
    WSQL_AuditScope::describe("hub list remove", removed, std::string("numbers=") + list);
  audit.finish(static_cast<STC1_>(rc));
  if (rc == 1) {
    refuseEdit(conn, 409, why);
    return 1;
  }
  if (rc != 0) {
    reportFileFailure(conn, rc);
    return static_cast<STC1_>(rc);
  }
  reportDone(conn, "removed", removed);
  return 0;
}
