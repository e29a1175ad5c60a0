// platform/warehouse/export_history.cpp: KHD_ExportHistory, the warehouse client. It reads a
// snapshot's metafile and data file and inserts each record as a row through the SQL client, as
// the service's own trusted identity. Calls share nothing; the caller serialises the files.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/bss1.h"
#include "platform/khd.h"
#include "platform/ras1.h"
#include "platform/sql1.h"

// Loads a snapshot's description and its fixed-length records into memory, then inserts them into
// the warehouse one table at a time. The description is parsed first, since it yields both the
// columns and the record size used to step through the data. The connection is opened only after
// both files have been read, and every table's insert shares it. A status of 0 lets the work go
// on; the first other value stops the remaining records and tables and is returned to the caller.
RAS1_DEFINE_UNIT(khdwhse);

namespace {

// One column of the warehouse and the bytes that feed it: offset counts from the start of each
// record, not of the file.
struct Field {
  std::string table;
  std::string column;
  size_t offset;
  size_t length;
};

bool readWhole(const std::string& name, std::string* text) {
  FILE* file = fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, n);
  // fread returns 0 both at the end and on an error, so ferror tells them apart, and it must be
  // asked before the file is closed. After a failure the text may hold part of the file.
  bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

// Table and column names are placed directly in the INSERT text, where a parameter marker cannot
// stand for them, so only 1 to 30 letters, digits or underscores pass.
bool identifier(const std::string& text) {
  if (text.empty() || text.size() > 30) return false;
  for (char c : text)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// One description "[TABLE.]COLUMN(char,offset,length)"; table is the one before when absent.
bool parseField(const std::string& fieldText, const std::string& previousTable, Field* field) {
  size_t open = fieldText.find('('), close = fieldText.rfind(')');
  // The closing parenthesis must be the last character. With an opening one present, this also
  // ensures that open lies before close, as the substr calls below need.
  if (open == std::string::npos || close != fieldText.size() - 1) return false;
  std::string name = fieldText.substr(0, open);
  size_t dot = name.find('.');
  field->table = dot == std::string::npos ? previousTable : name.substr(0, dot);
  field->column = dot == std::string::npos ? name : name.substr(dot + 1);
  unsigned long offset = 0, length = 0;
  char kind[8] = {0};
  std::string inner = fieldText.substr(open + 1, close - open - 1);
  // The width 7 leaves room for the terminator in kind. All three parts must convert.
  if (sscanf(inner.c_str(), "%7[a-z],%lu,%lu", kind, &offset, &length) != 3) return false;
  // The upper limit keeps a field's length within the int16_t that bindText stores in sqllen; the
  // lower one keeps the record size above zero.
  if (strcmp(kind, "char") != 0 || length == 0 || length > 32767) return false;
  field->offset = offset;
  field->length = length;
  // A first description without a table fails here, because previousTable is still empty.
  return identifier(field->table) && identifier(field->column);
}

// Splits the text at tabs and fails as a whole on one bad description. The record size is the
// furthest end of any field: "T.A(char,0,8)", a tab and "B(char,8,4)" put both columns in T and
// give 12.
bool parseMetafile(const std::string& text, std::vector<Field>* fields, size_t* recordSize) {
  std::string table;
  size_t start = 0;
  *recordSize = 0;
  // The test admits start == size, so empty text or a trailing tab produces an empty description,
  // which parseField rejects.
  while (start <= text.size()) {
    size_t tab = text.find('\t', start);
    std::string fieldText =
        text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    // A line end left after the last description would fail the test for a closing parenthesis.
    while (!fieldText.empty() && (fieldText.back() == '\n' || fieldText.back() == '\r'))
      fieldText.pop_back();
    Field field;
    if (!parseField(fieldText, table, &field)) return false;
    table = field.table;
    if (field.offset + field.length > *recordSize) *recordSize = field.offset + field.length;
    fields->push_back(field);
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return !fields->empty();
}

// The text of a field without trailing blanks and without anything from its first zero byte.
size_t valueLength(const char* value, size_t length) {
  // Record fields need not be terminated, so the search is bounded by length. "AB" followed by two
  // blanks gives 2, and an all-blank field gives 0.
  size_t n = strnlen(value, length);
  while (n > 0 && value[n - 1] == ' ') --n;
  return n;
}

// Copies one value into the buffer that the described marker already points to; nothing is
// allocated here. KHD_OK has to be 0, since insertRecords goes on only while its status is 0.
int bindText(sqlvar* marker, const char* value, size_t length) {
  if (marker->sqltype != SQL1_TYPE_VARCHAR && marker->sqltype != SQL1_TYPE_CHAR &&
      marker->sqltype != SQL1_TYPE_NVARCHAR && marker->sqltype != SQL1_TYPE_NCHAR)
    return KHD_FILE_ERROR;  // the warehouse table does not take text in this column
  size_t n = valueLength(value, length);
  size_t room = static_cast<size_t>(marker->sqlmaxlen);
  if (n > room) n = room;  // the column is narrower than the snapshot field
  // Fixed-length columns are filled with blanks before the copy and sent at full width: "AB" in a
  // width of 8 is sent with length 8, while a varying column gets length 2.
  if (marker->sqltype == SQL1_TYPE_CHAR || marker->sqltype == SQL1_TYPE_NCHAR)
    memset(marker->sqldata, ' ', room);
  memcpy(marker->sqldata, value, n);
  marker->sqllen = static_cast<int16_t>(
      marker->sqltype == SQL1_TYPE_CHAR || marker->sqltype == SQL1_TYPE_NCHAR ? room : n);
  marker->sqlind = 0;
  return KHD_OK;
}

// Prefers the server found through the hub, and falls back to the local path when no hub is set,
// the lookup fails or it returns no address.
std::string warehousePath(const char* serverName) {
  const char* hub = BSS1_GetEnv("KSH_WAREHOUSE_HUB", nullptr);
  std::string local = std::string("CT/DS:{SERVER=") + (serverName ? serverName : "") + " USER=KSH}";
  if (hub == nullptr || *hub == '\0') return local;
  const char* server = nullptr;
  const char* address = nullptr;
  int entries = 0;
  SQL1_LookupAnswer* answer = nullptr;
  std::string path = local;
  if (SQL1_LbLookup(0x40000000, hub, nullptr, nullptr, nullptr, nullptr, &server, &address,
                    &entries, &answer) == 0 &&
      entries > 0 && address != nullptr && *address != '\0')
    path = std::string("NCS:{SOCKET=") + address + "} CT/DS:{SERVER=" + server + " USER=KSH}";
  // The path already holds its own copy of the server and address text, so nothing from the lookup
  // is used after this release.
  SQL1_DestroyLbLookup(answer);
  return path;
}

// Inserts every record into the rows of one table: the fields of that table, in metafile order.
int insertRecords(SQL1_Handle path, const std::string& table, const std::vector<Field>& fields,
                  const std::string& data, size_t recordSize, const char* origin) {
  const char* appl = BSS1_GetEnv("KSH_WAREHOUSE_APPL", "KSH");
  // For table T with columns A and B and the default KSH, the text becomes "INSERT INTO KSH.T (A,
  // B, ORIGINNODE) VALUES (?, ?, ?)".
  std::string sql = "INSERT INTO " + std::string(appl) + "." + table + " (";
  // Points into fields, which must not change during the inserts. Its order is that of the
  // columns, the markers and the entries of sqlvar.
  std::vector<const Field*> mine;
  for (const Field& f : fields)
    if (f.table == table) {
      sql += (mine.empty() ? "" : ", ") + f.column;
      mine.push_back(&f);
    }
  // The leading comma relies on at least one column before it, which holds because the caller
  // takes its table names from the fields.
  sql += ", ORIGINNODE) VALUES (";
  for (size_t i = 0; i < mine.size(); ++i) sql += i ? ", ?" : "?";
  sql += ", ?)";
  // The handles start out empty so that the cleanup below can tell which ones were obtained.
  SQL1_Handle statement = {0, nullptr}, request = {0, nullptr}, cursor = {0, nullptr};
  sqlda* input = nullptr;
  int rc = SQL1_Prepare(path, sql.c_str(), &statement);
  if (rc == 0) rc = SQL1_CreateRequest(path, statement, 0, nullptr, 0, &request, &cursor);
  if (rc == 0) rc = SQL1_DescribeInput(request, &input);
  // The loop fills one entry per column plus the origin, so the described count must match before
  // sqlvar is indexed.
  if (rc == 0 && input->sqln != static_cast<int16_t>(mine.size() + 1)) rc = KHD_FILE_ERROR;
  // Only whole records are inserted: with a size of 12, a file of 30 bytes gives two rows and its
  // last 6 bytes are left out.
  for (size_t at = 0; rc == 0 && at + recordSize <= data.size(); at += recordSize) {
    for (size_t i = 0; rc == 0 && i < mine.size(); ++i)
      rc = bindText(&input->sqlvar[i], data.data() + at + mine[i]->offset, mine[i]->length);
    if (rc == 0) rc = bindText(&input->sqlvar[mine.size()], origin, strlen(origin));
    // The statement is prepared once; each open runs it with the values just bound, and the
    // request is closed before the next record.
    if (rc == 0) rc = SQL1_Open(request, input);
    if (rc == 0) (void)SQL1_Close(request);  // an insert has no rows to end
  }
  if (rc != 0)
    RAS1_TRACE(RAS1_ERROR, "Warehouse insert into %s.%s failed, status %d: %s", appl, table.c_str(),
               rc, SQL1_LastError());
  if (SQL1_HandleValid(request)) (void)SQL1_Free(&request);
  if (SQL1_HandleValid(statement)) (void)SQL1_Free(&statement);
  return rc;
}

}  // namespace

int KHD_ExportHistory(unsigned flags, const char* snapshotName, const void* reserved1,
                      const void* reserved2, const void* reserved3, const void* reserved4,
                      const void* reserved5, const void* reserved6, const char* serverName,
                      const void* reserved7, const void* reserved8, const void* reserved9,
                      const char* nameList, const void* reserved10, const void* reserved11) {
  // The reserved arguments must all be null. Null is accepted for serverName, which then counts as
  // empty, and for nameList, which is only traced.
  if (flags != KHD_EXPORT_SNAPSHOT || snapshotName == nullptr || *snapshotName == '\0' ||
      reserved1 || reserved2 || reserved3 || reserved4 || reserved5 || reserved6 || reserved7 ||
      reserved8 || reserved9 || reserved10 || reserved11)
    return KHD_BAD_ARGUMENT;
  std::string metafile, data;
  std::vector<Field> fields;
  size_t recordSize = 0;
  if (!readWhole(std::string(snapshotName) + ".hdr", &metafile) ||
      !parseMetafile(metafile, &fields, &recordSize)) {
    RAS1_TRACE(RAS1_ERROR, "Snapshot metafile %s.hdr missing or malformed", snapshotName);
    return KHD_FILE_ERROR;
  }
  if (!readWhole(snapshotName, &data)) {
    RAS1_TRACE(RAS1_ERROR, "Snapshot file %s unreadable", snapshotName);
    return KHD_FILE_ERROR;
  }
  SQL1_Handle path = {0, nullptr};
  std::string pathText = warehousePath(serverName);
  int rc = sql1cpth(pathText.c_str(), sql1cpli(), &path);
  if (rc != 0) {
    RAS1_TRACE(RAS1_ERROR, "Warehouse of server %s unreachable (%s), status %d",
               serverName ? serverName : "", pathText.c_str(), rc);
    return KHD_NO_CONNECTION;
  }
  // Distinct tables in order of first appearance. Each gets its own pass over the data, so 100
  // records feeding two tables make 200 rows.
  std::vector<std::string> tables;
  for (const Field& f : fields)
    if (std::find(tables.begin(), tables.end(), f.table) == tables.end()) tables.push_back(f.table);
  for (size_t i = 0; rc == 0 && i < tables.size(); ++i)
    rc = insertRecords(path, tables[i], fields, data, recordSize, serverName ? serverName : "");
  (void)SQL1_Free(&path);
  // The count is the number of whole records in the file, not of rows inserted, so it is the same
  // when the status reports a failure.
  RAS1_TRACE(RAS1_FLOW, "Snapshot %s of server %s (first name \"%s\"): %zu records, status %d",
             snapshotName, serverName ? serverName : "", nameList ? nameList : "",
             recordSize ? data.size() / recordSize : 0, rc);
  return rc;
}
