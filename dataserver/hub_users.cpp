// dataserver/hub_users.cpp: the hub's users: salted password hashes in "#USERS" and the cache of
// verified log-ons. Thread safe; _userLock guards the cache.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "dataserver/hub_store.h"
#include "platform/ras1.h"
#include "platform/sql1.h"

RAS1_DEFINE_UNIT(dataserver);

// Stored as PBKDF2-HMAC-SHA256 with a 16-byte random salt. A verified logon is remembered as a
// keyed digest (process-random key, never the password) so that per-request logons stay cheap:
// a logon whose digest is remembered is answered without reading the user table. addUser forgets
// the user's digest; a change another process makes to the table (a database server's store)
// forgets every digest as soon as the engine hears of it. Disabled and expired users are never
// remembered.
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

bool HDS_Hub::remembered(const std::string& user, const std::string& digest) const {
  if (digest.empty()) return false;
  std::shared_lock<std::shared_mutex> guard(_userLock);
  auto it = _verified.find(user);
  if (it == _verified.end()) return false;
  unsigned long serial = _engine->userSerial();
  const std::string& known = it->second.digest;
  return (serial & 1) != 0 && it->second.userSerial == serial && known.size() == digest.size() &&
         CRYPTO_memcmp(known.data(), digest.data(), digest.size()) == 0;
}

static bool pbkdf2(const std::string& password, const unsigned char* salt, int iterations,
                   unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, kSaltSize, iterations,
                           EVP_sha256(), kHashSize, out) == 1;
}

// Replacing a user keeps one row per user id; each engine spells that differently.
// clang-format off
static const char* const kUpsertUser[] = {
    /* HDS_DIALECT_SQLITE */
    "INSERT OR REPLACE INTO \"#USERS\"(USERID,SALT,HASH,ITERATIONS,FLAGS) VALUES($1,$2,$3,$4,$5)",
    /* HDS_DIALECT_POSTGRES */
    "INSERT INTO \"#USERS\"(USERID,SALT,HASH,ITERATIONS,FLAGS) "
    "VALUES($1,$2,$3,$4,$5) ON CONFLICT (USERID) DO UPDATE SET SALT = EXCLUDED.SALT, "
    "HASH = EXCLUDED.HASH, ITERATIONS = EXCLUDED.ITERATIONS, "
    "FLAGS = EXCLUDED.FLAGS"};
// clang-format on

int HDS_Hub::addUser(const std::string& user, const std::string& password, int flags) {
  unsigned char salt[kSaltSize], hash[kHashSize];
  if (RAND_bytes(salt, sizeof salt) != 1 || !pbkdf2(password, salt, kIterations, hash))
    return SQL1_STORAGE_ERROR;
  std::string error;
  HDS_Connection* connection = acquire(&error);
  if (!connection) return SQL1_STORAGE_ERROR;
  HDS_Statement* stmt = connection->statement(kUpsertUser[dialect()], &error);
  HDS_Step step = HDS_STEP_FAILED;
  if (stmt) {
    if (stmt->bindText(1, user.data(), user.size()) && stmt->bindBlob(2, salt, sizeof salt) &&
        stmt->bindBlob(3, hash, sizeof hash) && stmt->bindInteger(4, kIterations) &&
        stmt->bindInteger(5, flags))
      step = stmt->step();
    if (step == HDS_STEP_FAILED)
      RAS1_TRACE(RAS1_ERROR, "User %s not stored on hub %s: %s", user.c_str(), _name.c_str(),
                 stmt->error().c_str());
    stmt->reset();
  }
  release(connection);
  OPENSSL_cleanse(hash, sizeof hash);
  std::unique_lock<std::shared_mutex> guard(_userLock);
  _userGeneration.fetch_add(1, std::memory_order_acq_rel);
  _verified.erase(user);
  return step == HDS_STEP_DONE ? 0 : SQL1_STORAGE_ERROR;
}

bool HDS_Hub::answersLogonAtOnce(const std::string& user, const std::string& password) const {
  if (dialect() != HDS_DIALECT_SQLITE || user.empty()) return false;
  return remembered(user, keyedDigest(user, password));
}

int HDS_Hub::verifyLogon(const std::string& user, const std::string& password) {
  if (user.empty()) return SQL1_LOGON_NO_USER;
  std::string digest = keyedDigest(user, password);
  if (remembered(user, digest)) return 0;
  // A digest is remembered only when no addUser finished since the row was read.
  unsigned long generation = _userGeneration.load(std::memory_order_acquire);
  unsigned long userSerial = _engine->userSerial();
  std::string error;
  HDS_Connection* connection = acquire(&error);
  if (!connection) return unreachableStatus();
  HDS_Statement* stmt = connection->statement(
      "SELECT SALT,HASH,ITERATIONS,FLAGS FROM \"#USERS\" WHERE USERID = $1", &error);
  if (!stmt) {
    // A database that went away fails the prepare first: that is a communication failure, not
    // a refused log-on.
    int status = connection->usable() ? SQL1_STORAGE_ERROR : unreachableStatus();
    release(connection);
    return status;
  }
  int result = SQL1_LOGON_UNKNOWN_USER;
  HDS_Step step = stmt->bindText(1, user.data(), user.size()) ? stmt->step() : HDS_STEP_FAILED;
  if (step == HDS_STEP_FAILED)
    result = connection->usable() ? SQL1_STORAGE_ERROR : unreachableStatus();
  if (step == HDS_STEP_ROW) {
    bool null = false;
    int flags = int(stmt->integer(3, &null));
    std::string salt = stmt->blob(0), hash = stmt->blob(1);
    int iterations = int(stmt->integer(2, &null));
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
      if (!digest.empty() && (userSerial & 1) != 0) {
        std::unique_lock<std::shared_mutex> guard(_userLock);
        if (_userGeneration.load(std::memory_order_relaxed) == generation)
          _verified[user] = Verified{digest, userSerial};
      }
    } else {
      result = SQL1_LOGON_BAD_PASSWORD;
    }
  }
  stmt->reset();
  release(connection);
  return result;
}
