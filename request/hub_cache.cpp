// request/hub_cache.cpp: the hub's caches of nodes, node lists, node status, applications,
// situation templates and managed objects, filled from the hub's own tables.
// Every fill and walk holds the process-wide recursive cache lock.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <unordered_map>

#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/ras1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/hub_cache.h"
#include "request/request.h"

// Answers lookups of nodes, node lists, templates and situations from lists kept on the hub, and
// queries the hub's tables on a miss. A situation lookup passes from its templates to their
// managed objects and from there back into the node lookup, so the lock is taken again by the
// thread that holds it. _nodes and _templates own their entries until WSQL_DeleteHubCaches; member
// lists, managed objects and situations merely point to them. To notice changes made by another
// process, a caller reads the change count before locking and hands it to WSQL_HubCacheRevalidate
// under its outermost hold.
RAS1_DEFINE_UNIT(kshhubc);

namespace {

// A plain mutex would deadlock here: lookupCachedNode, for one, calls lookupNode, and both take
// the guard.
pthread_mutex_t cacheMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
const int kStatusRefreshSeconds = 120;

// Copies at most width - 1 bytes of a column value without trailing blanks.
void copyColumn(char* dst, size_t width, const char* src, int length) {
  if (length < 0) length = 0;
  // The cut comes before the trim, so blanks exposed by the cut go too: width 5 with "AB  CD" is
  // cut to "AB  " and ends as "AB". width must be at least 1.
  if (static_cast<size_t>(length) > width - 1) length = static_cast<int>(width - 1);
  while (length > 0 && src[length - 1] == ' ') --length;
  memcpy(dst, src, static_cast<size_t>(length));
  dst[length] = '\0';
}

// statement with name inside a double-quoted literal, the quote doubled so it cannot end it.
bool formatWithName(char* out, size_t size, const char* before, const char* name,
                    const char* after) {
  size_t used = 0;
  // Keeps one byte back for the terminator: a size of 4 takes 3 characters. After a false result
  // out is not terminated and must not be used.
  auto add = [&](char c) {
    if (used + 1 >= size) return false;
    out[used++] = c;
    return true;
  };
  for (const char* p = before; *p; ++p)
    if (!add(*p)) return false;
  for (const char* p = name; *p; ++p) {
    // The name a"b is written as a""b; before and after are copied as they are, since they carry
    // the literal's own quotes.
    if (*p == '"' && !add('"')) return false;
    if (!add(*p)) return false;
  }
  for (const char* p = after; *p; ++p)
    if (!add(*p)) return false;
  out[used] = '\0';
  return true;
}

time_t now() {
  time_t seconds;
  BSS1_GetTime(&seconds);
  return seconds;
}

// Runs statement through a connectionless request and reads kind rows.
LinkedList* runCacheQuery(WSQL_Hub* hub, const char* statement, ResultsType kind, char* out,
                          int outLength, bool* started) {
  // *started separates a query that could not run (false, null list) from one that ran, whatever
  // it found. The caller owns the returned list.
  WSQL_Request request(hub, nullptr);
  snprintf(request._sql, sizeof request._sql, "%s", statement);
  (void)request.InitializeAuxReq(request._sql);
  LinkedList* list = nullptr;
  *started = request.Start() == 0;
  if (*started) list = request.GetResults(kind, out, outLength);
  (void)request.Done(0);
  return list;
}

}  // namespace

// How many times the calling thread holds the cache lock.
static thread_local int cacheDepth = 0;

void WSQL_HubCacheLock() {
  pthread_mutex_lock(&cacheMutex);
  // The depth belongs to the thread, so it needs no guarding; it tells an outermost hold (1) from
  // a nested one.
  ++cacheDepth;
}

void WSQL_HubCacheUnlock() {
  --cacheDepth;
  pthread_mutex_unlock(&cacheMutex);
}

static bool readChanges(WSQL_Hub* hub, unsigned long* changes) {
  *changes = 0;
  // False when the hub has no name or the count cannot be read; callers must then ignore the
  // count.
  return hub->_name != nullptr && SQL1_GetHubChanges(hub->_name, changes) == 0;
}

