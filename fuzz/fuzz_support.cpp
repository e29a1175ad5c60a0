// fuzz/fuzz_support.cpp: the shared set-up of the fuzz targets and the connection held in memory.
// Set-up runs once per process, on the fuzzing thread.
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <vector>

#include <openssl/evp.h>
#include <sqlite3.h>

#include "catalog/catalog.h"
#include "platform/bss1.h"
#include "platform/sql1.h"
#include "request/hub.h"
#include "request/request.h"

namespace {

const char kHubName[] = "HUB_FUZZ";
const char kPassword[] = "fuzz-Pass1";

void removeWorkFolder() {
  std::string command = "rm -rf '" + FuzzWorkFolder() + "'";
  (void)system(command.c_str());  // best effort: a folder left in /tmp harms nothing
}

// Hashes the demo users' password with one round instead of the store's many: inputs try wrong
// passwords by the thousand, and the key stretching would be all a run measures. The rows keep
// the store's layout, so log-on takes the path it always takes.
void hashWithOneRound(const std::string& database) {
  sqlite3* db = nullptr;
  sqlite3_stmt* update = nullptr;
  const unsigned char salt[16] = {'f', 'u', 'z', 'z'};
  unsigned char hash[32];
  bool ok = PKCS5_PBKDF2_HMAC(kPassword, static_cast<int>(strlen(kPassword)), salt, sizeof salt, 1,
                              EVP_sha256(), sizeof hash, hash) == 1 &&
            sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "UPDATE \"#USERS\" SET SALT = ?1, HASH = ?2, ITERATIONS = 1", -1,
                               &update, nullptr) == SQLITE_OK &&
            sqlite3_bind_blob(update, 1, salt, sizeof salt, SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_bind_blob(update, 2, hash, sizeof hash, SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) > 0;
  if (!ok)
    fprintf(stderr, "fuzz: demo users: %s\n", db != nullptr ? sqlite3_errmsg(db) : "no store");
  sqlite3_finalize(update);
  sqlite3_close(db);
  if (!ok) abort();
}

void setDefault(const char* name, const char* value) {
  if (getenv(name) == nullptr) setenv(name, value, 1);
}

}  // namespace

void FuzzQuietTrace() {
  static bool done = [] {
    setDefault("KSH_TRACE", "error");
    setDefault("KSH_TRACE_FILE", "/dev/null");
    return true;
  }();
  (void)done;
}

std::string FuzzSourcePath(const char* relative) {
  return std::string(KSH_FUZZ_SOURCE_DIR) + "/" + relative;
}

const std::string& FuzzWorkFolder() {
  static const std::string folder = [] {
    const char* temporary = getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
        "/ksh-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    std::string made = name.data();
    std::string files = made + "/HTML";
    std::string command = "cp -r '" + FuzzSourcePath("web") + "' '" + files + "' && cp -r '" +
                          FuzzSourcePath("demo/HTML") + "/.' '" + files + "/'";
    if (system(command.c_str()) != 0) abort();
    setenv("KSH_DIRECTORY", files.c_str(), 1);
    return made;
  }();
  static bool registered = atexit(removeWorkFolder) == 0;
  (void)registered;
  return folder;
}

const char* FuzzDemoPassword() {
  return kPassword;
}

WSQL_Hub* FuzzDemoHub() {
  static WSQL_Hub* hub = [] {
    FuzzQuietTrace();
    const std::string& folder = FuzzWorkFolder();
    // Files a request names by a relative path (the warehouse snapshot) land in the work folder.
    if (chdir(folder.c_str()) != 0) abort();
    // Calls out stay on loopback and give up quickly: a refused connection is enough to exercise
    // the error paths.
    setenv("KSH_REDIRECT_ALLOW", "http://127.0.0.1:9/", 1);
    setenv("KSH_SOAP_CONNECT_TIMEOUT", "1", 1);
    setenv("KSH_SOAP_TIMEOUT", "2", 1);
    unsetenv("KSH_MAIL_SERVERS");
    setenv("KSH_WAREHOUSE_HUB", kHubName, 1);
    setenv("CT_ATTRLIB", FuzzSourcePath("demo/attr").c_str(), 1);
    std::string database = folder + "/hub.db";
    if (SQL1_RegisterHub(kHubName, "HUB_DEMO", database.c_str(), "127.0.0.1:1921", 0) != 0 ||
        SQL1_SeedDemoHub(kHubName, FuzzSourcePath("demo").c_str(), kPassword) != 0) {
      fprintf(stderr, "fuzz: demo hub: %s\n", SQL1_LastError());
      abort();
    }
    hashWithOneRound(database);
    if (WSQL_GetCatalog() == nullptr) abort();
    (void)WSQL_Request::initialize();
    return new WSQL_Hub(kHubName, "soap", "soap", nullptr);
  }();
  return hub;
}

MemoryConnection::MemoryConnection(const char* method, const std::string& path,
                                   const std::string& query, const std::string& body)
    : _method(method), _path(path), _query(query), _body(body), _client("127.0.0.1") {
  setBuffer(0);
}

unsigned MemoryConnection::writeHeaders(KDH1_stc_t replyStatus, KDH1_media_t replyMedia, unsigned,
                                        unsigned count, KDH1_sendhdr_struct* headers) {
  ++headerCalls;
  status = replyStatus;
  media = replyMedia;
  // Every extra header is read to its end as the daemon would when it sends it.
  for (unsigned i = 0; i < count; ++i) {
    size_t length =
        headers[i].length >= 0 ? static_cast<size_t>(headers[i].length) : strlen(headers[i].value);
    FUZZ_CHECK(memchr(headers[i].value, '\n', length) == nullptr &&
                   memchr(headers[i].value, '\r', length) == nullptr,
               "a reply header carries a line break: %.*s", static_cast<int>(length),
               headers[i].value);
  }
  return 0;
}

unsigned MemoryConnection::writeClient(const char* data, unsigned* length) {
  // The daemon's reply buffer answers a want of memory with a status, never an exception.
  try {
    written.append(data, *length);
  } catch (const std::bad_alloc&) {
    return KDH1_NO_MEMORY;
  }
  return 0;
}

unsigned MemoryConnection::readClient(char** data, unsigned* length) {
  if (_bodyRead || _body.empty()) return 0;
  _bodyRead = true;
  char* copy = static_cast<char*>(malloc(_body.size() + 1));
  if (copy == nullptr) return KSH_NO_ROOM;
  memcpy(copy, _body.data(), _body.size());
  copy[_body.size()] = '\0';
  *data = copy;
  *length = static_cast<unsigned>(_body.size());
  return 0;
}

size_t FuzzSplit(const uint8_t* data, size_t size, std::string* pieces, size_t count) {
  static const char kSeparator[] = "\n--\n";
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t filled = 0, at = 0;
  while (filled < count) {
    size_t next = filled + 1 < count ? text.find(kSeparator, at) : std::string::npos;
    if (next == std::string::npos) {
      pieces[filled++] = text.substr(at);
      break;
    }
    pieces[filled++] = text.substr(at, next - at);
    at = next + sizeof kSeparator - 1;
  }
  return filled;
}
