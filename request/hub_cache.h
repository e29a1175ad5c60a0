// request/hub_cache.h: the hub's cached configuration: managed-system nodes and node lists (with
// thru-node, online state and installed applications), situations with their templates and the
// managed objects of each template. Filled lazily from the hub's own tables and kept with the hub.
//
// Every fill and every walk of the cached objects runs under the cache lock (WSQL_HubCacheGuard),
// which is recursive because a fill may look nodes up again; readers never see a half-built entry.
#ifndef KSH_REQUEST_HUB_CACHE_H
#define KSH_REQUEST_HUB_CACHE_H

#include <stddef.h>
#include <time.h>

#include "foundation/linked_list.h"

class WSQL_Hub;

enum : size_t { WSQL_NODE_NAME_SIZE = 33, WSQL_SITUATION_NAME_SIZE = 40 };

// One installed application of a node (SYSTEM.SYSAPPLS row).
class Application {
 public:
  Application(const char* name, int nameLength, const char* version, int versionLength,
              const char* level, int levelLength, const char* timestamp, int timestampLength);
  virtual ~Application() {}

  char _name[9];  // cut at the first blank
  char _version[11];
  char _level[3];
  char _timestamp[17];
};

class Node {
 public:
  explicit Node(const char* name);
  // From a column value: trailing blanks dropped, at least one character kept.
  Node(const char* name, int length);
  virtual ~Node();

  // Reads the node's applications once (only while none are known). 0 or the query's status.
  int getNodeAppls(WSQL_Hub* hub);
  // The application named exactly application, or null; never reads the list itself.
  class Application* lookupNodeAppl(const char* application);

  char _name[WSQL_NODE_NAME_SIZE];
  char _thruNode[WSQL_NODE_NAME_SIZE];
  char _online;               // 'Y', 'N' or 0 when unknown
  time_t _refreshed;          // last node-status refresh
  LinkedList* _members;       // Node* of a node list; not owned
  LinkedList* _applications;  // owned Application*
  // The thru-node resolver's last answer for this node ("" when it had none) and the node-status
  // change count it was given at (SQL1_NodeStatusChanges); valid while that count stands.
  char _resolvedThruNode[WSQL_NODE_NAME_SIZE];
  unsigned long _resolvedAt;
  bool _resolved;
};

class ManagedObj {
 public:
  ManagedObj(const char* name, int nameLength, const char* node, int nodeLength);
  virtual ~ManagedObj();
  // Appends node's members not yet on the list, then node itself (when absent).
  void addMS(Node* node);
  bool onNode(const char* name);

  char _name[WSQL_NODE_NAME_SIZE];
  char* _nodeText;    // owned: node names separated by ','
  LinkedList _nodes;  // Node* the object lives on; not owned
};

class SitTemplate {
 public:
  SitTemplate(const char* name, int nameLength, const char* state, int stateLength);
  virtual ~SitTemplate();
  // Resolves every managed object's node text into its node list.
  void buildMSLists(WSQL_Hub* hub);

  char _name[WSQL_NODE_NAME_SIZE];
  char _state[17];
  LinkedList* _managedObjects;  // owned ManagedObj*; null when none
};

class Situation {
 public:
  Situation(const char* name, LinkedList* templates);
  virtual ~Situation();

  char _name[WSQL_SITUATION_NAME_SIZE];
  LinkedList* _templates;  // SitTemplate* owned by the hub's template cache; may be null
};

// The cache lock, process-wide and recursive.
void WSQL_HubCacheLock();
void WSQL_HubCacheUnlock();
// The change count of hub's store as read before the cache lock is taken.
struct WSQL_HubStoreChanges {
  bool read;  // false when the calling thread already held the lock, or the store is not known
  unsigned long count;
};
// The change count of hub's store, read while the calling thread does not hold the cache lock
// yet: the read looks the hub up in the data server's registry, and every request to an agent
// takes the cache lock, so the lookup is kept out of it.
WSQL_HubStoreChanges WSQL_HubCacheSeeChanges(WSQL_Hub* hub);
// Called with the lock held, with what WSQL_HubCacheSeeChanges read just before: when the
// calling thread holds the lock once only (so that it keeps no cached entry of an outer walk)
// and another process sharing hub's store changed the tables the caches come from (nodes, node
// status, applications, templates, managed objects), the caches are dropped and filled afresh
// as they are read. A store no other process writes changes never.
void WSQL_HubCacheRevalidate(WSQL_Hub* hub, WSQL_HubStoreChanges seen);
struct WSQL_HubCacheGuard {
  WSQL_HubCacheGuard() { WSQL_HubCacheLock(); }
  // The guard of a walk that begins outside the cache: it also revalidates hub's caches.
  explicit WSQL_HubCacheGuard(WSQL_Hub* hub) {
    WSQL_HubStoreChanges seen = WSQL_HubCacheSeeChanges(hub);
    WSQL_HubCacheLock();
    WSQL_HubCacheRevalidate(hub, seen);
  }
  ~WSQL_HubCacheGuard() { WSQL_HubCacheUnlock(); }
  WSQL_HubCacheGuard(const WSQL_HubCacheGuard&) = delete;
  WSQL_HubCacheGuard& operator=(const WSQL_HubCacheGuard&) = delete;
};

// Releases a hub's caches (its destructor calls it).
void WSQL_DeleteHubCaches(WSQL_Hub* hub);

#endif
