// fuzz/hub_file_fuzz.cpp: the hub file read into hub records, and both of its rewrites (a hub
// recorded, numbered hubs removed). The first byte chooses the kind of file: any bytes (every call
// must end in a status, without a crash or leak), or hub entries laid out the ways a person edits
// the file, where what is written must parse back to the same hubs with the one change.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "request/hub.h"
#include "server/server_start.h"

namespace {

const char kHubFile[] = "fuzz_hubs.xml";

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
};

// A name the hub list pages accept: 1 to 32 letters, digits, "_", "-", "." or ":".
std::string validName(Reader& in, bool mayBeEmpty) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.:";
  size_t length = in.byte() % 33;
  if (length == 0 && !mayBeEmpty) length = 1;
  std::string name;
  for (size_t i = 0; i < length; i++) name += kAlphabet[in.byte() % (sizeof kAlphabet - 1)];
  return name;
}

// One hub as the reader gives it back.
std::string describe(WSQL_Hub* hub) {
  std::string out = std::string(hub->_name) + "|" + hub->_service + "|" + hub->_alias;
  for (LinkedList* users : {hub->_queryUsers, hub->_updateUsers}) {
    out += "|";
    if (users == nullptr) continue;
    for (LinkedListIter it(users); auto* user = static_cast<char*>(it.Next());)
      out += std::string(user) + ",";
  }
  return out;
}

std::string filePath() {
  return std::string(getenv("KSH_DIRECTORY")) + "/" + kHubFile;
}

void writeFile(const std::string& text) {
  std::ofstream out(filePath(), std::ios::binary | std::ios::trunc);
  out << text;
}

// The hubs of the file as the server reads them at start; parsed is false when none could be read.
std::vector<std::string> readHubs(bool* parsed) {
  std::vector<std::string> hubs;
  FILE* file = fopen(filePath().c_str(), "r");
  LinkedList* list = file != nullptr ? WSQL_process_hub_file(nullptr, file) : nullptr;
  if (file != nullptr) fclose(file);
  *parsed = list != nullptr;
  if (list == nullptr) return hubs;
  for (LinkedListIter it(list); auto* hub = static_cast<WSQL_Hub*>(it.Next());) {
    hubs.push_back(describe(hub));
    delete hub;
  }
  delete list;
  return hubs;
}

// A hub file of entries, each laid out by the fuzz data: one element per line or the whole entry
// on one line, blank lines, indentation, carriage returns, access lists.
std::string layOutEntries(Reader& in) {
  int entries = 1 + in.byte() % 6;
  uint8_t style = in.byte();
  const char* eol = (style & 1) ? "\r\n" : "\n";
  std::string text = (style & 2) ? "<?xml version=\"1.0\"?>" + std::string(eol) : "";
  text += "<ENTERPRISE>";
  text += eol;
  for (int i = 0; i < entries; i++) {
    uint8_t layout = in.byte();
    const char* sep = (layout & 1) ? "" : eol;
    std::string indent = (layout & 2) ? "  " : "";
    std::string name = validName(in, false), service = validName(in, true),
                alias = validName(in, false);
    if (layout & 4) text += eol;
    text += indent + "<HUB>" + sep;
    text += indent + "<QMX_Name>" + name + "</QMX_Name>" + sep;
    if (!service.empty() || (layout & 8))
      text += indent + "<Service_Name>" + service + "</Service_Name>" + sep;
    text += indent + "<Alias>" + alias + "</Alias>" + sep;
    if (layout & 16) {
      text += indent + "<Access>" + sep + "<Query>";
      for (int u = in.byte() % 3; u > 0; u--) text += "<User>" + validName(in, false) + "</User>";
      text += "</Query>" + std::string(sep) + "<Update>";
      for (int u = in.byte() % 3; u > 0; u--) text += "<User>" + validName(in, false) + "</User>";
      text += "</Update>" + std::string(sep) + "</Access>" + sep;
    }
    text += indent + "</HUB>" + eol;
  }
  text += "</ENTERPRISE>";
  text += eol;
  return text;
}

// "#k" or "#k#m" for hubs of a file of count entries (ascending, as the page sends them).
std::string removalList(Reader& in, int count, std::vector<int>* numbers) {
  int first = 1 + in.byte() % (count + 1);
  numbers->push_back(first);
  std::string list = "#" + std::to_string(first);
  if (in.byte() & 1) {
    int second = first + 1 + in.byte() % 3;
    numbers->push_back(second);
    list += "#" + std::to_string(second);
  }
  return list;
}

std::string joined(const std::vector<std::string>& hubs) {
  std::string out;
  for (const std::string& hub : hubs) out += hub + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietTrace();
  static bool settings = [] {
    (void)FuzzWorkFolder();
    setenv("KSH_HUB_FILE", kHubFile, 1);
    return true;
  }();
  (void)settings;
  Reader in{data, size};
  uint8_t mode = in.byte();
  bool structured = (mode & 1) == 0;
  std::string text =
      structured ? layOutEntries(in)
                 : std::string(reinterpret_cast<const char*>(data) + 1, size > 0 ? size - 1 : 0);
  writeFile(text);
  bool parsed = false;
  std::vector<std::string> before = readHubs(&parsed);
  if (structured) FUZZ_CHECK(parsed, "a laid-out hub file does not read:\n%s", text.c_str());

  std::vector<std::string> expected = before;
  int rc;
  if (mode & 2) {
    std::string name = validName(in, false), service = validName(in, true),
                alias = validName(in, false);
    rc = WSQL_Record_New_Hub(name.c_str(), service.c_str(), alias.c_str());
    // The record keeps service names in lower case: services are found ignoring case.
    std::string effective = strcasecmp(alias.c_str(), "soap") == 0 ? "soap" : service;
    for (char& c : effective) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    expected.push_back(name + "|" + effective + "|" + alias + "||");
  } else {
    std::vector<int> numbers;
    std::string list = removalList(in, static_cast<int>(before.size()), &numbers);
    rc = WSQL_Remove_Hubs(list.c_str());
    for (auto n = numbers.rbegin(); n != numbers.rend(); ++n)
      if (*n <= static_cast<int>(expected.size())) expected.erase(expected.begin() + (*n - 1));
  }
  std::vector<std::string> after = readHubs(&parsed);
  if (!structured) return 0;
  FUZZ_CHECK(rc == 0, "rewrite of a laid-out file failed with %d:\n%s", rc, text.c_str());
  FUZZ_CHECK(after == expected, "rewritten file reads back as\n%s\ninstead of\n%s\nfrom\n%s",
             joined(after).c_str(), joined(expected).c_str(), text.c_str());
  return 0;
}
