// dataserver/hub_store.h: one hub's data server: its store (an engine: SQLite file or PostgreSQL
// database), pooled connections with their prepared statements, the table metadata the translator
// reads, users, version attributes, injected communication failures and call counters. Every
// member function is thread safe.
#ifndef KSH_DATASERVER_HUB_STORE_H
#define KSH_DATASERVER_HUB_STORE_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dataserver/engine.h"
#include "dataserver/thread_stripe.h"

struct HDS_Translation;

class HDS_Hub {
 public:
  // location: a SQLite file path or a postgresql:// URI (see HDS_NewEngine).
  HDS_Hub(std::string name, std::string serverName, std::string location, std::string address,
          bool local);
  ~HDS_Hub();
  // Opens (creating or upgrading the schema when needed) the store and loads the metadata;
  // 0 or 8 (error set).
  int open(std::string* error);

  const HDS_Engine& engine() const { return *_engine; }
  HDS_Dialect dialect() const { return _engine->dialect(); }
  // True when open made the store's hub tables (a new store, to be seeded by a demo).
  bool created() const { return _engine->created(); }
  // The status of a call that found the store out of reach (see HDS_Engine::unreachableStatus).
  int unreachableStatus() const { return _engine->unreachableStatus(); }
  // 0 while the store answers. After a call lost it, tries one new connection: 0 when the store
  // is back, else unreachableStatus() with *error set.
  int checkReachable(std::string* error);

  const std::string& name() const { return _name; }
  const std::string& serverName() const { return _serverName; }
  const std::string& address() const { return _address; }
  bool local() const { return _local; }

  // Table by qualified or unqualified (unique) name, ignoring case; null when unknown.
  const HDS_Table* table(std::string_view name) const;
  // Re-reads the metadata after a script changed the schema.
  int reloadMetadata(std::string* error);

  // Translations of statement texts already seen, valid while the metadata they were made from
  // stands (a reload forgets them all). metadataGeneration is read before translating and given
  // back with the translation, so that one made from replaced metadata is never remembered.
  std::shared_ptr<const HDS_Translation> translation(std::string_view text) const;
  unsigned long metadataGeneration() const {
    return _metaGeneration.load(std::memory_order_acquire);
  }
  void rememberTranslation(std::string_view text,
                           std::shared_ptr<const HDS_Translation> translation,
                           unsigned long generation);

  // Connections: acquire one for the caller's exclusive use, release it back to the pool. A
  // connection the engine lost is dropped, and so are the idle ones (they went with it).
  HDS_Connection* acquire(std::string* error);
  void release(HDS_Connection* connection);

  // Before and after this process writes O4SRV.TNODELST (see HDS_Engine::forgetNodeLists).
  void forgetNodeLists() { _engine->forgetNodeLists(); }

  // Runs storage-engine SQL text (seeding); 0 or 8 with error set.
  int executeScript(const std::string& sql, std::string* error);

  // Version attributes; false when the id is unknown.
  bool attribute(int id, int* value) const;
  void setAttribute(int id, int value);
  bool validatesLogons() const;

  // Failure injection: the status to fail the current call with, or 0.
  int takeFailure();
  void injectFailure(int status, int count);

  // Users: 0 or 8. verifyLogon gives 0 or an SQL1_LOGON_* status.
  int addUser(const std::string& user, const std::string& password, int flags);
  int verifyLogon(const std::string& user, const std::string& password);
  // True when verifyLogon(user, password) would answer from the remembered digests at once:
  // the store is embedded (no round trip to a database server) and user was verified with that
  // very password. Never hashes the password.
  bool answersLogonAtOnce(const std::string& user, const std::string& password) const;

  // Changes other processes made to the tables hub-servers cache, as far as the engine tells
  // them (see HDS_Engine::watchChanges): a reader that saw another count refreshes its cache.
  unsigned long changes() const { return _changes.load(std::memory_order_acquire); }

  void close() { _closed.store(true); }
  bool closed() const { return _closed.load(); }

  // When the audit trail's old rows were last removed (seconds since the epoch; 0: never).
  std::atomic<long long> auditPurgedAt{0};

  // Counted on every request by every request thread: striped, so that adding to them does not
  // move one line between threads, nor the line of what each request reads beside them.
  struct Counters {
    HDS_StripedCounter lookups, paths, attributeReads, prepares, opens;
  } counters;

 private:
  int loadMetadata(HDS_Connection* connection, std::string* error);

  std::string _name, _serverName, _address;
  std::unique_ptr<HDS_Engine> _engine;
  bool _local;
  std::atomic<bool> _closed{false};

  mutable HDS_OwnLineSharedMutex _metaLock;
  std::map<std::string, std::unique_ptr<HDS_Table>> _tables;       // upper-case qualified name
  std::unordered_map<std::string, const HDS_Table*> _unqualified;  // null when ambiguous

  std::atomic<unsigned long> _metaGeneration{0};  // metadata loads finished

  mutable HDS_OwnLineSharedMutex _translationLock;
  std::unordered_map<std::string, std::shared_ptr<const HDS_Translation>> _translations;

  std::atomic<unsigned long> _changes{0};
  std::atomic<bool> _unreachable{false};  // the last connection was lost or refused
  // Idle connections, kept apart per request thread: a thread gives back to and takes from its
  // own stripe first, so threads do not wait on one another's lock for every statement.
  struct alignas(64) IdleStripe {
    std::mutex lock;
    std::vector<HDS_Connection*> idle;
  };
  IdleStripe _idle[HDS_THREAD_STRIPES];
  HDS_Connection* takeIdle();
  void dropIdle(HDS_Connection* broken);
  std::mutex _poolLock;                               // guards _all
  std::vector<std::unique_ptr<HDS_Connection>> _all;  // idle and handed out

  mutable HDS_OwnLineSharedMutex _attrLock;  // read on every path and attribute call
  std::map<int, int> _attributes;

  std::mutex _failLock;
  int _failStatus = 0, _failCount = 0;
  std::atomic<bool> _failArmed{false};  // _failCount > 0

  // True when digest is the remembered keyed digest of user's verified password.
  bool remembered(const std::string& user, const std::string& digest) const;

  mutable HDS_OwnLineSharedMutex _userLock;
  std::atomic<unsigned long> _userGeneration{0};  // addUser calls finished
  struct Verified {
    std::string digest;        // keyed digest of the password
    unsigned long userSerial;  // the engine's userSerial() read before the user's row
  };
  std::unordered_map<std::string, Verified> _verified;
};

// A process-wide count of changes to node status (O4SRV.INODESTS) on any hub: a statement that
// wrote it, a script run, or word that another process sharing a store changed it. Caches of what
// node status answers keep the count they were filled at and are stale once it moves.
void HDS_NoteNodeStatusChange();
unsigned long HDS_NodeStatusChanges();

// Process-wide registry of hubs.
std::shared_ptr<HDS_Hub> HDS_FindHub(std::string_view name);
std::shared_ptr<HDS_Hub> HDS_FindHubByAddress(std::string_view address);
std::shared_ptr<HDS_Hub> HDS_LocalHub();
int HDS_RegisterHub(std::shared_ptr<HDS_Hub> hub);
int HDS_UnregisterHub(std::string_view name);

#endif
