// dataserver/hub_store.cpp: one hub's store, connection pool, metadata, attributes and failures.
// Locks: _metaLock (shared for lookups), each idle stripe's lock, _poolLock, _attrLock, _failLock,
// _userLock; none is held while another is taken.
#include "dataserver/hub_store.h"

#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>

#include "dataserver/audit_log.h"
#include "platform/ras1.h"
#include "platform/sql1.h"

RAS1_DEFINE_UNIT(hdsstore);

static std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return out;
}

HDS_Hub::HDS_Hub(std::string name, std::string serverName, std::string location,
                 std::string address, bool local)
    : _name(std::move(name)),
      _serverName(std::move(serverName)),
      _address(std::move(address)),
      _engine(HDS_NewEngine(location)),
      _local(local) {
  static const struct {
    int id;
    int value;
  } kDefaults[] = {{100, 630}, {103, 630}, {108, 0}, {110, 630},
                   {111, 0},   {112, 1},   {11, 1},  {12, 1}};
  for (const auto& d : kDefaults) _attributes[d.id] = d.value;
}

// The engine goes first: its change watch writes _changes until it stops.
HDS_Hub::~HDS_Hub() {
  _engine.reset();
}

int HDS_Hub::open(std::string* error) {
  HDS_Connection* connection = acquire(error);
  if (!connection) return SQL1_STORAGE_ERROR;
  int rc = _engine->createSchema(connection, error);
  if (rc == 0) rc = loadMetadata(connection, error);
  std::string purge;
  if (rc == 0 && HDS_PurgeAuditRowsWhenDue(this, connection, time(nullptr), &purge) != 0)
    RAS1_TRACE(RAS1_ERROR, "Hub %s: %s", _name.c_str(), purge.c_str());
  release(connection);
  if (rc == 0) _engine->watchChanges(&_changes);
  return rc;
}

int HDS_Hub::reloadMetadata(std::string* error) {
  HDS_Connection* connection = acquire(error);
  if (!connection) return SQL1_STORAGE_ERROR;
  int rc = loadMetadata(connection, error);
  release(connection);
  return rc;
}

