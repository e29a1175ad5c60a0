// fuzz/result_rows_fuzz.cpp: rows of random typed values, under the columns of a catalog table,
// written as result XML. What is written, inside one root element, must parse as a document.
#include <string.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "fuzz/fuzz_support.h"
#include "platform/sql1.h"
#include "request/request.h"
#include "xml/ksh_xml.h"

namespace {

// Type codes the data server describes columns with, and a few it never gives.
const int kTypes[] = {452,  453,  448,  449,  496, 497,  500,  501,  492,  493, 480, 481,
                      1022, 1023, 1018, 1019, 2,   1006, 1032, 1000, 1008, 384, 0,   9999};

// Reads the fuzz data front to back; past the end every read gives zeros.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  std::string bytes(size_t n) {
    n = n < size - at ? n : size - at;
    std::string out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
};

struct Tables {
  std::vector<WSQL_Table*> all;
  static void add(WSQL_Table* table, void* self) {
    static_cast<Tables*>(self)->all.push_back(table);
  }
};

const Tables& catalogTables() {
  static Tables tables = [] {
    Tables t;
    WSQL_GetCatalog()->ForEach(Tables::add, &t);
    return t;
  }();
  return tables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WSQL_Hub* hub = FuzzDemoHub();
  const Tables& tables = catalogTables();
  Reader in{data, size};
  MemoryConnection conn("POST", "/soap", "", "");
  WSQL_Request request(hub, &conn);
  WSQL_Table* table = tables.all.empty() ? nullptr : tables.all[in.byte() % tables.all.size()];
  request._table = table;
  request._parseResults = (in.byte() & 1) != 0;  // a RESULTS column holds packed rows
  int columns = 1 + in.byte() % 12;
  int rows = 1 + in.byte() % 4;

  std::vector<char> daBytes(sizeof(sqlda) + sizeof(sqlvar) * static_cast<size_t>(columns));
  sqlda* da = reinterpret_cast<sqlda*>(daBytes.data());
  da->sqln = da->sqld = static_cast<int16_t>(columns);
  std::vector<WSQL_Column*> attributes;
  static LinkedList noColumns(static_cast<WSQL_Lock*>(nullptr), nullptr);
  LinkedListIter tableColumns(table != nullptr && table->columns != nullptr ? table->columns
                                                                            : &noColumns);
  for (int i = 0; i < columns; i++) {
    sqlvar& var = da->sqlvar[i];
    var.sqltype = static_cast<int16_t>(kTypes[in.byte() % (sizeof kTypes / sizeof kTypes[0])]);
    var.sqlmaxlen = static_cast<int16_t>(in.word() % 2048);
    // Columns come in the table's order, then the unknown column stands for the rest.
    WSQL_Column* column = static_cast<WSQL_Column*>(tableColumns.Next());
    if (column != nullptr) {
      snprintf(var.sqlname, sizeof var.sqlname, "%s", column->name);
      var.sqlnamelen = static_cast<int16_t>(strlen(var.sqlname));
      attributes.push_back(column);
    }
  }
  std::vector<std::string> values(static_cast<size_t>(columns));
  for (int row = 0; row < rows; row++) {
    for (int i = 0; i < columns; i++) {
      sqlvar& var = da->sqlvar[i];
      size_t length = in.byte();
      if (length > 200) length = in.word() % 4096;
      values[i] = in.bytes(length);
      var.sqllen = static_cast<int16_t>(values[i].size());
      var.sqlind = static_cast<int16_t>((in.byte() & 0x80) ? -1 : 0);
      // Numbers are read at their type's width whatever the length says, as the data server
      // always gives them.
      values[i].resize(values[i].size() + 8, '\0');
      var.sqldata = &values[i][0];
    }
    (void)request.writeRow(da, attributes);
  }
  conn.buffer->settle();
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RESULT>";
  document.append(conn.buffer->data, conn.buffer->used);
  document.append("</RESULT>");
  KSH_XML parsed;
  STC1_ rc = parsed.parseMessage(document.data(), static_cast<unsigned>(document.size()));
  FUZZ_CHECK(rc == 0, "rows are not well-formed XML (%s):\n%s",
             parsed.lastError ? parsed.lastError : "", document.c_str());
  return 0;
}
