// dataserver/ds_hub.cpp: one hub's database, connection pool, metadata, attributes, failures and
// the process-wide hub registry. Locks: _metaLock (shared for lookups), _poolLock, _attrLock,
// _failLock, _userLock, registryLock; none is held while another is taken.
#include "dataserver/ds_hub.h"

#include <string.h>
#include <strings.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>

#include "platform/sql1.h"


static std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return out;
}

int DS_Table::find(std::string_view column) const {
  char key[64];
  if (column.size() >= sizeof key) return -1;
  for (size_t i = 0; i < column.size(); ++i) {
    char c = column[i];
    key[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }
  auto it = index.find(std::string(key, column.size()));
  return it == index.end() ? -1 : it->second;
}

DS_Connection::~DS_Connection() {
  for (auto& entry : statements) sqlite3_finalize(entry.second);
  if (db) sqlite3_close_v2(db);
}

sqlite3_stmt* DS_Connection::statement(const std::string& sql, std::string* error) {
  auto it = statements.find(sql);
  if (it != statements.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return nullptr;
  }
  statements.emplace(sql, stmt);
  return stmt;
}

// Declared types of the hub schema: the name decides the code, "(n)" the maximum length.
void DS_DescribeDeclaredType(const char* declared, DS_Column* column) {
  static const struct { const char* name; int type; int length; } kTypes[] = {
      /* declared    type  default length */
      {"NVARCHAR", 1018, 256}, {"VARCHAR", 448, 256}, {"NCHAR", 1022, 1}, {"CHAR", 452, 1},
      {"BIGINT", 492, 8},      {"SMALLINT", 500, 2},  {"INTEGER", 496, 4}, {"INT", 496, 4},
      {"DOUBLE", 480, 8},      {"REAL", 480, 8},      {"FLOAT", 480, 8},   {nullptr, 448, 256}};
  const char* text = declared ? declared : "";
  int i = 0;
  for (; kTypes[i].name; ++i)
    if (strncasecmp(text, kTypes[i].name, strlen(kTypes[i].name)) == 0) break;
  column->type = kTypes[i].type;
  column->maxLength = kTypes[i].length;
  const char* open = strchr(text, '(');
  if (open && column->text()) {
    long n = strtol(open + 1, nullptr, 10);
    if (n > 0 && n <= 32767) column->maxLength = int(n);
  }
}

DS_Hub::DS_Hub(std::string name, std::string serverName, std::string path, std::string address,
               bool local)
    : _name(std::move(name)), _serverName(std::move(serverName)), _path(std::move(path)),
      _address(std::move(address)), _local(local) {
  static const struct { int id; int value; } kDefaults[] = {
      {100, 630}, {103, 630}, {108, 0}, {110, 630}, {111, 0}, {112, 1}, {11, 1}, {12, 1}};
  for (const auto& d : kDefaults) _attributes[d.id] = d.value;
}

DS_Hub::~DS_Hub() = default;

// Two process-wide SQLite settings for many short statements on concurrent connections, made
// before the first connection initialises the library (a host that initialised SQLite itself keeps
// its own: the calls are then refused and change nothing):
// - memory statistics off: they put one mutex around every allocation SQLite makes, and with a
//   connection per request thread that mutex is where concurrent requests queue;
// - no bulk page-cache reservation: every cache, including the one of each temporary b-tree a
//   statement builds for an IN list or sub-select, would otherwise allocate and free about 80 KB
//   per execution, which the allocator gives back to the system and faults in again.
static void configureStorageEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  });
}

DS_Connection* DS_Hub::connect(std::string* error) {
  configureStorageEngine();
  auto connection = std::make_unique<DS_Connection>();
  int rc = sqlite3_open_v2(_path.c_str(), &connection->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    *error = "cannot open hub database " + _path + ": " +
             (connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc));
    return nullptr;
  }
  sqlite3_busy_timeout(connection->db, 30000);
  char* message = nullptr;
  rc = sqlite3_exec(connection->db,
                    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                    "PRAGMA case_sensitive_like=ON;",
                    nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    *error = std::string("cannot set up hub database: ") + (message ? message : "");
    sqlite3_free(message);
    return nullptr;
  }
  DS_Connection* raw = connection.get();
  std::lock_guard<std::mutex> guard(_poolLock);
  _all.push_back(std::move(connection));
  return raw;
}

