// catalog/catalog.h: the process-wide dictionary of the hub's tables, their columns and the
// enumerations of each column, built once from the attribute files and then read by every request
// thread. The catalog serialises its own changes: exact lookups share a reader lock; walks,
// additions and removals take it exclusively, so a reader never sees a table half inserted. A table
// is complete before it is added; columns appended later to a dynamic table go through the table's
// locked list, and column lookups read a copy of that list that takes no lock.
#ifndef KSH_CATALOG_CATALOG_H
#define KSH_CATALOG_CATALOG_H

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "foundation/linked_list.h"
#include "foundation/status.h"
#include "platform/sql1.h"
#include "platform/thb1.h"

// A column not yet typed (typed columns carry an SQL1_TYPE_ code).
enum : int { WSQL_TYPE_UNSET = 2 };

// The attribute file name of tables made at request time.
#define WSQL_DYNAMIC_OBJECT "DynamicObject"

class WSQL_Enum {
 public:
  // Takes vale when it is a non-empty text, else vali (each at most 79 characters).
  WSQL_Enum(const char* vale, const char* vali);
  WSQL_Enum(const WSQL_Enum& other);
  WSQL_Enum& operator=(const WSQL_Enum&) = delete;
  virtual ~WSQL_Enum();

  // Appends text to vale. 5 when vali is still empty (the pair is incomplete), else 0.
  STC1_ addVale(const char* text);
  // Appends text to vali. 5 when vale is still empty, else 0.
  STC1_ addVali(const char* text);

  char vale[80];  // external (display) text
  char vali[80];  // internal (stored) value
};

// Element destructor of enumeration lists.
void destroy_WSQL_Enum(void* entry);

class WSQL_Column {
 public:
  // Copies name (at most 15 characters) and attrName (may be null); type 2, no enums, scale 0.
  WSQL_Column(const char* name, const char* attrName, bool flag);
  WSQL_Column(const WSQL_Column& other);
  WSQL_Column& operator=(const WSQL_Column&) = delete;
  virtual ~WSQL_Column();

  // The display text of an internal value: the vale of the first enumeration whose vali equals
  // value ignoring case; value itself (the very pointer) when there is none.
  const char* GetEnumeration(const char* value) const;
  char* GetEnumeration(char* value) const {
    return const_cast<char*>(GetEnumeration(static_cast<const char*>(value)));
  }
  void Dump() const;

  char name[16];
  char* attrName;  // owned, malloc'd; null when none
  int type;
  bool flag;
  LinkedList* enums;  // owned list of WSQL_Enum*; null when none
  int scale;
};

class WSQL_Table {
 public:
  // Copies the texts (name at most 19, objectName 79, attrFile 259 characters); an empty or null
  // object name is replaced by the name.
  WSQL_Table(const char* name, const char* objectName, const char* attrFile);
  // Copies name, objectName, dynamic and every column; the copy's attrFile is the source's.
  WSQL_Table(const WSQL_Table& other);
  WSQL_Table& operator=(const WSQL_Table&) = delete;
  virtual ~WSQL_Table();

  // Takes the column at the end (AppendColumn) or front (InsertColumn); the list's status.
  int AppendColumn(WSQL_Column* column);
  int InsertColumn(WSQL_Column* column);
  // First column whose name (GetColumn) or attribute name (GetAttr) equals the text ignoring
  // case; null when none.
  WSQL_Column* GetColumn(const char* name);
  WSQL_Column* GetAttr(const char* attrName);
  void Dump(int withColumns);

  // What a table's rows get beyond their values, decided once from its name.
  enum Kind : unsigned char {
    KIND_PLAIN,
    KIND_TABLE_LIST,   // SYSTEM.SYSTABLES: a row's Title names the object of the table it lists
    KIND_NODE_STATUS,  // O4SRV.INODESTS: thru-nodes written as the hub cache knows them
  };

  // Calls visit(column, context) for every column in list order, without a lock (as the lookups).
  void ForEachColumn(void (*visit)(WSQL_Column* column, void* context), void* context);

  char name[20];
  char objectName[80];
  char attrFile[260];
  // Owned WSQL_Column*, in append order; has its own lock. Columns join it only through
  // AppendColumn and InsertColumn, which keep the lookup copy below in step.
  LinkedList* columns;
  bool dynamic;
  Kind kind;
  // One of the hub's own tables (O4SRV.): read and changed at the hub, with no thru-node.
  bool hubTable;

 private:
  // The columns again, in the list's order, for the lookups every request makes on these shared
  // tables: a lock taken by every request thread moves its cache line from core to core on each
  // lookup. A column is written into a free slot before the count that shows it is stored; a
  // full array is replaced by a larger copy, and the replaced ones are kept until the table goes
  // (a reader may still be walking one), at most as much again as the current array.
  struct ColumnArray {
    std::atomic<size_t> count{0};
    size_t capacity = 0;
    WSQL_Column** items = nullptr;
    ColumnArray* replaced = nullptr;
  };
  int addColumn(WSQL_Column* column, bool atFront);
  // The first column of the lookup copy that matches name; null when none (or name is null).
  WSQL_Column* findColumn(bool (*matches)(const WSQL_Column*, const char*), const char* name);
  std::atomic<ColumnArray*> _lookup{nullptr};
  std::mutex _changes;  // one change at a time, so the list and the array agree on the order
};

class WSQL_Catalog {
 public:
  WSQL_Catalog();
  WSQL_Catalog(const WSQL_Catalog&) = delete;
  WSQL_Catalog& operator=(const WSQL_Catalog&) = delete;
  virtual ~WSQL_Catalog();

  // Exact, case-sensitive lookup by qualified name (APPL.TABLE); null when absent.
  WSQL_Table* GetTable(const char* name);
  // First table, in key order, whose name after the first point equals name exactly.
  WSQL_Table* GetUnqualifiedTable(const char* name);
  // First table, in key order, whose object name equals objectName ignoring case.
  WSQL_Table* GetTableByObject(const char* objectName);
  // Inserts the (complete) table; the catalog owns it on 0. 6 when its name is taken, 2 without a
  // container.
  int AddTable(WSQL_Table* table);
  // Deletes the table of that qualified name; 0, or 5 when absent.
  int RemoveTable(const char* name);
  // Deletes every table whose attribute file equals file ignoring case; the status of the last
  // removal, 0 when nothing matched.
  int RemoveAttributeFile(const char* file);
  void Dump(int withColumns);
  // Number of tables (tests, traces).
  unsigned long Count();
  // Calls visit(table, argument) for every table in key order under the catalog's lock; visit
  // must not call the catalog.
  void ForEach(void (*visit)(WSQL_Table* table, void* argument), void* argument);

 private:
  THB1_Tree* _tables;
  pthread_rwlock_t _rwlock;
};

// The one catalog of the process; null until the first parser run or WSQL_GetCatalog creates it.
// Never destroyed while the process runs. Read it through WSQL_GetCatalog.
extern WSQL_Catalog* WSQL_CatalogPtr;

// The catalog, built from the attribute files on the first call (once per process; concurrent
// first callers wait for one build). May be null when nothing could be built.
WSQL_Catalog* WSQL_GetCatalog();
// Builds the catalog from the default attribute directory when there is none yet. The argument
// is ignored.
void WSQL_InitCatalog(void* unused);
// Creates the catalog when there is none (safe against concurrent callers); returns it.
WSQL_Catalog* WSQL_EnsureCatalog();

#endif