WSQL_HubStoreChanges WSQL_HubCacheSeeChanges(WSQL_Hub* hub) {
  WSQL_HubStoreChanges seen{false, 0};
  // Reads the count only while this thread holds no cache lock, so other threads do not wait for
  // the read. A nested caller gets read = false, and its WSQL_HubCacheRevalidate does nothing
  // because the depth is then above 1.
  if (hub != nullptr && cacheDepth == 0) seen.read = readChanges(hub, &seen.count);
  return seen;
}

// Whether another hub-server sharing the hub's store changed what this cache holds since the
// last call for hub. Called under the cache lock with the count read just before it. A count
// equal to the last one stands (a change since then is seen by the next walk, as one made just
// after this check would be); any other is read again here, so that a count read before
// another thread's newer one never replaces it.
static bool storeChanged(WSQL_Hub* hub, WSQL_HubStoreChanges before) {
  // Has no lock of its own; the cache lock held by the caller guards it.
  static std::unordered_map<const WSQL_Hub*, unsigned long> seen;
  auto it = seen.find(hub);
  if (before.read && it != seen.end() && it->second == before.count) return false;
  unsigned long changes = 0;
  // An unreadable count leaves the cache as it is.
  if (!readChanges(hub, &changes)) return false;
  if (it != seen.end() && it->second == changes) return false;
  // Taken before the assignment below, which may rehash the map and invalidate the iterator.
  bool first = it == seen.end();
  seen[hub] = changes;
  // On the first call for a hub, a count of 0 means nothing has changed yet, while a count of 5
  // means the cache may have been filled before one of those changes, so it counts as changed.
  return !first || changes != 0;
}

void WSQL_HubCacheRevalidate(WSQL_Hub* hub, WSQL_HubStoreChanges seen) {
  // At a depth above 1 an outer caller may still be using nodes or templates that a drop would
  // free. storeChanged must stay last in the test: it records the new count, so calling it when no
  // drop can follow would lose the change.
  if (hub == nullptr || cacheDepth != 1 || !storeChanged(hub, seen)) return;
  RAS1_TRACE(RAS1_DETAIL, "Hub %s changed by another process: cached nodes and situations dropped",
             hub->_name);
  WSQL_DeleteHubCaches(hub);
}

Application::Application(const char* name, int nameLength, const char* version, int versionLength,
                         const char* level, int levelLength, const char* timestamp,
                         int timestampLength) {
  copyColumn(_name, sizeof _name, name, nameLength);
  // The name ends at its first blank, not just before trailing ones: "AB CD" is kept as "AB".
  if (char* blank = strchr(_name, ' ')) *blank = '\0';
  copyColumn(_version, sizeof _version, version, versionLength);
  copyColumn(_level, sizeof _level, level, levelLength);
  copyColumn(_timestamp, sizeof _timestamp, timestamp, timestampLength);
}

Node::Node(const char* name)
    : _online(0),
      _refreshed(0),
      _members(nullptr),
      _applications(nullptr),
      _resolvedAt(0),
      _resolved(false) {
  WSQL_CopyField(_name, sizeof _name, name);
  _thruNode[0] = '\0';
  _resolvedThruNode[0] = '\0';
}

Node::Node(const char* name, int length)
    : _online(0),
      _refreshed(0),
      _members(nullptr),
      _applications(nullptr),
      _resolvedAt(0),
      _resolved(false) {
  _resolvedThruNode[0] = '\0';
  // Cuts to 32 characters and then trims blanks, but keeps at least one character: three blanks
  // become one blank. A zero or negative length gives an empty name.
  if (length > 32) length = 32;
  int kept = length;
  while (kept > 1 && name[kept - 1] == ' ') --kept;
  memcpy(_name, name, static_cast<size_t>(kept < 0 ? 0 : kept));
  _name[kept < 0 ? 0 : kept] = '\0';
  _thruNode[0] = '\0';
}

