// tests/command/fake_host.cpp: the fake host's services and the helper that runs the command.
#include "fake_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "command/host_services.h"
#include "xml/ksh_xml.h"

// Answers the command's service calls from one global in-memory hub and keeps a record of what was
// asked. RunCommand passes the address of fake as the command's context; issueSoapRequest insists
// on that pointer, notes the statement and lets answer() build a reply document by searching the
// SQL text for known fragments. parseSoapResponseIntoArray turns such a reply back into a flat
// array of cells. Switches in fake make single services fail. The object is shared and its
// scripted answers are used up, so ResetFakeHost has to run before each scenario that expects a
// fresh hub.
FakeHost fake;

namespace {

// As the server writes values: markup characters put the value into a CDATA section.
std::string escape(const std::string& text) {
  if (text.find_first_of("&<>'\"") == std::string::npos) return text;
  std::string out = "<![CDATA[";
  size_t start = 0, split;
  // A "]]>" inside the value would close the section early, so the text is cut between "]]" and
  // ">". For "echo ]]> done" the first section ends with "echo ]]" and the second begins with ">
  // done".
  while ((split = text.find("]]>", start)) != std::string::npos) {
    out += text.substr(start, split + 2 - start) + "]]><![CDATA[";
    start = split + 2;
  }
  return out + text.substr(start) + "]]>";
}

// Every string literal of sql that follows marker, unquoted.
std::vector<std::string> literalsAfter(const std::string& sql, const std::string& marker) {
  std::vector<std::string> found;
  size_t at = 0;
  while ((at = sql.find(marker, at)) != std::string::npos) {
    size_t i = at + marker.size();
    // Moving past the marker before looking at what follows guarantees progress: the next search
    // starts here whether or not a literal was found.
    at = i;
    // A marker followed by anything but a single quote, such as a double-quoted value, yields no
    // entry.
    if (i >= sql.size() || sql[i] != '\'') continue;
    std::string value;
    for (++i; i < sql.size(); ++i) {
      if (sql[i] == '\'') {
        // A doubled quote stands for one quote, so 'O''Brien' is read as O'Brien; a single one
        // ends the literal. A literal still open at the end of sql is returned as far as it goes.
        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
          value.push_back('\'');
          ++i;
          continue;
        }
        break;
      }
      value.push_back(sql[i]);
    }
    found.push_back(value);
  }
  return found;
}

bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Writes all 18 columns, with empty text for those a FakePolicy has no value for, because
// parseSoapResponseIntoArray refuses a row whose number of children differs from the expected
// column count.
std::string policyRow(const FakePolicy& p) {
  static const char* kColumns[] = {"PCYNAME",    "PCYOPT",    "TEXT",     "AFFINITIES", "HUB",
                                   "HNOCOL",     "LOCFLAG",   "LSTCCSID", "OBJECTLOCK", "QIBSCOPE",
                                   "SOURCE",     "AUTOSTART", "COMPOPT",  "LMTRESTART", "LSTDATE",
                                   "LSTRELEASE", "LSTUSRPRF", "RESERVED"};
  std::string row = "<ROW>\n";
  for (const char* c : kColumns) {
    std::string value = !strcmp(c, "PCYNAME")      ? p.name
                        : !strcmp(c, "TEXT")       ? p.text
                        : !strcmp(c, "AFFINITIES") ? p.affinity
                        : !strcmp(c, "AUTOSTART")  ? "*YES"
                                                   : "";
    row += std::string("<") + c + ">" + escape(value) + "</" + c + ">\n";
  }
  return row + "</ROW>\n";
}

std::string activityRows(const FakePolicy& p) {
  static const char* kColumns[] = {"PCYNAME",    "ACTINFO",   "ACTINFO2", "ACTNAME",
                                   "ATTRIBUTES", "AUTOSOPT",  "CCTKEY",   "CMD",
                                   "LOCFLAG",    "PREDSPECS", "SOURCE",   "TYPESTR",
                                   "LSTDATE",    "NOCOL",     "NOCOL1",   "RESERVED"};
  std::string rows;
  for (const std::string& cmd : p.commands) {
    rows += "<ROW>\n";
    for (const char* c : kColumns) {
      // Only the loop's own pointer changes, not the table. The row keeps its 16 columns, but the
      // one called CMD is missing and NOTCMD holds "x" instead.
      if (!strcmp(c, "CMD") && cmd == "-") c = "NOTCMD";
      std::string value = !strcmp(c, "PCYNAME") ? p.name : !strcmp(c, "CMD") ? cmd : "x";
      rows += std::string("<") + c + ">" + escape(value) + "</" + c + ">\n";
    }
    rows += "</ROW>\n";
  }
  return rows;
}

