// dataserver/engine.cpp: what every engine shares: choosing the engine for a store location,
// column lookup and the reading of declared types.
#include "dataserver/engine.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

int HDS_Table::find(std::string_view column) const {
  char key[64];
  if (column.size() >= sizeof key) return -1;
  for (size_t i = 0; i < column.size(); ++i) {
    char c = column[i];
    key[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }
  auto it = index.find(std::string(key, column.size()));
  return it == index.end() ? -1 : it->second;
}

// Declared types of the hub schema: the name decides the code, "(n)" the maximum length. The
// PostgreSQL spellings of tables made by scripts read the same way.
void HDS_DescribeDeclaredType(const char* declared, HDS_Column* column) {
  // clang-format off
  static const struct { const char* name; int type; int length; } kTypes[] = {
      /* declared           type                default length */
      {"character varying", SQL1_TYPE_VARCHAR,  256}, {"double precision", SQL1_TYPE_DOUBLE, 8},
      {"text",              SQL1_TYPE_VARCHAR,  256}, {"NVARCHAR", SQL1_TYPE_NVARCHAR, 256},
      {"VARCHAR",           SQL1_TYPE_VARCHAR,  256}, {"NCHAR",    SQL1_TYPE_NCHAR,    1},
      {"CHAR",              SQL1_TYPE_CHAR,     1},   {"BIGINT",   SQL1_TYPE_BIGINT,   8},
      {"SMALLINT",          SQL1_TYPE_SMALLINT, 2},   {"INTEGER",  SQL1_TYPE_INTEGER,  4},
      {"INT",               SQL1_TYPE_INTEGER,  4},   {"DOUBLE",   SQL1_TYPE_DOUBLE,   8},
      {"REAL",              SQL1_TYPE_DOUBLE,   8},   {"FLOAT",    SQL1_TYPE_DOUBLE,   8},
      {nullptr,             SQL1_TYPE_VARCHAR,  256}};
  // clang-format on
  const char* text = declared ? declared : "";
  int i = 0;
  for (; kTypes[i].name; ++i)
    if (strncasecmp(text, kTypes[i].name, strlen(kTypes[i].name)) == 0) break;
  column->type = kTypes[i].type;
  column->maxLength = kTypes[i].length;
  const char* open = strchr(text, '(');
  if (open && column->text()) {
    long n = strtol(open + 1, nullptr, 10);
    if (n > 0 && n <= 32767) column->maxLength = int(n);
  }
}

std::unique_ptr<HDS_Engine> HDS_NewEngine(const std::string& location) {
  if (location.compare(0, 13, "postgresql://") == 0 || location.compare(0, 11, "postgres://") == 0)
    return HDS_NewPgEngine(location);
  return HDS_NewSqliteEngine(location);
}
