// catalog/attr_parser.cpp: reads attribute files, keyword line by keyword line, into the catalog.
// One parser belongs to one thread; the catalog serialises the hand-over of each finished file.
#include "catalog/attr_parser.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/kglqp.h"
#include "platform/ras1.h"

// Turns attribute files into catalog tables and columns in two stages. parseFile reads the lines,
// parse sends each to the handler of its keyword, and the handlers fill _item, the one item being
// built. An entry line or the end of the file makes doPending turn a complete item into a column,
// which stageColumn holds in _newTables or _newColumns. commitStaged hands these over after the
// last line; a malformed file goes to discardStaged instead and adds nothing to the catalog. Items
// must be separated by makeNewItem, which moves the offset on and resets what does not carry over.
RAS1_DEFINE_UNIT(kshatrp);

namespace {

constexpr unsigned kTableTraceBit = 0x08;

// Type numbers of attribute files and the SQL type codes they stand for; 0 keeps the type.
const int kTypeCodes[] = {
    /* 0 */ 0,
    /* 1 */ SQL1_TYPE_INTEGER,
    /* 2 */ SQL1_TYPE_CHAR,
    /* 3 */ SQL1_TYPE_CHAR,
    /* 4 */ SQL1_TYPE_INTEGER,
    /* 5 */ SQL1_TYPE_CHAR,
    /* 6 */ SQL1_TYPE_CHAR,
    /* 7 */ SQL1_TYPE_CHAR,
    /* 8 */ SQL1_TYPE_CHAR,
    /* 9 */ SQL1_TYPE_CHAR,
    /* 10 */ SQL1_TYPE_NCHAR,
    /* 11 */ SQL1_TYPE_BIGINT};
// Taken from the array, so a type added there also widens the range doType accepts.
constexpr int kTypeCount = sizeof kTypeCodes / sizeof kTypeCodes[0];

bool isApplication(const char* application, const char* name) {
  return WSQL_CaseCompare(application, name) == 0;
}

// Hidden attributes are shown for the hub's own applications.
bool showsHidden(const char* application) {
  return isApplication(application, "O4SRV") || isApplication(application, "KMQ");
}

// Reads digits up to the first other character: "12 x" gives 12. Text without digits gives 0.
long leadingNumber(const char* value) {
  return strtol(value, nullptr, 10);
}

}  // namespace

// clang-format off
const WSQL_AttrParser::ParseEntry WSQL_AttrParser::_parseTable[] = {
    /* keyword  handler */
    {"name", &WSQL_AttrParser::doAttribute},   {"colu", &WSQL_AttrParser::doColumn},
    {"tabl", &WSQL_AttrParser::doTable},       {"type", &WSQL_AttrParser::doType},
    {"appl", &WSQL_AttrParser::doApplication}, {"slng", &WSQL_AttrParser::doLength},
    {"entr", &WSQL_AttrParser::doEntry},       {"opgr", &WSQL_AttrParser::doOpGroup},
    {"vale", &WSQL_AttrParser::doVale},        {"vali", &WSQL_AttrParser::doVali},
    {"scal", &WSQL_AttrParser::doScale},       {nullptr, nullptr}};
// clang-format on

WSQL_AttrParser::WSQL_AttrParser() : _file(nullptr), _lineNumber(0), _malformedLine(0) {
  _sourceName[0] = '\0';
  _malformedReason[0] = '\0';
  // Leaves both enum pointers null, which makes the deletes of the first clearCurrentItem
  // harmless.
  memset(&_item, 0, sizeof _item);
}

WSQL_AttrParser::~WSQL_AttrParser() {
  if (_file != nullptr) (void)closeFile();
  clearCurrentItem();
  discardStaged();
}

// ---- locating and reading files ----------------------------------------------------------------