// Literals are compared for equality whatever logic joins them in the statement: one match on
// name, LIKE pattern or affinity is enough. A percent sign is no wildcard here, and LIKE patterns
// are held against the first 32 characters of the affinity.
bool selected(const FakePolicy& p, const std::string& sql) {
  std::vector<std::string> names = literalsAfter(sql, "PCYNAME = ");
  std::vector<std::string> likes = literalsAfter(sql, "AFFINITIES LIKE ");
  std::vector<std::string> equals = literalsAfter(sql, "AFFINITIES = ");
  std::vector<std::string> parma = literalsAfter(sql, "PARMA('AFFSYS', ");
  for (const std::string& joined : parma) {
    size_t start = 0;
    // The test is <= so that an empty list, or the end after a trailing comma, still gives one
    // empty piece; that piece selects a policy without affinity. The last step sets start to size
    // + 1 and ends the loop.
    while (start <= joined.size()) {
      size_t end = joined.find(',', start);
      if (end == std::string::npos) end = joined.size();
      likes.push_back(joined.substr(start, end - start));
      start = end + 1;
    }
  }
  return has(names, p.name) || has(likes, p.affinity.substr(0, 32)) || has(equals, p.affinity);
}

// The kind of statement is recognised by its text: an affinity list must begin with its fragment,
// activities and distributions are found by table name, and whatever is left counts as a policy
// query.
std::string answer(const std::string& sql) {
  std::string data = "<DATA>\n";
  if (sql.find("SELECT AFFINITIES FROM") == 0) {
    std::vector<std::string> affinities;
    for (const FakePolicy& p : fake.policies) affinities.push_back(p.affinity);
    // Sorted but not made unique: two policies of one affinity give two rows.
    std::sort(affinities.begin(), affinities.end());
    for (const std::string& a : affinities)
      data += "<ROW>\n<AFFINITIES>" + escape(a) + "</AFFINITIES>\n</ROW>\n";
  } else if (sql.find("FROM O4SRV.TACTYPCY") != std::string::npos) {
    std::vector<std::string> names = literalsAfter(sql, "PCYNAME = ");
    for (const FakePolicy& p : fake.policies)
      if (has(names, p.name)) data += activityRows(p);
  } else if (sql.find("FROM O4SRV.TOBJACCL") != std::string::npos) {
    std::vector<std::string> names = literalsAfter(sql, "OBJNAME = ");
    for (const FakePolicy& p : fake.policies)
      if (has(names, p.name))
        for (const std::string& n : p.nodes)
          data += "<ROW>\n<NODEL>" + escape(n) + "</NODEL>\n</ROW>\n";
  } else {
    std::vector<const FakePolicy*> rows;
    for (const FakePolicy& p : fake.policies)
      if (selected(p, sql)) rows.push_back(&p);
    // True when the statement orders by affinity; otherwise the rows are ordered by policy name.
    // The sort is stable, so policies of equal affinity stay in the order of fake.policies.
    bool byName = sql.find("ORDER BY AFFINITIES") != std::string::npos;
    std::stable_sort(rows.begin(), rows.end(), [&](const FakePolicy* a, const FakePolicy* b) {
      return byName ? a->affinity < b->affinity : a->name < b->name;
    });
    for (const FakePolicy* p : rows) data += policyRow(*p);
  }
  return data + "</DATA>";
}

void append(LinkedList* list, const std::string& text) {
  KUI_AppendListText(list, text.c_str());
}

}  // namespace

void ResetFakeHost(const std::string& basePath) {
  // Assigning a new object also clears the recorded statements and questions, the scripted answers
  // and every failure switch.
  fake = FakeHost();
  fake.basePath = basePath;
  fake.productOfAffinity = {{"%IBM.KUX", "UX"}, {"%IBM.KNT", "NT"}, {"%IBM.KLZ", "LZ"}};
  // The entries cover awkward values: an apostrophe in a name, markup in a text, a CDATA
  // terminator in a command, an affinity of 32 '#' characters, an empty affinity and policies
  // without nodes.
  fake.policies = {
      {"UX_Disk", "%IBM.KUX", "Clean /tmp", {"*START", "rm a && echo ]]> done"}, {"n1", "n2"}},
      {"UX_O'Brien", "%IBM.KUX", "O'Brien's daemon", {"*START"}, {}},
      {"NT_CPU_&_Memory", "%IBM.KNT", "CPU & <memory>", {"*START"}, {"nt1"}},
      {"All_Systems", std::string(32, '#'), "all", {"*START"}, {}},
      {"Unassigned", "", "none", {"*START"}, {}},
  };
}