int DS_Hub::open(std::string* error) {
  DS_Connection* connection = connect(error);
  if (!connection) return SQL1_STORAGE_ERROR;
  char* message = nullptr;
  if (sqlite3_exec(connection->db, DS_HubSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = std::string("cannot create hub tables: ") + (message ? message : "");
    sqlite3_free(message);
    return SQL1_STORAGE_ERROR;
  }
  int rc = loadMetadata(connection->db, error);
  release(connection);
  return rc;
}

int DS_Hub::reloadMetadata(std::string* error) {
  DS_Connection* connection = acquire(error);
  if (!connection) return SQL1_STORAGE_ERROR;
  int rc = loadMetadata(connection->db, error);
  release(connection);
  return rc;
}

int DS_Hub::loadMetadata(sqlite3* db, std::string* error) {
  std::map<std::string, std::unique_ptr<DS_Table>> tables;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND "
                     "name NOT LIKE 'sqlite_%' AND substr(name,1,1) <> '#'",
                     -1, &list, nullptr);
  while (list && sqlite3_step(list) == SQLITE_ROW) {
    auto table = std::make_unique<DS_Table>();
    table->name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
    std::string pragma = "PRAGMA table_info(\"" + table->name + "\")";
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(db, pragma.c_str(), -1, &info, nullptr);
    while (info && sqlite3_step(info) == SQLITE_ROW) {
      DS_Column column;
      column.name = upper(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
      DS_DescribeDeclaredType(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)),
                              &column);
      table->index.emplace(column.name, int(table->columns.size()));
      table->columns.push_back(std::move(column));
    }
    sqlite3_finalize(info);
    std::string key = upper(table->name);
    tables.emplace(key, std::move(table));
  }
  int rc = list ? sqlite3_finalize(list) : SQLITE_ERROR;
  if (rc != SQLITE_OK) {
    *error = std::string("cannot read hub tables: ") + sqlite3_errmsg(db);
    return SQL1_STORAGE_ERROR;
  }
  std::unordered_map<std::string, const DS_Table*> unqualified;
  for (auto& entry : tables) {
    const std::string& key = entry.first;
    if (key.size() > 2 && key.compare(key.size() - 2, 2, "#H") == 0) {
      auto base = tables.find(key.substr(0, key.size() - 2));
      if (base != tables.end()) base->second->history = entry.second.get();
      continue;
    }
    size_t dot = key.find('.');
    std::string shortName = dot == std::string::npos ? key : key.substr(dot + 1);
    auto found = unqualified.find(shortName);
    if (found == unqualified.end())
      unqualified.emplace(shortName, entry.second.get());
    else
      found->second = nullptr;  // two applications share the name: must be qualified
  }
  {
    std::unique_lock<std::shared_mutex> guard(_metaLock);
    _tables.swap(tables);
    _unqualified.swap(unqualified);
    _metaGeneration.fetch_add(1, std::memory_order_acq_rel);
  }
  std::unique_lock<std::shared_mutex> guard(_translationLock);
  _translations.clear();
  return 0;
}

// Bounds of the translation cache: texts longer than this are not kept, and a full cache starts
// afresh (clients repeat a small set of statements; anything else only passes through).
enum : size_t { kLongestCachedText = 4096, kCachedTranslations = 512 };

std::shared_ptr<const DS_Translation> DS_Hub::translation(std::string_view text) const {
  if (text.size() > kLongestCachedText) return nullptr;
  std::string key(text);
  std::shared_lock<std::shared_mutex> guard(_translationLock);
  auto it = _translations.find(key);
  return it == _translations.end() ? nullptr : it->second;
}

void DS_Hub::rememberTranslation(std::string_view text,
                                 std::shared_ptr<const DS_Translation> translation,
                                 unsigned long generation) {
  if (text.size() > kLongestCachedText) return;
  std::unique_lock<std::shared_mutex> guard(_translationLock);
  if (_metaGeneration.load(std::memory_order_acquire) != generation) return;
  if (_translations.size() >= kCachedTranslations) _translations.clear();
  _translations.emplace(std::string(text), std::move(translation));
}

const DS_Table* DS_Hub::table(std::string_view name) const {
  std::string key = upper(name);
  std::shared_lock<std::shared_mutex> guard(_metaLock);
  auto it = _tables.find(key);
  if (it != _tables.end()) return it->second.get();
  if (key.find('.') != std::string::npos) return nullptr;
  auto shortIt = _unqualified.find(key);
  return shortIt == _unqualified.end() ? nullptr : shortIt->second;
}

DS_Connection* DS_Hub::acquire(std::string* error) {
  {
    std::lock_guard<std::mutex> guard(_poolLock);
    if (!_idle.empty()) {
      DS_Connection* connection = _idle.back();
      _idle.pop_back();
      return connection;
    }
  }
  return connect(error);
}

void DS_Hub::release(DS_Connection* connection) {
  if (!connection) return;
  std::lock_guard<std::mutex> guard(_poolLock);
  _idle.push_back(connection);
}