static void destroyApplication(void* entry) {
  delete static_cast<Application*>(entry);
}

Node::~Node() {
  delete _members;  // refers to cached nodes only
  delete _applications;
}

int Node::getNodeAppls(WSQL_Hub* hub) {
  // Loads the applications once per node. A query without rows leaves the list null, so the next
  // call asks again.
  if (_applications != nullptr) return 0;
  char statement[160];
  if (!formatWithName(statement, sizeof statement,
                      "SELECT APPL_NAME, VERSION, LEVEL, TIMESTAMP FROM SYSTEM.SYSAPPLS AT (\"",
                      _name, "\")"))
    return KSH_NO_ROOM;
  DS_SQLSelect select(hub, statement);
  select._useGlobalPath = 1;
  int status = select.login(0);
  if (status == 0) status = select.create(0, nullptr);
  // The early returns need no cleanup of their own; the destructor of select closes and drops
  // whatever was reached.
  if (status != 0) {
    RAS1_TRACE(RAS1_ERROR, "Unable to Create Application query at %.32s. %d", _name, status);
    return status;
  }
  status = select.open();
  if (status != 0) {
    RAS1_TRACE(RAS1_ERROR, "Application query Open Error. %d at node %s", status, _name);
    return status;
  }
  while ((status = select.fetch()) == 0) {
    sqlda* out = select._output;
    if (out == nullptr || out->sqld < 4) break;
    const sqlvar* v = out->sqlvar;
    // Created with the first row, so a non-null list holds at least one application. The list owns
    // its entries and frees them with the node.
    if (_applications == nullptr) _applications = new LinkedList(destroyApplication);
    (void)_applications->AppendEntry(new Application(v[0].sqldata, v[0].sqllen, v[1].sqldata,
                                                     v[1].sqllen, v[2].sqldata, v[2].sqllen,
                                                     v[3].sqldata, v[3].sqllen));
  }
  // Running out of rows is the normal end of the loop, not a failure.
  if (status == static_cast<int>(KSH_END_OF_ROWS)) status = 0;
  (void)select.close();
  (void)select.drop();
  return status;
}

Application* Node::lookupNodeAppl(const char* application) {
  // Searches what getNodeAppls has loaded and sends no query itself, so null can also mean that
  // the list was not loaded yet.
  if (_applications == nullptr) {
    RAS1_TRACE(RAS1_DETAIL, "Appl list not initialized yet from Node: %.*s Appl %.*s Not Found", 32,
               _name, 8, application);
    return nullptr;
  }
  LinkedListIter iter(_applications);
  while (Application* appl = static_cast<Application*>(iter.Next())) {
    // An exact comparison with a trimmed name: application must come without trailing blanks. The
    // node keeps ownership of the result.
    if (strcmp(appl->_name, application) == 0) {
      RAS1_TRACE(RAS1_DETAIL, "Appl %.*s found at Node: %.*s", 8, application, 32, _name);
      return appl;
    }
  }
  RAS1_TRACE(RAS1_DETAIL, "Appl %.*s Not Found at Node: %.*s", 8, application, 32, _name);
  return nullptr;
}

// Keeps the node column as text, possibly several names separated by commas; buildMSLists later
// turns it into nodes. _nodes has no destructor because the hub's cache owns those nodes.
ManagedObj::ManagedObj(const char* name, int nameLength, const char* node, int nodeLength)
    : _nodes(static_cast<LinkedListDestructor>(nullptr)) {
  copyColumn(_name, sizeof _name, name, nameLength);
  int length = nodeLength < 0 ? 0 : nodeLength;
  while (length > 0 && node[length - 1] == ' ') --length;
  // Elsewhere a length of 0 is passed to copy a whole terminated text, so a blank column passes ""
  // instead of node, which need not be terminated.
  _nodeText = WSQL_Strdup(length > 0 ? node : "", length);
  if (_nodeText == nullptr) _nodeText = WSQL_Strdup("", 0);
}

ManagedObj::~ManagedObj() {
  free(_nodeText);
}