const char* WSQL_AttrParser::getDefaultEnv() {
  // CT_ATTRLIB goes before ATTRLIB, in the same order as in getDefaultDir, so name and directory
  // match. ATTRLIB is also the answer when neither is set, which is why parseDir looks the name up
  // again.
  return BSS1_GetEnv("CT_ATTRLIB", nullptr) != nullptr ? "CT_ATTRLIB" : "ATTRLIB";
}

const char* WSQL_AttrParser::getDefaultDir() {
  const char* directory = BSS1_GetEnv("CT_ATTRLIB", nullptr);
  if (directory == nullptr) directory = BSS1_GetEnv("ATTRLIB", nullptr);
  return directory != nullptr ? directory : ".";
}

// out must have room for WSQL_ATTR_PATH_SIZE bytes, the size given to snprintf.
char* WSQL_AttrParser::getFullName(char* out, const char* directory, const char* fileName) {
  if (directory == nullptr) directory = getDefaultDir();
  (void)snprintf(out, WSQL_ATTR_PATH_SIZE, "%s/%s", directory, fileName);
  return out;
}

STC1_ WSQL_AttrParser::parseDir(const char* directory) {
  const char* envName = nullptr;
  if (directory == nullptr) {
    envName = getDefaultEnv();
    if (BSS1_GetEnv(envName, nullptr) == nullptr) envName = nullptr;  // neither is set: "."
    directory = getDefaultDir();
  }
  RAS1_TRACE(RAS1_FLOW, "Read attr files in %s %s", envName != nullptr ? envName : "", directory);
  (void)WSQL_EnsureCatalog();
  KGLQP_Dir* handle = nullptr;
  // Opened by the variable's name when the directory came from the environment, by its path
  // otherwise.
  int st = kglqpopd(envName != nullptr ? envName : directory, 'R', &handle);
  if (st != 0) {
    RAS1_TRACE(RAS1_ERROR, "Unable to open directory %s, st=%d", directory, st);
    return static_cast<STC1_>(st);
  }
  STC1_ rc = KSH_OK;
  char entryName[KGLQP_NAME_SIZE];
  KGLQP_Entry* entry = nullptr;
  while (kglqprdd(handle, entryName, &entry) == 0) {
    trim(entryName, -1);
    // The letters may stand anywhere in the name: "kosatr" and "KOSATR.TXT" are read, while a
    // mixed "Atr" is passed over.
    if (strstr(entryName, "atr") == nullptr && strstr(entryName, "ATR") == nullptr) continue;
    char fullPath[KGLQP_NAME_SIZE], entryDirectory[KGLQP_NAME_SIZE], reserved[3];
    bool haveDirectory = kglqpqdr(entry, fullPath, entryDirectory, reserved) == 0 &&
                         trim(entryDirectory, -1)[0] != '\0';
    // The directory reported for the entry goes before the one the listing started from. A file
    // that fails does not stop the listing.
    rc = parseFile(haveDirectory ? entryDirectory : directory, entryName);
  }
  (void)kglqpcld(handle);  // read-only listing: nothing to lose
  return rc;
}

STC1_ WSQL_AttrParser::openFile(const char* path) {
  _file = fopen(path, "r");
  if (_file != nullptr) return KSH_OK;
  RAS1_TRACE(RAS1_ERROR, "Unable to open %s, errno=%d", path, errno);
  return KSH_FAULT;
}

STC1_ WSQL_AttrParser::getLine(char* buffer, int size) {
  if (_file == nullptr) return KSH_NO_ELEMENT;
  if (fgets(buffer, size, _file) == nullptr) return KSH_NOT_FOUND;
  ++_lineNumber;
  size_t length = strlen(buffer);
  // A carriage return before the newline stays here; trim removes it from the value.
  if (length > 0 && buffer[length - 1] == '\n') {
    buffer[length - 1] = '\0';
  } else if (static_cast<int>(length) == size - 1 && !feof(_file)) {
    // The rest of the line would be read as lines of its own and misread as keywords.
    markMalformed("line longer than 1023 characters");
  }
  // An overlong line also returns KSH_OK: parseFile still parses this first part, then its loop
  // sees _malformedLine and stops.
  return KSH_OK;
}