int HDS_Hub::loadMetadata(HDS_Connection* connection, std::string* error) {
  HDS_Tables tables;
  if (int rc = _engine->loadTables(connection, &tables, error)) return rc;
  std::unordered_map<std::string, const HDS_Table*> unqualified;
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

std::shared_ptr<const HDS_Translation> HDS_Hub::translation(std::string_view text) const {
  if (text.size() > kLongestCachedText) return nullptr;
  std::string key(text);
  std::shared_lock<std::shared_mutex> guard(_translationLock);
  auto it = _translations.find(key);
  return it == _translations.end() ? nullptr : it->second;
}

void HDS_Hub::rememberTranslation(std::string_view text,
                                  std::shared_ptr<const HDS_Translation> translation,
                                  unsigned long generation) {
  if (text.size() > kLongestCachedText) return;
  std::unique_lock<std::shared_mutex> guard(_translationLock);
  if (_metaGeneration.load(std::memory_order_acquire) != generation) return;
  if (_translations.size() >= kCachedTranslations) _translations.clear();
  _translations.insert_or_assign(std::string(text), std::move(translation));
}

const HDS_Table* HDS_Hub::table(std::string_view name) const {
  std::string key = upper(name);
  std::shared_lock<std::shared_mutex> guard(_metaLock);
  auto it = _tables.find(key);
  if (it != _tables.end()) return it->second.get();
  if (key.find('.') != std::string::npos) return nullptr;
  auto shortIt = _unqualified.find(key);
  return shortIt == _unqualified.end() ? nullptr : shortIt->second;
}

HDS_Connection* HDS_Hub::takeIdle() {
  size_t first = HDS_ThreadStripe();
  for (size_t i = 0; i < HDS_THREAD_STRIPES; ++i) {
    IdleStripe& stripe = _idle[(first + i) % HDS_THREAD_STRIPES];
    std::lock_guard<std::mutex> guard(stripe.lock);
    if (!stripe.idle.empty()) {
      HDS_Connection* connection = stripe.idle.back();
      stripe.idle.pop_back();
      return connection;
    }
  }
  return nullptr;
}

HDS_Connection* HDS_Hub::acquire(std::string* error) {
  if (HDS_Connection* connection = takeIdle()) return connection;
  std::unique_ptr<HDS_Connection> made = _engine->connect(error);
  _unreachable.store(made == nullptr, std::memory_order_release);
  if (!made) return nullptr;
  HDS_Connection* raw = made.get();
  std::lock_guard<std::mutex> guard(_poolLock);
  _all.push_back(std::move(made));
  return raw;
}

// A lost connection says the others may be lost too: it and every idle one are closed, and the
// next statements connect anew.
void HDS_Hub::dropIdle(HDS_Connection* broken) {
  std::vector<HDS_Connection*> lost{broken};
  for (IdleStripe& stripe : _idle) {
    std::lock_guard<std::mutex> guard(stripe.lock);
    lost.insert(lost.end(), stripe.idle.begin(), stripe.idle.end());
    stripe.idle.clear();
  }
  std::lock_guard<std::mutex> guard(_poolLock);
  for (HDS_Connection* connection : lost) {
    auto it = std::find_if(_all.begin(), _all.end(),
                           [connection](const auto& owned) { return owned.get() == connection; });
    if (it != _all.end()) _all.erase(it);
  }
}

void HDS_Hub::release(HDS_Connection* connection) {
  if (!connection) return;
  if (connection->usable()) {
    IdleStripe& stripe = _idle[HDS_ThreadStripe()];
    std::lock_guard<std::mutex> guard(stripe.lock);
    stripe.idle.push_back(connection);
    return;
  }
  _unreachable.store(true, std::memory_order_release);
  dropIdle(connection);
}

int HDS_Hub::checkReachable(std::string* error) {
  if (!_unreachable.load(std::memory_order_acquire)) return 0;
  HDS_Connection* connection = acquire(error);
  if (!connection) return unreachableStatus();
  release(connection);
  return 0;
}

int HDS_Hub::executeScript(const std::string& sql, std::string* error) {
  HDS_Connection* connection = acquire(error);
  if (!connection) return SQL1_STORAGE_ERROR;
  _engine->forgetNodeLists();  // a script may write any table, node lists and status among them
  int rc = connection->execute(sql, error);
  HDS_NoteNodeStatusChange();
  _engine->forgetNodeLists();
  if (rc == 0) rc = _engine->adoptTables(connection, error);
  release(connection);
  return rc != 0 ? rc : reloadMetadata(error);
}

bool HDS_Hub::attribute(int id, int* value) const {
  std::shared_lock<std::shared_mutex> guard(_attrLock);
  auto it = _attributes.find(id);
  if (it == _attributes.end()) return false;
  *value = it->second;
  return true;
}

void HDS_Hub::setAttribute(int id, int value) {
  std::unique_lock<std::shared_mutex> guard(_attrLock);
  _attributes[id] = value;
}

bool HDS_Hub::validatesLogons() const {
  int value = 0;
  return attribute(112, &value) && value == 1;
}

// Every data-server call asks; the flag spares them the lock while nothing is injected.
int HDS_Hub::takeFailure() {
  if (!_failArmed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(_failLock);
  if (_failCount <= 0) return 0;
  if (--_failCount == 0) _failArmed.store(false, std::memory_order_release);
  return _failStatus;
}

void HDS_Hub::injectFailure(int status, int count) {
  std::lock_guard<std::mutex> guard(_failLock);
  _failStatus = status;
  _failCount = count;
  _failArmed.store(count > 0, std::memory_order_release);
}

// ---- node status changes -----------------------------------------------------------------------
static std::atomic<unsigned long> nodeStatusChanges{0};

void HDS_NoteNodeStatusChange() {
  nodeStatusChanges.fetch_add(1, std::memory_order_acq_rel);
}

unsigned long HDS_NodeStatusChanges() {
  return nodeStatusChanges.load(std::memory_order_acquire);
}