int DS_Hub::executeScript(const std::string& sql, std::string* error) {
  DS_Connection* connection = acquire(error);
  if (!connection) return SQL1_STORAGE_ERROR;
  char* message = nullptr;
  int rc = sqlite3_exec(connection->db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    *error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    sqlite3_exec(connection->db, "ROLLBACK", nullptr, nullptr, nullptr);  // a script's own txn
    release(connection);
    return SQL1_STORAGE_ERROR;
  }
  release(connection);
  return reloadMetadata(error);
}

bool DS_Hub::attribute(int id, int* value) const {
  std::shared_lock<std::shared_mutex> guard(_attrLock);
  auto it = _attributes.find(id);
  if (it == _attributes.end()) return false;
  *value = it->second;
  return true;
}

void DS_Hub::setAttribute(int id, int value) {
  std::unique_lock<std::shared_mutex> guard(_attrLock);
  _attributes[id] = value;
}

bool DS_Hub::validatesLogons() const {
  int value = 0;
  return attribute(112, &value) && value == 1;
}

// Every data-server call asks; the flag spares them the lock while nothing is injected.
int DS_Hub::takeFailure() {
  if (!_failArmed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(_failLock);
  if (_failCount <= 0) return 0;
  if (--_failCount == 0) _failArmed.store(false, std::memory_order_release);
  return _failStatus;
}

void DS_Hub::injectFailure(int status, int count) {
  std::lock_guard<std::mutex> guard(_failLock);
  _failStatus = status;
  _failCount = count;
  _failArmed.store(count > 0, std::memory_order_release);
}

// ---- users ---------------------------------------------------------------------------------
// Stored as PBKDF2-HMAC-SHA256 with a 16-byte random salt. A verified logon is remembered as a
// keyed digest (process-random key, never the password) so that per-request logons stay cheap:
// a logon whose digest is remembered is answered without reading the user table, which changes
// only through addUser, and addUser forgets the user's digest. Disabled and expired users are
// never remembered.
enum { kSaltSize = 16, kHashSize = 32, kIterations = 100000 };

// The keyed MAC, fetched and keyed once; each digest works on a copy. Fetching the algorithm by
// name on every call would take the crypto library's provider locks on every request.
static const EVP_MAC_CTX* keyedMac() {
  static EVP_MAC_CTX* keyed = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1) return;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);  // the context keeps its own reference
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    if (context != nullptr && EVP_MAC_init(context, key, sizeof key, params) == 1)
      keyed = context;
    else
      EVP_MAC_CTX_free(context);
    OPENSSL_cleanse(key, sizeof key);
  });
  return keyed;
}

// A thread's own copy of the keyed MAC: copying the keyed context takes references on the shared
// algorithm objects, which every request thread would otherwise contend for.
struct ThreadMac {
  EVP_MAC_CTX* context = nullptr;
  ~ThreadMac() { EVP_MAC_CTX_free(context); }
};

// The keyed digest of user and password; empty when the crypto library fails (never matches).
static std::string keyedDigest(const std::string& user, const std::string& password) {
  static thread_local ThreadMac mine;
  if (mine.context == nullptr) {
    const EVP_MAC_CTX* keyed = keyedMac();
    mine.context = keyed != nullptr ? EVP_MAC_CTX_dup(keyed) : nullptr;
    if (mine.context == nullptr) return std::string();
  } else if (EVP_MAC_init(mine.context, nullptr, 0, nullptr) != 1) {  // same key, fresh state
    return std::string();
  }
  EVP_MAC_CTX* context = mine.context;
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  const unsigned char separator = 0;
  bool ok = EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(user.data()),
                           user.size()) == 1 &&
            EVP_MAC_update(context, &separator, 1) == 1 &&
            EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(password.data()),
                           password.size()) == 1 &&
            EVP_MAC_final(context, digest, &length, sizeof digest) == 1;
  return ok ? std::string(reinterpret_cast<char*>(digest), length) : std::string();
}

bool DS_Hub::remembered(const std::string& user, const std::string& digest) const {
  if (digest.empty()) return false;
  std::shared_lock<std::shared_mutex> guard(_userLock);
  auto it = _verified.find(user);
  return it != _verified.end() && it->second.size() == digest.size() &&
         CRYPTO_memcmp(it->second.data(), digest.data(), digest.size()) == 0;
}

static bool pbkdf2(const std::string& password, const unsigned char* salt, int iterations,
                   unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, kSaltSize, iterations,
                           EVP_sha256(), kHashSize, out) == 1;
}