// Adds the members of a node list and then the list itself, so onNode matches either name. For a
// list L with members N1 and N2 the result is N1, N2, L; a second list that shares N2 does not add
// it again. A null node, from a failed lookup, is ignored.
void ManagedObj::addMS(Node* node) {
  if (node == nullptr) return;
  if (node->_members != nullptr) {
    LinkedListIter iter(node->_members);
    while (Node* member = static_cast<Node*>(iter.Next()))
      if (!_nodes.OnList(member)) (void)_nodes.AppendEntry(member);
  }
  if (!_nodes.OnList(node)) (void)_nodes.AppendEntry(node);
}

// Finds nothing until buildMSLists has filled _nodes.
bool ManagedObj::onNode(const char* name) {
  LinkedListIter iter(&_nodes);
  while (Node* node = static_cast<Node*>(iter.Next()))
    if (strcmp(node->_name, name) == 0) return true;
  return false;
}

static void destroyManagedObject(void* entry) {
  delete static_cast<ManagedObj*>(entry);
}

SitTemplate::SitTemplate(const char* name, int nameLength, const char* state, int stateLength)
    : _managedObjects(nullptr) {
  copyColumn(_name, sizeof _name, name, nameLength);
  copyColumn(_state, sizeof _state, state, stateLength);
}

SitTemplate::~SitTemplate() {
  delete _managedObjects;
}

void SitTemplate::buildMSLists(WSQL_Hub* hub) {
  if (_managedObjects == nullptr) return;
  LinkedListIter iter(_managedObjects);
  while (ManagedObj* object = static_cast<ManagedObj*>(iter.Next())) {
    // strtok_r writes terminators into its text, so it works on a copy and _nodeText stays whole.
    char* copy = WSQL_Strdup(object->_nodeText, 0);
    if (copy == nullptr) continue;
    char* save = nullptr;
    // "N1,N2" gives two lookups; strtok_r skips empty parts, so "N1,,N2" gives the same two. A
    // name not cached yet is queried from the hub here.
    for (char* part = strtok_r(copy, ",", &save); part != nullptr;
         part = strtok_r(nullptr, ",", &save))
      object->addMS(hub->lookupCachedNode(part));
    free(copy);
  }
}

Situation::Situation(const char* name, LinkedList* templates) : _templates(templates) {
  WSQL_CopyField(_name, sizeof _name, name);
}

Situation::~Situation() {
  delete _templates;
}  // the templates belong to the hub's cache

Node* WSQL_Hub::lookupCachedNode(const char* name) {
  WSQL_HubCacheGuard guard;
  if (_nodes == nullptr) {
    // Created before the first query, so the servers are loaded once for the life of this list;
    // WSQL_DeleteHubCaches nulls the field and thereby allows another load.
    _nodes = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
    Node* servers = lookupNode("*ALL_QMX");
    if (servers != nullptr && servers->_members != nullptr) {
      // A server is reached through itself, so its own name becomes its through node.
      LinkedListIter iter(servers->_members);
      while (Node* member = static_cast<Node*>(iter.Next()))
        WSQL_CopyField(member->_thruNode, sizeof member->_thruNode, member->_name);
    }
  }
  // The search comes after the first load, so a server's name is found without a query of its own.
  LinkedListIter iter(_nodes);
  while (Node* node = static_cast<Node*>(iter.Next()))
    if (strcmp(node->_name, name) == 0) return node;
  return lookupNode(name);
}

