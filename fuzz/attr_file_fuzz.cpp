// fuzz/attr_file_fuzz.cpp: any bytes as an attribute file, read into a fresh catalog. A malformed
// file loads nothing; a sound one gives tables and columns whose fixed-width texts are terminated
// and whose columns are found by their names.
#include <stdio.h>
#include <string.h>

#include <string>

#include "catalog/attr_parser.h"
#include "catalog/catalog.h"
#include "fuzz/fuzz_support.h"

namespace {

// Reads the file from memory instead of the disk; everything else is the parser's own.
class MemoryAttrParser : public WSQL_AttrParser {
 public:
  explicit MemoryAttrParser(std::string text) : _text(std::move(text)) {}
  STC1_ openFile(const char*) override {
    // An empty memory stream cannot be opened; an empty file reads the same.
    _file = _text.empty() ? fopen("/dev/null", "r") : fmemopen(&_text[0], _text.size(), "r");
    return _file != nullptr ? KSH_OK : KSH_FAULT;
  }

 private:
  std::string _text;
};

bool terminated(const char* field, size_t size) {
  return memchr(field, '\0', size) != nullptr;
}

void checkTable(WSQL_Table* table, void*) {
  FUZZ_CHECK(terminated(table->name, sizeof table->name), "table name unterminated");
  FUZZ_CHECK(terminated(table->objectName, sizeof table->objectName), "object name unterminated");
  FUZZ_CHECK(terminated(table->attrFile, sizeof table->attrFile), "file name unterminated");
  if (table->columns == nullptr) return;
  for (LinkedListIter it(table->columns); auto* column = static_cast<WSQL_Column*>(it.Next());) {
    FUZZ_CHECK(terminated(column->name, sizeof column->name), "column name unterminated");
    FUZZ_CHECK(table->GetColumn(column->name) != nullptr, "column %s not found", column->name);
    if (column->attrName != nullptr) (void)strlen(column->attrName);
    if (column->enums == nullptr) continue;
    for (LinkedListIter e(column->enums); auto* item = static_cast<WSQL_Enum*>(e.Next());) {
      FUZZ_CHECK(terminated(item->vale, sizeof item->vale), "vale unterminated");
      FUZZ_CHECK(terminated(item->vali, sizeof item->vali), "vali unterminated");
      (void)column->GetEnumeration(item->vali);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietTrace();
  // Each input starts from no catalog, as a process does, and leaves none behind.
  delete WSQL_CatalogPtr;
  WSQL_CatalogPtr = nullptr;
  STC1_ rc;
  {
    MemoryAttrParser parser(std::string(reinterpret_cast<const char*>(data), size));
    rc = parser.parseFile("/fuzz", "fuzz.atr");
  }
  WSQL_Catalog* catalog = WSQL_CatalogPtr;
  if (rc == 1) FUZZ_CHECK(catalog == nullptr || catalog->Count() == 0, "a malformed file loaded");
  if (catalog != nullptr) catalog->ForEach(checkTable, nullptr);
  delete WSQL_CatalogPtr;
  WSQL_CatalogPtr = nullptr;
  return 0;
}
