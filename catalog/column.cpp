// catalog/column.cpp: columns and their enumerations. Immutable once in the catalog; reentrant.
#include <stdlib.h>
#include <string.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/ras1.h"

// Stores a table's columns and, for each column, pairs of display text and stored value. A pair
// grows in two steps: the constructor takes one half, and addVale or addVali appends the other and
// reports whether its counterpart is present. A column owns its attribute name and its pair list,
// so copying duplicates both and destruction releases both. GetEnumeration walks that list to turn
// a stored value into its display text.
RAS1_DEFINE_UNIT(kshcol);

namespace {

// Appends at most 79 characters of text to field (80 bytes), keeping it terminated.
void appendField(char* field, const char* text) {
  size_t used = strlen(field);
  // The clamp keeps this unsigned subtraction from wrapping. With 75 characters stored, room is 4,
  // so a text of ten loses its last six and the terminator lands at index 79, the final byte.
  size_t room = 79 - (used < 79 ? used : 79);
  size_t length = strlen(text);
  if (length > room) length = room;
  memcpy(field + used, text, length);
  field[used + length] = '\0';
}

void destroyEnumList(LinkedList* list) {
  delete list;
}

}  // namespace

WSQL_Enum::WSQL_Enum(const char* valeText, const char* valiText) {
  vale[0] = '\0';
  vali[0] = '\0';
  if (valeText != nullptr && valeText[0] != '\0')
    (void)WSQL_CopyField(vale, sizeof vale, valeText);
  else if (valiText != nullptr && valiText[0] != '\0')
    (void)WSQL_CopyField(vali, sizeof vali, valiText);
  else
    RAS1_TRACE(RAS1_DETAIL, "Error: null or empty parms passed to constructor");
}

WSQL_Enum::WSQL_Enum(const WSQL_Enum& other) {
  (void)WSQL_CopyField(vale, sizeof vale, other.vale);
  (void)WSQL_CopyField(vali, sizeof vali, other.vali);
}

WSQL_Enum::~WSQL_Enum() {}

STC1_ WSQL_Enum::addVale(const char* text) {
  if (vale[0] != '\0') RAS1_TRACE(RAS1_DETAIL, "Error: vale value lost: %s", vale);
  appendField(vale, text != nullptr ? text : "");
  // The status concerns the other half only: the text has already been appended when this reports
  // the pair incomplete.
  if (vali[0] == '\0') {
    RAS1_TRACE(RAS1_DETAIL, "Error: vali value missing");
    return KSH_NOT_FOUND;
  }
  return KSH_OK;
}

STC1_ WSQL_Enum::addVali(const char* text) {
  if (vali[0] != '\0') RAS1_TRACE(RAS1_DETAIL, "Error: vali value lost: %s", vali);
  appendField(vali, text != nullptr ? text : "");
  if (vale[0] == '\0') {
    RAS1_TRACE(RAS1_DETAIL, "Error: vale value missing");
    return KSH_NOT_FOUND;
  }
  return KSH_OK;
}

void destroy_WSQL_Enum(void* entry) {
  delete static_cast<WSQL_Enum*>(entry);
}

WSQL_Column::WSQL_Column(const char* columnName, const char* attributeName, bool columnFlag)
    : attrName(nullptr), type(WSQL_TYPE_UNSET), flag(columnFlag), enums(nullptr), scale(0) {
  (void)WSQL_CopyField(name, sizeof name, columnName != nullptr ? columnName : "");
  if (attributeName != nullptr) attrName = WSQL_Strdup(attributeName, 0);
}

WSQL_Column::WSQL_Column(const WSQL_Column& other)
    : attrName(WSQL_Strdup(other.attrName, 0)),
      type(other.type),
      flag(other.flag),
      enums(nullptr),
      scale(other.scale) {
  (void)WSQL_CopyField(name, sizeof name, other.name);
  if (other.enums == nullptr) return;
  // The new list gets its own copies of the pairs, because each list deletes its entries; sharing
  // them would free them twice.
  enums = new LinkedList(destroy_WSQL_Enum);
  LinkedListIter iter(other.enums);
  while (WSQL_Enum* item = static_cast<WSQL_Enum*>(iter.Next())) {
    WSQL_Enum* copy = new WSQL_Enum(*item);
    if (enums->AppendEntry(copy) != 0) delete copy;  // list full: the copy keeps what fitted
  }
}

WSQL_Column::~WSQL_Column() {
  free(attrName);
  destroyEnumList(enums);
}

const char* WSQL_Column::GetEnumeration(const char* value) const {
  if (enums == nullptr || value == nullptr) return value;
  // The result is borrowed: either the caller's own pointer or one into a pair, which lasts no
  // longer than this column.
  const char* found = value;
  LinkedListIter iter(enums);
  while (WSQL_Enum* item = static_cast<WSQL_Enum*>(iter.Next())) {
    if (WSQL_CaseCompare(item->vali, value) == 0) {
      found = item->vale;
      break;
    }
  }
  return found;
}

void WSQL_Column::Dump() const {
  RAS1_Printf(&RAS1__unit, __LINE__, "--> %s[%s]", name, attrName != nullptr ? attrName : "");
}
