// catalog/table.cpp: one hub table and its columns. The column list has its own lock, so columns
// appended to a dynamic table at request time are seen whole or not at all; lookups read the
// lock-free copy of the list, where a column is equally seen whole or not at all.
#include <string.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/ras1.h"

// Keeps a table's columns in two forms: a linked list that owns them and an array of the same
// pointers that lookups scan. Both change only in addColumn, which serialises changes and updates
// the list before the array. GetColumn, GetAttr and ForEachColumn read the array through acquire
// loads paired with the release stores there, while copying and Dump walk the list.
RAS1_DEFINE_UNIT(kshtab);

namespace {

void destroyColumn(void* entry) {
  delete static_cast<WSQL_Column*>(entry);
}

}  // namespace

WSQL_Table::WSQL_Table(const char* tableName, const char* object, const char* file)
    : columns(new LinkedList(destroyColumn)), dynamic(false) {
  (void)WSQL_CopyField(name, sizeof name, tableName != nullptr ? tableName : "");
  // Both tests read the stored name, so they must come after the copy into it.
  kind = strcmp(name, "SYSTEM.SYSTABLES") == 0           ? KIND_TABLE_LIST
         : WSQL_CaseCompare(name, "O4SRV.INODESTS") == 0 ? KIND_NODE_STATUS
                                                         : KIND_PLAIN;
  // The point is among the six characters compared, so a name such as O4SRVX.T does not count.
  hubTable = strncmp(name, "O4SRV.", 6) == 0;
  (void)WSQL_CopyField(objectName, sizeof objectName,
                       object != nullptr && object[0] != '\0' ? object : name);
  (void)WSQL_CopyField(attrFile, sizeof attrFile, file != nullptr ? file : "");
}

WSQL_Table::WSQL_Table(const WSQL_Table& other)
    : columns(new LinkedList(destroyColumn)),
      dynamic(other.dynamic),
      kind(other.kind),
      hubTable(other.hubTable) {
  (void)WSQL_CopyField(name, sizeof name, other.name);
  (void)WSQL_CopyField(objectName, sizeof objectName, other.objectName);
  (void)WSQL_CopyField(attrFile, sizeof attrFile, other.attrFile);
  LinkedListIter iter(other.columns);
  while (WSQL_Column* column = static_cast<WSQL_Column*>(iter.Next())) {
    WSQL_Column* copy = new WSQL_Column(*column);
    if (addColumn(copy, false) != 0) delete copy;  // list full: the copy keeps what fitted
  }
}

WSQL_Table::~WSQL_Table() {
  // This deletes the columns themselves; the arrays below hold only borrowed pointers, so just
  // their storage is released.
  delete columns;
  for (ColumnArray* array = _lookup.load(std::memory_order_relaxed); array != nullptr;) {
    ColumnArray* replaced = array->replaced;
    delete[] array->items;
    delete array;
    array = replaced;
  }
}

int WSQL_Table::AppendColumn(WSQL_Column* column) {
  return addColumn(column, false);
}

int WSQL_Table::InsertColumn(WSQL_Column* column) {
  return addColumn(column, true);
}

int WSQL_Table::addColumn(WSQL_Column* column, bool atFront) {
  std::lock_guard<std::mutex> hold(_changes);
  // The list goes first because it can refuse: the array is then still untouched, and the caller
  // keeps ownership of the column, as the copy constructor relies on.
  int rc = atFront ? columns->AddEntry(column) : columns->AppendEntry(column);
  if (rc != 0) return rc;
  ColumnArray* array = _lookup.load(std::memory_order_relaxed);
  size_t count = array != nullptr ? array->count.load(std::memory_order_relaxed) : 0;
  // Only an append can reuse the array, since a front insert would have to shift slots that
  // readers may be scanning.
  if (!atFront && array != nullptr && count < array->capacity) {
    array->items[count] = column;
    array->count.store(count + 1, std::memory_order_release);
    return 0;
  }
  // A new array: the slots readers may be walking are never written again.
  ColumnArray* larger = new ColumnArray;
  // The capacity always exceeds the count, leaving room for the new column: the first append
  // allocates 16 slots, and the seventeenth finds them full and allocates 32.
  larger->capacity = count < 8 ? 16 : 2 * count;
  larger->items = new WSQL_Column*[larger->capacity];
  size_t at = 0;
  if (atFront) larger->items[at++] = column;
  for (size_t i = 0; i < count; ++i) larger->items[at++] = array->items[i];
  if (!atFront) larger->items[at++] = column;
  // Relaxed order is enough here, because no reader can reach this array until the release store
  // of its pointer below.
  larger->count.store(at, std::memory_order_relaxed);
  larger->replaced = array;
  _lookup.store(larger, std::memory_order_release);
  return 0;
}

namespace {

bool nameMatches(const WSQL_Column* column, const char* name) {
  return WSQL_CaseCompare(column->name, name) == 0;
}

bool attributeMatches(const WSQL_Column* column, const char* name) {
  // A column without an attribute name never matches, and the null test must precede the
  // comparison.
  return column->attrName != nullptr && WSQL_CaseCompare(column->attrName, name) == 0;
}

}  // namespace

// Every request looks up its columns in the shared tables, so no lookup takes a lock.
WSQL_Column* WSQL_Table::findColumn(bool (*matches)(const WSQL_Column*, const char*),
                                    const char* name) {
  if (name == nullptr) return nullptr;
  const ColumnArray* array = _lookup.load(std::memory_order_acquire);
  // The count is read once, so a column added during the scan is missed by this call and found by
  // the next.
  size_t count = array != nullptr ? array->count.load(std::memory_order_acquire) : 0;
  for (size_t i = 0; i < count; ++i)
    if (matches(array->items[i], name)) return array->items[i];
  return nullptr;
}

WSQL_Column* WSQL_Table::GetColumn(const char* columnName) {
  return findColumn(nameMatches, columnName);
}

WSQL_Column* WSQL_Table::GetAttr(const char* attributeName) {
  return findColumn(attributeMatches, attributeName);
}

void WSQL_Table::ForEachColumn(void (*visit)(WSQL_Column* column, void* context), void* context) {
  const ColumnArray* array = _lookup.load(std::memory_order_acquire);
  size_t count = array != nullptr ? array->count.load(std::memory_order_acquire) : 0;
  // No lock is held here, so visit may append to this table; the new column is not visited in this
  // pass.
  for (size_t i = 0; i < count; ++i) visit(array->items[i], context);
}

void WSQL_Table::Dump(int withColumns) {
  RAS1_Printf(&RAS1__unit, __LINE__, "Table: %s[%s]", name, objectName);
  if (withColumns == 0) return;
  LinkedListIter iter(columns);
  while (WSQL_Column* column = static_cast<WSQL_Column*>(iter.Next())) column->Dump();
}