STC1_ WSQL_AttrParser::closeFile() {
  if (_file == nullptr) return KSH_NO_ELEMENT;
  (void)fclose(_file);  // opened for reading: nothing to flush
  // Null tells the destructor and a second closeFile that nothing is open.
  _file = nullptr;
  return KSH_OK;
}

STC1_ WSQL_AttrParser::parseFile(const char* directory, const char* fileName) {
  RAS1_TRACE(RAS1_DETAIL, "Reading %s", fileName);
  (void)WSQL_EnsureCatalog();
  char path[WSQL_ATTR_PATH_SIZE];
  getFullName(path, directory, fileName);
  RAS1_TRACE(RAS1_DETAIL, "Using %s as path to odi file", path);
  if (openFile(path) != 0) return KSH_FAULT;
  // A parser may read many files; an application, table or offset left from the previous one would
  // otherwise apply to this one.
  clearCurrentItem();
  _lineNumber = 0;
  _malformedLine = 0;
  _malformedReason[0] = '\0';
  STC1_ rc = KSH_OK;
  char line[WSQL_ATTR_LINE_SIZE];
  while (_malformedLine == 0 && getLine(line, sizeof line) == 0) {
    rc = parse(line);
    if (rc != 0) break;
  }
  if (_malformedLine == 0) (void)doPending();  // an item without a column simply ends unused
  (void)closeFile();
  clearCurrentItem();
  // Tested after doPending, since the last item of the file can be the malformed one.
  if (_malformedLine != 0) {
    RAS1_TRACE(RAS1_ERROR, "Malformed attribute file %s, line %d: %s; file skipped", path,
               _malformedLine, _malformedReason);
    discardStaged();
    return KSH_MESSAGE_ERROR;
  }
  STC1_ committed = commitStaged();
  // A failed commit outranks the result of the parse.
  return committed != 0 ? committed : rc;
}

void WSQL_AttrParser::markMalformed(const char* reason) {
  // Only the first fault is kept, with its line, for the message parseFile writes.
  if (_malformedLine != 0) return;
  // A nonzero line is itself the mark of a malformed file, so 0 must become 1.
  _malformedLine = _lineNumber > 0 ? _lineNumber : 1;
  (void)WSQL_CopyField(_malformedReason, sizeof _malformedReason, reason);
}

// ---- lines and keywords -----------------------------------------------------------------------

char* WSQL_AttrParser::trim(char* text, int length) {
  if (text == nullptr) return text;
  size_t end = length < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(length));
  size_t start = 0;
  while (start < end && text[start] == ' ') ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n'))
    --end;
  // The ranges overlap, hence memmove. For two blanks, "ab", a blank and a carriage return, start
  // is 2 and end is 4, which leaves "ab".
  memmove(text, text + start, end - start);
  text[end - start] = '\0';
  return text;
}

