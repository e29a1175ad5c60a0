// platform/sql/sql1_statement_kind.cpp: the statement kind of a text, asked of the data server's
// own parser so that a caller's decision and the data server's reading can never differ.
#include "dataserver/data_server.h"
#include "platform/sql1.h"

static_assert(int(SQL1_STATEMENT_SELECT) == int(HDS_STATEMENT_SELECT) &&
                  int(SQL1_STATEMENT_INSERT) == int(HDS_STATEMENT_INSERT) &&
                  int(SQL1_STATEMENT_UPDATE) == int(HDS_STATEMENT_UPDATE) &&
                  int(SQL1_STATEMENT_DELETE) == int(HDS_STATEMENT_DELETE) &&
                  int(SQL1_STATEMENT_UNKNOWN) == int(HDS_STATEMENT_UNKNOWN) &&
                  int(SQL1_STATEMENT_COMMAND) == int(HDS_STATEMENT_COMMAND),
              "the client's statement kinds are the data server's");

int SQL1_StatementKind(const char* text) {
  if (text == nullptr) return SQL1_STATEMENT_UNKNOWN;
  return HDS_StatementKind(text);
}

int SQL1_IsCommandTable(const char* name) {
  return name != nullptr && HDS_IsCommandTable(name) ? 1 : 0;
}

int SQL1_StatementNamesTable(const char* text, const char* table) {
  if (text == nullptr || table == nullptr) return 0;
  return HDS_StatementNamesTable(text, table) ? 1 : 0;
}