Node* WSQL_Hub::lookupNode(const char* name) {
  WSQL_HubCacheGuard guard;
  char statement[256];
  bool fits;
  // The server list also takes in the members of *HUB, which the general statement would leave
  // out.
  if (strcmp(name, "*ALL_QMX") == 0)
    fits = formatWithName(statement, sizeof statement,
                          "SELECT NODE,NODETYPE FROM O4SRV.TNODELST WHERE NODELIST = \"*ALL_QMX\" "
                          "OR NODELIST = \"*HUB\"",
                          "", "");
  else
    fits =
        formatWithName(statement, sizeof statement,
                       "SELECT NODE,NODETYPE FROM O4SRV.TNODELST WHERE NODELIST = \"", name, "\"");
  if (!fits) return nullptr;
  Node* node = new Node(name);
  bool started = false;
  LinkedList* members =
      runCacheQuery(this, statement, WSQL_RESULTS_NODES, node->_thruNode, 32, &started);
  // A node whose query did not start is not cached, so the next lookup tries again. One that ran
  // without rows is cached without members.
  if (!started) {
    delete node;
    return nullptr;
  }
  // When the results supplied no through node, the node stands for itself.
  if (node->_thruNode[0] == '\0')
    WSQL_CopyField(node->_thruNode, sizeof node->_thruNode, node->_name);
  if (_nodes == nullptr) _nodes = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  (void)_nodes->AppendEntry(node);
  if (members != nullptr) {
    node->_members = members;
    LinkedListIter iter(members);
    // Keeps one Node per name, so that online state and applications are shared by every list
    // naming it. A member already cached is replaced by the cached one; a new one joins _nodes. If
    // the rows name N1 twice, the first is cached and the second entry is then pointed at it.
    while (Node* member = static_cast<Node*>(iter.Next())) {
      Node* cached = nullptr;
      LinkedListIter known(_nodes);
      while (Node* candidate = static_cast<Node*>(known.Next()))
        if (candidate != member && strcmp(candidate->_name, member->_name) == 0) cached = candidate;
      // The list entry is switched to the cached node before the duplicate is deleted, so the list
      // holds no freed pointer.
      if (cached != nullptr) {
        (void)members->ChangeValue(member, cached);
        delete member;
      } else {
        (void)_nodes->AppendEntry(member);
      }
    }
  }
  return node;
}

