// catalog/catalog.cpp: the catalog of tables keyed by qualified name, and its once-only build.
// Exact lookups share the reader lock; walks, additions and removals hold it exclusively (the
// tree keeps a walk's position in itself, so two walks may not overlap).
#include <string.h>

#include "catalog/attr_parser.h"
#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kshcat);

WSQL_Catalog* WSQL_CatalogPtr = nullptr;

namespace {

BSS1_Once catalogOnce = BSS1_ONCE_INIT;
pthread_mutex_t catalogCreateMutex = PTHREAD_MUTEX_INITIALIZER;

int compareTables(const void* keyA, const void* keyB) {
  return strcmp(static_cast<const char*>(keyA), static_cast<const char*>(keyB));
}

const void* getTableName(const void* entry) {
  return static_cast<const WSQL_Table*>(entry)->name;
}

void destroyTable(void* entry) {
  delete static_cast<WSQL_Table*>(entry);
}

// The part of a qualified name after its first point; the whole name without one.
const char* unqualified(const char* name) {
  const char* point = strchr(name, '.');
  return point != nullptr ? point + 1 : name;
}

// Holds the catalog's lock for one scope.
class ReadGuard {
 public:
  explicit ReadGuard(pthread_rwlock_t* lock) : _lock(lock) { (void)pthread_rwlock_rdlock(_lock); }
  ~ReadGuard() { (void)pthread_rwlock_unlock(_lock); }

 private:
  pthread_rwlock_t* _lock;
};

class WriteGuard {
 public:
  explicit WriteGuard(pthread_rwlock_t* lock) : _lock(lock) { (void)pthread_rwlock_wrlock(_lock); }
  ~WriteGuard() { (void)pthread_rwlock_unlock(_lock); }

 private:
  pthread_rwlock_t* _lock;
};

}  // namespace

WSQL_Catalog::WSQL_Catalog() : _tables(nullptr) {
  (void)pthread_rwlock_init(&_rwlock, nullptr);
  int stc = THB1_Create(&_tables, compareTables, getTableName, destroyTable);
  if (stc != THB1_OK) {
    RAS1_TRACE(RAS1_ERROR, "Unable to create tree stc=%d", stc);
    _tables = nullptr;
  }
}

WSQL_Catalog::~WSQL_Catalog() {
  THB1_Delete(_tables);
  (void)pthread_rwlock_destroy(&_rwlock);
}

WSQL_Table* WSQL_Catalog::GetTable(const char* name) {
  if (_tables == nullptr || name == nullptr) return nullptr;
  ReadGuard guard(&_rwlock);
  return static_cast<WSQL_Table*>(THB1_Find(_tables, name));
}

WSQL_Table* WSQL_Catalog::GetUnqualifiedTable(const char* name) {
  if (_tables == nullptr || name == nullptr) return nullptr;
  WriteGuard guard(&_rwlock);  // a walk keeps its position in the tree: one walker at a time
  for (WSQL_Table* table = static_cast<WSQL_Table*>(THB1_First(_tables)); table != nullptr;
       table = static_cast<WSQL_Table*>(THB1_Next(_tables, table->name))) {
    if (strcmp(unqualified(table->name), name) == 0) return table;
  }
  return nullptr;
}

WSQL_Table* WSQL_Catalog::GetTableByObject(const char* objectName) {
  if (_tables == nullptr || objectName == nullptr) return nullptr;
  WriteGuard guard(&_rwlock);  // a walk keeps its position in the tree: one walker at a time
  for (WSQL_Table* table = static_cast<WSQL_Table*>(THB1_First(_tables)); table != nullptr;
       table = static_cast<WSQL_Table*>(THB1_Next(_tables, table->name))) {
    if (WSQL_CaseCompare(table->objectName, objectName) == 0) return table;
  }
  return nullptr;
}

int WSQL_Catalog::AddTable(WSQL_Table* table) {
  if (_tables == nullptr || table == nullptr) return THB1_NO_MEMORY;
  WriteGuard guard(&_rwlock);
  return THB1_Insert(_tables, table);
}

int WSQL_Catalog::RemoveTable(const char* name) {
  if (_tables == nullptr || name == nullptr) return THB1_NOT_FOUND;
  WriteGuard guard(&_rwlock);
  return THB1_Remove(_tables, name);
}

int WSQL_Catalog::RemoveAttributeFile(const char* file) {
  if (_tables == nullptr || file == nullptr) return 0;
  WriteGuard guard(&_rwlock);
  int rc = 0;
  WSQL_Table* table = static_cast<WSQL_Table*>(THB1_First(_tables));
  while (table != nullptr) {
    WSQL_Table* next = static_cast<WSQL_Table*>(THB1_Next(_tables, table->name));
    if (WSQL_CaseCompare(table->attrFile, file) == 0) rc = THB1_Remove(_tables, table->name);
    table = next;
  }
  return rc;
}

void WSQL_Catalog::Dump(int withColumns) {
  ForEach([](WSQL_Table* table, void* argument) { table->Dump(*static_cast<int*>(argument)); },
          &withColumns);
}

unsigned long WSQL_Catalog::Count() {
  if (_tables == nullptr) return 0;
  ReadGuard guard(&_rwlock);
  return THB1_Count(_tables);
}

void WSQL_Catalog::ForEach(void (*visit)(WSQL_Table* table, void* argument), void* argument) {
  if (_tables == nullptr || visit == nullptr) return;
  WriteGuard guard(&_rwlock);  // a walk keeps its position in the tree: one walker at a time
  for (WSQL_Table* table = static_cast<WSQL_Table*>(THB1_First(_tables)); table != nullptr;
       table = static_cast<WSQL_Table*>(THB1_Next(_tables, table->name))) {
    visit(table, argument);
  }
}

WSQL_Catalog* WSQL_EnsureCatalog() {
  (void)pthread_mutex_lock(&catalogCreateMutex);
  if (WSQL_CatalogPtr == nullptr) WSQL_CatalogPtr = new WSQL_Catalog;
  WSQL_Catalog* catalog = WSQL_CatalogPtr;
  (void)pthread_mutex_unlock(&catalogCreateMutex);
  return catalog;
}

void WSQL_InitCatalog(void*) {
  (void)pthread_mutex_lock(&catalogCreateMutex);
  bool built = WSQL_CatalogPtr != nullptr;
  (void)pthread_mutex_unlock(&catalogCreateMutex);
  if (built) return;
  WSQL_AttrParser* parser = new WSQL_AttrParser;
  (void)parser->parseDir(nullptr);  // per-file failures are traced; the catalog keeps the rest
  delete parser;
}

WSQL_Catalog* WSQL_GetCatalog() {
  // The build sets the pointer before the once-record completes, and it never changes after that,
  // so the read needs no lock.
  BSS1_InitializeOnce(&catalogOnce, WSQL_InitCatalog, nullptr, "kshutil", 181);
  return WSQL_CatalogPtr;
}