int RunCommand(const std::vector<std::string>& arguments, std::string* message) {
  std::vector<std::string> words = {"bulkexportpcy"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into words, so words must be complete before this loop and must outlive the
  // call.
  for (std::string& w : words) argv.push_back(&w[0]);
  // Filled with 'x' instead of zeros, so the text ends where the command itself wrote a
  // terminator.
  std::vector<char> buffer(KUI_MESSAGE_SIZE, 'x');
  char* text = buffer.data();
  int slot = 0, status = 0;
  // The buffer is read only when the command has set this to 'Y'; otherwise the caller gets "(not
  // ready)".
  char ready = 'N';
  int rc = bulkexportpcy(static_cast<int>(argv.size()), argv.data(), &text, &slot, 0, &status,
                         &ready, nullptr, &fake);
  *message = ready == 'Y' ? text : "(not ready)";
  return rc;
}

extern "C" {

char getUserAuthorization() {
  return fake.loggedOn ? 1 : 0;
}

int getbasepath(const char*, char** basePath, int, int) {
  // Hands out a pointer into fake.basePath, not a copy; it holds until that string is changed or
  // the host is reset.
  if (fake.basePathResult == 0) *basePath = &fake.basePath[0];
  return fake.basePathResult;
}

int getObjectList(const char*, LinkedList* names, LinkedList*, const char*, const char*) {
  // The names are appended before the result is returned, so a failing listFileResult can still
  // come with names.
  for (const std::string& n : fake.listFileNames) append(names, n);
  return fake.listFileResult;
}

int supportsDynamicAffinitySQL(void*, char**, void*) {
  return fake.dynamicAffinity;
}

int issueSoapRequest(void* context, const char* sql, void*, char** response, void*) {
  *response = nullptr;
  // Proves that the command passes its context through unchanged.
  if (context != &fake) return 4;
  // Recorded before the failure switch is looked at, so a query that is made to fail still shows
  // up in statements.
  fake.statements.push_back(sql);
  if (fake.failQueries) return 4;
  *response = strdup(answer(sql).c_str());
  return 0;
}

// Flattens the rows into one array, row after row: with 18 columns, column 2 of row 1 is at index
// 20. The outputs are set at the end, so a failure leaves zero rows and a null array.
int parseSoapResponseIntoArray(const char* response, int* rowCount, int columnCount,
                               char*** values) {
  KSH_XML document;
  *rowCount = 0;
  *values = nullptr;
  if (document.parseMessage(response, static_cast<unsigned>(strlen(response))) != 0) return 1;
  unsigned count = 0;
  if (document.getArray("DATA", &count) != 0) return 1;
  std::vector<std::string> texts;
  int rows = 0;
  for (KSH_DOMNode* row = document.getFirstChild(); row != nullptr; row = document.getNextChild()) {
    int columns = 0;
    LinkedListIter children(&row->children);
    while (auto* child = static_cast<KSH_DOMNode*>(children.Next())) {
      // An element without a value still counts as a column and becomes an empty string.
      texts.push_back(child->value != nullptr ? child->value : "");
      ++columns;
    }
    if (columns != columnCount) return 1;
    ++rows;
  }
  // The extra zeroed slot ends the array with a null pointer and keeps the allocation non-empty
  // when there are no rows.
  char** array = static_cast<char**>(calloc(texts.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < texts.size(); ++i) array[i] = strdup(texts[i].c_str());
  *rowCount = rows;
  *values = array;
  return 0;
}

char* getTwoDigitType(const char* affinity, void*) {
  auto found = fake.productOfAffinity.find(affinity);
  return found != fake.productOfAffinity.end() ? strdup(found->second.c_str()) : nullptr;
}

int getPcodefrmAff(void*, const char* affinity, void*, LinkedList* codes) {
  auto found = fake.productOfAffinity.find(affinity);
  if (found == fake.productOfAffinity.end()) return 5;
  // The product code is the type with a K in front: "%IBM.KUX" maps to "UX" and gives "KUX".
  append(codes, "K" + found->second);
  return 0;
}

char* getProductAffinity(const char* type, void*) {
  // The type is raised to upper case first because the map holds upper case, so "ux" finds
  // "%IBM.KUX".
  std::string upper;
  for (const char* c = type; *c; ++c) upper.push_back(static_cast<char>(toupper(*c)));
  for (const auto& entry : fake.productOfAffinity)
    if (entry.second == upper) return strdup(entry.first.c_str());
  return nullptr;
}

int getTextfrmPcode(void*, const char* productCode, void*, LinkedList* affinities) {
  for (const auto& entry : fake.productOfAffinity)
    if ("K" + entry.second == productCode) append(affinities, entry.first);
  // An unknown code is no error here; the list simply stays as it was.
  return 0;
}

int finddirectory(const char* path) {
  struct stat info;
  // A path that exists but is no directory gives 5, the same as a missing one.
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : 5;
}

int createdir(const char* path) {
  // Creates one level only; a missing parent or an existing directory gives 8.
  return mkdir(path, 0755) == 0 ? 0 : 8;
}

char getUserResp(const char* policyName, const char*, const char*) {
  fake.questions.push_back(policyName);
  if (fake.answers.empty()) return 'q';
  char a = fake.answers.front();
  fake.answers.erase(fake.answers.begin());
  return a;
}

int writeToEncriptfile(const char* line, char** output) {
  // Counted before the failure switch, so encryptedLines includes the calls that fail.
  ++fake.encryptedLines;
  if (fake.failEncryption) return 8;
  *output = strdup((std::string("ENC:") + line).c_str());
  return 0;
}

void CRY_Free(char* output) {
  free(output);
}

void reportExportProgress(int, int) {}

}  // extern "C"