int WSQL_Hub::refreshCachedNodeStatus(const char* nodeListName) {
  WSQL_HubCacheGuard guard;
  Node* node = lookupCachedNode(nodeListName);
  if (node == nullptr) return 0;
  time_t current = now();
  // _refreshed starts at 0, so the first call goes through. After a refresh at 1000, a call at
  // 1120 still returns and one at 1121 refreshes.
  if (!(node->_refreshed + kStatusRefreshSeconds < current)) return 0;
  // Set before the query runs, so a refresh that fails also waits out the interval before the next
  // try.
  node->_refreshed = current;
  // Static because the request keeps the pointer to its text, and _nodeStatusSelect lives on after
  // this call.
  static char statusSql[] =
      "SELECT O4ONLINE,ORIGINNODE,PRODUCT FROM O4SRV.INODESTS WHERE PRODUCT = ? OR  PRODUCT = ?;";
  // The prepared statement is kept for later refreshes; it is logged on and created again when the
  // field is null.
  if (_nodeStatusSelect == nullptr) {
    _nodeStatusSelect = new DS_SQLSelect(this, statusSql);
    _nodeStatusSelect->_useGlobalPath = 1;
    int status = _nodeStatusSelect->login(0);
    if (status == 0) status = _nodeStatusSelect->create(0, nullptr);
    if (status != 0) {
      RAS1_TRACE(RAS1_ERROR, "Unable to Create NodeStatus query %s %s. status %d",
                 _alias ? _alias : "", nodeListName, status);
      delete _nodeStatusSelect;
      _nodeStatusSelect = nullptr;
      return status;
    }
  }
  DS_SQLSelect* select = _nodeStatusSelect;
  // The cast to void* picks the raw-bytes overload; a plain literal would pick the one that
  // converts text. Binding needs phase CREATED, which the close at the end restores for the next
  // refresh.
  int status = select->setInputValue(0, static_cast<void*>(const_cast<char*>("EM")), 2);
  if (status == 0)
    status = select->setInputValue(1, static_cast<void*>(const_cast<char*>("SM")), 2);
  if (status != 0) {
    RAS1_TRACE(RAS1_ERROR, "NodeStatus query Set Input Error. %d node %s", status, nodeListName);
    return status;
  }
  status = select->open();
  if (status != 0) {
    RAS1_TRACE(RAS1_ERROR, "NodeStatus query Open Error. %d node %s", status, nodeListName);
    // A failed open drops the request; prepare it afresh next time.
    if (_nodeStatusSelect == select) {
      delete _nodeStatusSelect;
      _nodeStatusSelect = nullptr;
    }
    return status;
  }
  LinkedListIter members(node->_members);
  while ((status = select->fetch()) == 0) {
    sqlda* out = select->_output;
    if (out == nullptr || out->sqld < 2) break;
    const sqlvar& online = out->sqlvar[0];
    const sqlvar& origin = out->sqlvar[1];
    int length = origin.sqllen;
    while (length > 0 && origin.sqldata[length - 1] == ' ') --length;
    // Checked after the trim, so a blank-padded longer column still passes; at most 32 characters
    // plus the terminator fit name.
    if (length > 32) {
      if (RAS1_LEVEL() & RAS1_DETAIL)
        RAS1_TRACE(RAS1_DETAIL, "NodeStatus Node Name incorrect length=%d s/b 32. status=%d",
                   length, 5);
      else
        RAS1_TRACE(RAS1_ERROR, "NodeStatus query SQLDA error. %d", 5);
      status = KSH_NOT_FOUND;
      break;
    }
    char name[33];
    memcpy(name, origin.sqldata, static_cast<size_t>(length));
    name[length] = '\0';
    if (node->_members == nullptr) continue;
    // One walk over the members for rows in member order, wrapping once.
    Node* found = nullptr;
    // The extra try pays for the null that Next returns at the end of the list. With three members
    // and the walk standing after the second, the tries give the third, null, the first and the
    // second: four, so every member is seen.
    for (int tries = 0, n = node->_members->Count() + 1; tries < n && found == nullptr; ++tries) {
      Node* member = static_cast<Node*>(members.Next());
      if (member != nullptr && strcmp(member->_name, name) == 0) found = member;
    }
    // The rows cover nodes outside this list as well; those are passed over.
    if (found == nullptr) continue;
    char flag = online.sqllen > 0 ? online.sqldata[0] : '\0';
    // Applications are read when a member is online and has none loaded, not on every refresh.
    if (found->_applications == nullptr && flag == 'Y') {
      int rc = found->getNodeAppls(this);
      if (rc != 0) RAS1_TRACE(RAS1_ERROR, "Application query error. %d at %.32s", rc, found->_name);
    }
    // '\0' when the column came back empty.
    found->_online = flag;
    found->_refreshed = current;
    RAS1_TRACE(RAS1_DETAIL, "Node %s Online=%.1s", found->_name, &found->_online);
  }
  if (status == static_cast<int>(KSH_END_OF_ROWS)) status = 0;
  // The field is tested rather than select: a fetch failing with 150..199 is reported to the hub,
  // which deletes the request and nulls the field.
  if (_nodeStatusSelect != nullptr) (void)_nodeStatusSelect->close();
  return status;
}

LinkedList* WSQL_Hub::getCachedTempsForSit(const char* situation) {
  WSQL_HubCacheGuard guard;
  if (_situations == nullptr)
    _situations = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  LinkedListIter iter(_situations);
  // Compares only as many characters as a cached name can hold, so a longer name still matches the
  // entry that was stored cut short.
  while (Situation* cached = static_cast<Situation*>(iter.Next()))
    if (strncmp(cached->_name, situation, sizeof cached->_name - 1) == 0) return cached->_templates;
  LinkedList* templates = getTempsForSit(situation);
  (void)_situations->AppendEntry(new Situation(situation, templates));
  return templates;
}

LinkedList* WSQL_Hub::getTempsForSit(const char* situation) {
  WSQL_HubCacheGuard guard;
  char statement[256];
  if (!formatWithName(statement, sizeof statement,
                      "SELECT TEMPLATE, STATE FROM O4SRV.TTMPLSIT WHERE NAME = \"", situation,
                      "\""))
    return nullptr;
  bool started = false;
  LinkedList* list = runCacheQuery(this, statement, WSQL_RESULTS_TEMPLATES, nullptr, 0, &started);
  // getCachedTemplates takes over the list and its templates, so the delete below is for an empty
  // list.
  if (list != nullptr && list->Count() > 0) return getCachedTemplates(list);
  delete list;
  return nullptr;
}

