// catalog/table.cpp: one hub table and its columns. The column list has its own lock, so columns
// appended to a dynamic table at request time are seen whole or not at all.
#include <string.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kshtab);

namespace {

void destroyColumn(void* entry) {
  delete static_cast<WSQL_Column*>(entry);
}

}  // namespace

WSQL_Table::WSQL_Table(const char* tableName, const char* object, const char* file)
    : columns(new LinkedList(destroyColumn)), dynamic(false) {
  (void)WSQL_CopyField(name, sizeof name, tableName != nullptr ? tableName : "");
  kind = strcmp(name, "SYSTEM.SYSTABLES") == 0           ? KIND_TABLE_LIST
         : WSQL_CaseCompare(name, "O4SRV.INODESTS") == 0 ? KIND_NODE_STATUS
                                                         : KIND_PLAIN;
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
    if (columns->AppendEntry(copy) != 0) delete copy;  // list full: the copy keeps what fitted
  }
}

WSQL_Table::~WSQL_Table() {
  delete columns;
}

int WSQL_Table::AppendColumn(WSQL_Column* column) {
  return columns->AppendEntry(column);
}

int WSQL_Table::InsertColumn(WSQL_Column* column) {
  return columns->AddEntry(column);
}

namespace {

int nameMatches(void* entry, const void* name) {
  const char* column = static_cast<WSQL_Column*>(entry)->name;
  return WSQL_CaseCompare(column, static_cast<const char*>(name)) == 0;
}

int attributeMatches(void* entry, const void* name) {
  const char* attribute = static_cast<WSQL_Column*>(entry)->attrName;
  return attribute != nullptr && WSQL_CaseCompare(attribute, static_cast<const char*>(name)) == 0;
}

}  // namespace

// Every request looks up its columns in the shared tables: one lock hold per lookup.
WSQL_Column* WSQL_Table::GetColumn(const char* columnName) {
  if (columnName == nullptr) return nullptr;
  return static_cast<WSQL_Column*>(columns->Find(nameMatches, columnName));
}

WSQL_Column* WSQL_Table::GetAttr(const char* attributeName) {
  if (attributeName == nullptr) return nullptr;
  return static_cast<WSQL_Column*>(columns->Find(attributeMatches, attributeName));
}

void WSQL_Table::Dump(int withColumns) {
  RAS1_Printf(&RAS1__unit, __LINE__, "Table: %s[%s]", name, objectName);
  if (withColumns == 0) return;
  LinkedListIter iter(columns);
  while (WSQL_Column* column = static_cast<WSQL_Column*>(iter.Next())) column->Dump();
}