int DS_Hub::addUser(const std::string& user, const std::string& password, int flags) {
  unsigned char salt[kSaltSize], hash[kHashSize];
  if (RAND_bytes(salt, sizeof salt) != 1 || !pbkdf2(password, salt, kIterations, hash))
    return SQL1_STORAGE_ERROR;
  std::string error;
  DS_Connection* connection = acquire(&error);
  if (!connection) return SQL1_STORAGE_ERROR;
  sqlite3_stmt* stmt = connection->statement(
      "INSERT OR REPLACE INTO \"#USERS\"(USERID,SALT,HASH,ITERATIONS,FLAGS) VALUES(?,?,?,?,?)",
      &error);
  int rc = SQLITE_ERROR;
  if (stmt) {
    sqlite3_bind_text(stmt, 1, user.data(), int(user.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(stmt, 2, salt, sizeof salt, SQLITE_TRANSIENT);
    sqlite3_bind_blob(stmt, 3, hash, sizeof hash, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 4, kIterations);
    sqlite3_bind_int(stmt, 5, flags);
    rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  release(connection);
  std::unique_lock<std::shared_mutex> guard(_userLock);
  _userGeneration.fetch_add(1, std::memory_order_acq_rel);
  _verified.erase(user);
  return rc == SQLITE_DONE ? 0 : SQL1_STORAGE_ERROR;
}

int DS_Hub::verifyLogon(const std::string& user, const std::string& password) {
  if (user.empty()) return SQL1_LOGON_NO_USER;
  std::string digest = keyedDigest(user, password);
  if (remembered(user, digest)) return 0;
  // A digest is remembered only when no addUser finished since the row was read.
  unsigned long generation = _userGeneration.load(std::memory_order_acquire);
  std::string error;
  DS_Connection* connection = acquire(&error);
  if (!connection) return SQL1_STORAGE_ERROR;
  sqlite3_stmt* stmt = connection->statement(
      "SELECT SALT,HASH,ITERATIONS,FLAGS FROM \"#USERS\" WHERE USERID = ?", &error);
  if (!stmt) {
    release(connection);
    return SQL1_STORAGE_ERROR;
  }
  sqlite3_bind_text(stmt, 1, user.data(), int(user.size()), SQLITE_TRANSIENT);
  int result = SQL1_LOGON_UNKNOWN_USER;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    int flags = sqlite3_column_int(stmt, 3);
    std::string salt(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                     size_t(sqlite3_column_bytes(stmt, 0)));
    std::string hash(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                     size_t(sqlite3_column_bytes(stmt, 1)));
    int iterations = sqlite3_column_int(stmt, 2);
    unsigned char computed[kHashSize];
    if (flags & SQL1_USER_DISABLED) {
      result = SQL1_LOGON_DISABLED;
    } else if (flags & SQL1_USER_EXPIRED) {
      result = SQL1_LOGON_EXPIRED;
    } else if (salt.size() == kSaltSize && hash.size() == kHashSize &&
               pbkdf2(password, reinterpret_cast<const unsigned char*>(salt.data()), iterations,
                      computed) &&
               CRYPTO_memcmp(computed, hash.data(), kHashSize) == 0) {
      result = 0;
      if (!digest.empty()) {
        std::unique_lock<std::shared_mutex> guard(_userLock);
        if (_userGeneration.load(std::memory_order_relaxed) == generation) _verified[user] = digest;
      }
    } else {
      result = SQL1_LOGON_BAD_PASSWORD;
    }
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  release(connection);
  return result;
}

// ---- registry --------------------------------------------------------------------------------
static std::mutex registryLock;
static std::vector<std::shared_ptr<DS_Hub>> registry;

std::shared_ptr<DS_Hub> DS_FindHub(std::string_view name) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (auto& hub : registry)
    if (hub->name() == name) return hub;
  return nullptr;
}

std::shared_ptr<DS_Hub> DS_FindHubByAddress(std::string_view address) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (auto& hub : registry)
    if (!hub->address().empty() && hub->address() == address) return hub;
  return nullptr;
}

std::shared_ptr<DS_Hub> DS_LocalHub() {
  std::lock_guard<std::mutex> guard(registryLock);
  for (auto& hub : registry)
    if (hub->local()) return hub;
  return nullptr;
}

int DS_RegisterHub(std::shared_ptr<DS_Hub> hub) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (auto& other : registry)
    if (other->name() == hub->name() ||
        (!hub->address().empty() && other->address() == hub->address()) ||
        (hub->local() && other->local()))
      return 6;
  registry.push_back(std::move(hub));
  return 0;
}

int DS_UnregisterHub(std::string_view name) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (size_t i = 0; i < registry.size(); ++i) {
    if (registry[i]->name() == name) {
      registry[i]->close();
      registry.erase(registry.begin() + long(i));
      return 0;
    }
  }
  return SQL1_NOT_FOUND;
}