static void destroyTemplate(void* entry) {
  delete static_cast<SitTemplate*>(entry);
}

// Uses up list: a template already cached is deleted in favour of the cached one, and a new one
// moves to _templates. If T1 is cached with objects and T2 is new without, _templates ends with
// both and the result holds T1.
LinkedList* WSQL_Hub::getCachedTemplates(LinkedList* list) {
  WSQL_HubCacheGuard guard;
  if (_templates == nullptr) _templates = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  // Has no destructor, because its entries belong to _templates; the Situation that receives it
  // deletes just the list.
  LinkedList* result = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  while (SitTemplate* temp = static_cast<SitTemplate*>(list->RemoveFirst())) {
    SitTemplate* cached = nullptr;
    LinkedListIter iter(_templates);
    while (SitTemplate* candidate = static_cast<SitTemplate*>(iter.Next()))
      if (strcmp(candidate->_name, temp->_name) == 0) cached = candidate;
    if (cached != nullptr) {
      delete temp;
      if (cached->_managedObjects != nullptr) (void)result->AppendEntry(cached);
    } else {
      // A template without managed objects is cached all the same, so its objects are not queried
      // again, but it is left out of the result.
      uint16_t objects = getMOsForTemp(temp);
      (void)_templates->AppendEntry(temp);
      if (objects > 0) (void)result->AppendEntry(temp);
    }
  }
  delete list;
  // An empty result becomes null, so callers have one case to test.
  if (result->Count() == 0) {
    delete result;
    return nullptr;
  }
  return result;
}

uint16_t WSQL_Hub::getMOsForTemp(SitTemplate* temp) {
  WSQL_HubCacheGuard guard;
  char statement[256];
  if (!formatWithName(statement, sizeof statement,
                      "SELECT NAME,NODE FROM O4SRV.TMANOBJS WHERE TEMPLATE = \"", temp->_name,
                      "\""))
    return 0;
  bool started = false;
  LinkedList* list =
      runCacheQuery(this, statement, WSQL_RESULTS_MANAGED_OBJECTS, nullptr, 0, &started);
  // Leaves any managed objects the template already has in place.
  if (list == nullptr || list->Count() == 0) {
    delete list;
    return 0;
  }
  // From here the list owns its objects, so deleting the template's list frees them too.
  list->destructor = destroyManagedObject;
  delete temp->_managedObjects;
  temp->_managedObjects = list;
  // Must follow the assignment above, since buildMSLists walks _managedObjects.
  temp->buildMSLists(this);
  return list->Count();
}

void WSQL_DeleteHubCaches(WSQL_Hub* hub) {
  WSQL_HubCacheGuard guard;
  // Goes from the lists that refer to those referred to: situations point to templates, and
  // managed objects inside templates point to nodes. Pointers handed out earlier are invalid
  // afterwards, and the null fields make the next lookup fill the cache again.
  if (hub->_situations != nullptr) {
    while (Situation* s = static_cast<Situation*>(hub->_situations->RemoveFirst())) delete s;
    delete hub->_situations;
    hub->_situations = nullptr;
  }
  if (hub->_templates != nullptr) {
    // The list is made without a destructor, so it gets one here to free its templates and,
    // through them, their managed objects.
    hub->_templates->destructor = destroyTemplate;
    delete hub->_templates;
    hub->_templates = nullptr;
  }
  if (hub->_nodes != nullptr) {
    while (Node* n = static_cast<Node*>(hub->_nodes->RemoveFirst())) delete n;
    // Deleting a node removes its member list but not the members, so each node is freed once,
    // through _nodes.
    delete hub->_nodes;
    hub->_nodes = nullptr;
  }
}