// Null is accepted. The cast matters for bytes above 127, which toupper must not be given as
// negative numbers.
void WSQL_AttrParser::toUpper(char* text) {
  for (; text != nullptr && *text != '\0'; ++text)
    *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

STC1_ WSQL_AttrParser::parse(char* line) {
  char* blank = strchr(line, ' ');
  // A line without a blank has no value and is ignored; the length test makes the four keyword
  // characters certain to exist.
  if (blank == nullptr || strlen(line) < 4) return KSH_OK;
  // Points into line, which the handlers then trim and cut in place.
  char* value = blank;
  while (*value == ' ') ++value;
  for (int i = 1; i < 4; ++i)
    line[i] = static_cast<char>(tolower(static_cast<unsigned char>(line[i])));
  for (const ParseEntry* entry = _parseTable; entry->keyword != nullptr; ++entry) {
    // Four characters decide, so "tabl" and "table" reach the same handler.
    if (strncmp(line, entry->keyword, 4) == 0) return (this->*entry->handler)(value);
  }
  return handleUnknownElement(line, value);
}

STC1_ WSQL_AttrParser::handleUnknownElement(char*, char*) {
  // Lines with other keywords are ignored and do not make the file malformed.
  return KSH_OK;
}

STC1_ WSQL_AttrParser::doApplication(char* value) {
  toUpper(trim(value, -1));
  (void)WSQL_CopyField(_item.application, sizeof _item.application, value);
  return KSH_OK;
}

STC1_ WSQL_AttrParser::doTable(char* value) {
  toUpper(trim(value, -1));
  // Keeps the first word only: "PROC extra" becomes "PROC".
  value[strcspn(value, " ")] = '\0';
  (void)WSQL_CopyField(_item.table, sizeof _item.table, value);
  return KSH_OK;
}

STC1_ WSQL_AttrParser::doColumn(char* value) {
  toUpper(trim(value, -1));
  (void)WSQL_CopyField(_item.column, sizeof _item.column, value);
  return KSH_OK;
}

STC1_ WSQL_AttrParser::doAttribute(char* value) {
  trim(value, -1);
  char* attribute = value;
  // "Disk.Free" sets object Disk and attribute Free. Without a point the object of an earlier item
  // stays in force, since makeNewItem does not clear it.
  if (char* point = strchr(value, '.')) {
    *point = '\0';
    (void)WSQL_CopyField(_item.object, sizeof _item.object, value);
    attribute = point + 1;
  }
  if (strchr(attribute, '.') != nullptr) {
    // skip adds up the reasons to leave an item out; doPending judges the sum, and reading goes
    // on.
    ++_item.skip;
    RAS1_TRACE(RAS1_FLOW, "Invalid attribute - %s", attribute);
  }
  (void)WSQL_ConvertAttr(attribute);
  (void)WSQL_CopyField(_item.attribute, sizeof _item.attribute, attribute);
  return KSH_OK;
}

STC1_ WSQL_AttrParser::doType(char* value) {
  trim(value, -1);
  long number = leadingNumber(value);
  if (number < 0 || number >= kTypeCount) {
    // Written whatever the level: a type the catalog does not know hides a column's meaning.
    RAS1_Printf(&RAS1__unit, __LINE__, "Unknown column type %s.%s type=%s", _item.application,
                _item.table, value);
    return KSH_OK;
  }
  // 11 gives SQL1_TYPE_BIGINT. Text without digits reads as 0 and so changes nothing.
  if (kTypeCodes[number] != 0) _item.type = kTypeCodes[number];
  return KSH_OK;
}

STC1_ WSQL_AttrParser::doLength(char* value) {
  // Not passed on to the column: makeNewItem adds it to the offset of the next item.
  _item.length = static_cast<int>(leadingNumber(trim(value, -1)));
  return KSH_OK;
}

STC1_ WSQL_AttrParser::doScale(char* value) {
  _item.scale = static_cast<int>(leadingNumber(trim(value, -1)));
  return KSH_OK;
}

// Ends the previous item before it opens the next. doPending has to run before skip is touched, or
// a HIDDEN here would count against the item before it.
STC1_ WSQL_AttrParser::doEntry(char* value) {
  trim(value, -1);
  (void)doPending();  // an item without column or attribute carries into this entry
  if (WSQL_CaseCompare(value, "ATTR") == 0) return KSH_OK;
  // HIDDEN adds 1, which doPending can forgive; another word adds 2, which it cannot.
  _item.skip += WSQL_CaseCompare(value, "HIDDEN") == 0 ? 1 : 2;
  return KSH_OK;
}

STC1_ WSQL_AttrParser::doOpGroup(char* value) {
  trim(value, -1);
  // The application must be known by now, so its line has to come before this one.
  if (leadingNumber(value) == 0 && !isApplication(_item.application, "O4SRV") &&
      !isApplication(_item.application, "KOS") && !isApplication(_item.application, "KMQ"))
    ++_item.skip;
  return KSH_OK;
}

// The two lines of a pair may come in either order: the first opens pendingEnum, the second
// completes it and moves it to the item's list.
STC1_ WSQL_AttrParser::doVale(char* value) {
  trim(value, -1);
  if (_item.pendingEnum == nullptr) {
    _item.pendingEnum = new WSQL_Enum(value, nullptr);
    return KSH_OK;
  }
  WSQL_Enum* pair = _item.pendingEnum;
  // From here the pair belongs to this call alone, which either appends it or deletes it.
  _item.pendingEnum = nullptr;
  if (pair->addVale(value) == KSH_NOT_FOUND) {
    delete pair;  // two display texts in a row: the pair has no value
    return KSH_OK;
  }
  // Made for the first complete pair, so an item without pairs keeps a null list.
  if (_item.enums == nullptr) _item.enums = new LinkedList(destroy_WSQL_Enum);
  if (_item.enums->AppendEntry(pair) != 0) delete pair;
  return KSH_OK;
}

// Mirror of doVale: opens a pair when none is pending, otherwise completes the one a vale line
// opened.
STC1_ WSQL_AttrParser::doVali(char* value) {
  trim(value, -1);
  if (_item.pendingEnum == nullptr) {
    _item.pendingEnum = new WSQL_Enum(nullptr, value);
    return KSH_OK;
  }
  WSQL_Enum* pair = _item.pendingEnum;
  _item.pendingEnum = nullptr;
  if (pair->addVali(value) == KSH_NOT_FOUND) {
    delete pair;  // two stored values in a row: the pair has no display text
    return KSH_OK;
  }
  if (_item.enums == nullptr) _item.enums = new LinkedList(destroy_WSQL_Enum);
  if (_item.enums->AppendEntry(pair) != 0) delete pair;
  return KSH_OK;
}

// ---- completing items -------------------------------------------------------------------------

void WSQL_AttrParser::clearCurrentItem() {
  // The deletes must precede the memset, which wipes the pointers. Unlike makeNewItem,
  // application, table, object and offset go too.
  delete _item.enums;
  delete _item.pendingEnum;
  memset(&_item, 0, sizeof _item);
}

void WSQL_AttrParser::makeNewItem() {
  // Application, table and object are left alone, so a file need not repeat them for each
  // attribute.
  _item.column[0] = '\0';
  _item.attribute[0] = '\0';
  // Lengths 4, 8 and 4 put three items at offsets 0, 4 and 12.
  _item.offset += _item.length;
  _item.length = 4;
  _item.type = 0;
  _item.skip = 0;
  _item.scale = 0;
  delete _item.enums;  // null when the column took it
  _item.enums = nullptr;
  delete _item.pendingEnum;
  _item.pendingEnum = nullptr;
}

STC1_ WSQL_AttrParser::doPending() {
  // Returns before makeNewItem, so what an incomplete item has gathered is kept and can still be
  // completed.
  if (_item.column[0] == '\0' || _item.attribute[0] == '\0') return KSH_NOT_FOUND;
  STC1_ rc = KSH_OK;
  // 0 is kept for each application and 1 only where showsHidden agrees; from 2 on the item is
  // dropped.
  bool kept = _item.skip == 0 || (showsHidden(_item.application) && _item.skip == 1);
  if (kept) {
    char qualified[32];
    // snprintf returns the full length even when it cuts the text, so the test below catches a
    // name of any length.
    int length = snprintf(qualified, sizeof qualified, "%s.%s", _item.application, _item.table);
    if (_item.application[0] == '\0' || _item.table[0] == '\0') {
      markMalformed("attribute without application or table");
      rc = KSH_MESSAGE_ERROR;
    } else if (length >= static_cast<int>(sizeof(WSQL_Table::name))) {
      markMalformed("table name longer than 19 characters");
      rc = KSH_MESSAGE_ERROR;
    } else {
      WSQL_Column* column = new WSQL_Column(_item.column, _item.attribute, false);
      column->type = _item.type;
      column->scale = _item.scale;
      column->enums = _item.enums;
      _item.enums = nullptr;
      rc = stageColumn(qualified, column);
    }
  }
  // Runs for dropped and refused items too, so their length still counts in the offsets that
  // follow.
  makeNewItem();
  return rc;
}

// The table this file's columns go to: one made by this file, one already in the catalog, or a
// new one (kept back until the file is complete).
WSQL_Table* WSQL_AttrParser::stagedTable(const char* qualifiedName) {
  for (WSQL_Table* table : _newTables)
    if (strcmp(table->name, qualifiedName) == 0) return table;
  return nullptr;
}

// Takes over the column: it ends up in a table, in _newColumns, or deleted.
STC1_ WSQL_AttrParser::stageColumn(const char* qualifiedName, WSQL_Column* column) {
  if (WSQL_Table* table = stagedTable(qualifiedName)) {
    if (table->AppendColumn(column) == 0) return KSH_OK;
    delete column;
    markMalformed("too many columns in one table");
    return KSH_NO_ROOM;
  }
  WSQL_Catalog* catalog = WSQL_EnsureCatalog();
  if (WSQL_Table* existing = catalog->GetTable(qualifiedName)) {
    // Held beside its target and not appended yet, so a malformed line further down can still undo
    // it.
    _newColumns.emplace_back(existing, column);
    return KSH_OK;
  }
  // The object name is that of the item which first names the table in this file.
  WSQL_Table* table = new WSQL_Table(qualifiedName, _item.object, _sourceName);
  RAS1_TRACE(kTableTraceBit, "Add table: %s[%s]", table->name, table->objectName);
  _newTables.push_back(table);
  (void)table->AppendColumn(column);  // a new list always has room
  return KSH_OK;
}

STC1_ WSQL_AttrParser::commitStaged() {
  WSQL_Catalog* catalog = WSQL_EnsureCatalog();
  STC1_ rc = KSH_OK;
  for (WSQL_Table* table : _newTables) {
    // On success the table stays with the catalog and is not deleted here.
    if (catalog->AddTable(table) == 0) continue;
    // Another parser added the same table meanwhile: its columns join that table.
    WSQL_Table* existing = catalog->GetTable(table->name);
    table->columns->destructor = nullptr;  // the columns move, they are not destroyed
    while (WSQL_Column* column = existing != nullptr
                                     ? static_cast<WSQL_Column*>(table->columns->RemoveFirst())
                                     : nullptr) {
      if (existing->AppendColumn(column) != 0) delete column;
    }
    // With no table to join, the loop above moved nothing; the destructor is put back so that the
    // columns go with their table.
    if (existing == nullptr) {
      rc = KSH_NO_ROOM;
      table->columns->destructor = [](void* entry) { delete static_cast<WSQL_Column*>(entry); };
    }
    delete table;
  }
  // The catalog owns these tables by now or they are deleted; clearing the list keeps
  // discardStaged from freeing them again.
  _newTables.clear();
  for (auto& added : _newColumns) {
    // A refused column is deleted and the rest still go in; KSH_NO_ROOM then says that some are
    // absent.
    if (added.first->AppendColumn(added.second) == 0) continue;
    delete added.second;
    rc = KSH_NO_ROOM;
  }
  _newColumns.clear();
  return rc;
}

void WSQL_AttrParser::discardStaged() {
  for (WSQL_Table* table : _newTables) delete table;
  _newTables.clear();
  // Only the column is deleted: the table it was meant for belongs to the catalog.
  for (auto& added : _newColumns) delete added.second;
  _newColumns.clear();
}
