// platform/affinity/affinity_table.cpp: the affinity table behind AFF1_, read from the affinity
// file. The table is an immutable snapshot behind a shared pointer: a reload swaps it under the
// mutex, lookups copy the pointer and read without the lock.
#include "platform/aff1.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bss1.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(aff1tbl);

namespace {

typedef std::vector<AFF1_Entry> Table;

std::mutex tableMutex;
std::shared_ptr<const Table> currentTable;
bool loaded = false;

void copyField(char* target, size_t size, const std::string& value) {
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(target, value.data(), n);
  target[n] = '\0';
}

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool parseLine(const std::string& line, AFF1_Entry* entry) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    fields.push_back(trimmed(line.substr(start, bar == std::string::npos ? bar : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (fields.size() != 5 || fields[0].empty() || fields[2].empty()) return false;
  if (fields[0].size() >= AFF1_AFFINITY_SIZE || fields[1].size() >= AFF1_AFFINITY_SIZE ||
      fields[2].size() >= AFF1_PRODUCT_SIZE || fields[3].size() >= AFF1_TEXT_SIZE ||
      fields[4].size() >= AFF1_RESID_SIZE)
    return false;  // refused rather than cut: a cut affinity would match the wrong policies
  memset(entry, 0, sizeof *entry);
  copyField(entry->staticAffinity, sizeof entry->staticAffinity, fields[0]);
  copyField(entry->dynamicAffinity, sizeof entry->dynamicAffinity, fields[1]);
  copyField(entry->product, sizeof entry->product, fields[2]);
  copyField(entry->text, sizeof entry->text, fields[3]);
  copyField(entry->resid, sizeof entry->resid, fields[4]);
  return true;
}

std::string configuredFile() {
  const char* file = BSS1_GetEnv("KSH_AFFINITY_FILE", nullptr);
  if (file != nullptr && *file != '\0') return file;
  return std::string(BSS1_GetEnv("KSH_DIRECTORY", "HTML")) + "/kshaff.txt";
}

int readTable(const std::string& path, Table* table) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "Affinity file \"%s\" cannot be opened: %s", path.c_str(),
               strerror(errno));
    return AFF1_FILE_ERROR;
  }
  char buffer[1024];
  int number = 0;
  while (fgets(buffer, sizeof buffer, file) != nullptr) {
    ++number;
    std::string line = trimmed(buffer);
    if (line.empty() || line[0] == '#') continue;
    AFF1_Entry entry;
    if (parseLine(line, &entry))
      table->push_back(entry);
    else
      RAS1_TRACE(RAS1_ERROR, "Affinity file \"%s\" line %d skipped: %s", path.c_str(), number,
                 line.c_str());
  }
  fclose(file);
  RAS1_TRACE(RAS1_FLOW, "Affinity file \"%s\": %zu entries", path.c_str(), table->size());
  return AFF1_OK;
}

std::shared_ptr<const Table> tableInUse() {
  std::lock_guard<std::mutex> hold(tableMutex);
  if (!loaded) {
    auto table = std::make_shared<Table>();
    (void)readTable(configuredFile(), table.get());  // a missing file leaves an empty table
    currentTable = table;
    loaded = true;
  }
  return currentTable;
}

bool equalsKey(const char* field, const char* key, size_t length, bool ignoreCase) {
  if (strlen(field) != length) return false;
  return ignoreCase ? strncasecmp(field, key, length) == 0 : strncmp(field, key, length) == 0;
}

bool startsWith(const char* field, const char* key, size_t length) {
  return *field != '\0' && strncmp(field, key, length) == 0;
}

// Whether entry matches the key of kind; many selects the prefix form of affinity ids.
bool matches(const AFF1_Entry& entry, int kind, const char* key, size_t length, bool many) {
  switch (kind) {
    case AFF1_BY_TEXT:
      return equalsKey(entry.text, key, length, true);
    case AFF1_BY_PRODUCT:
      return equalsKey(entry.product, key, length, true);
    case AFF1_BY_RESID:
      return equalsKey(entry.resid, key, length, false);
    case AFF1_BY_ID:
      if (many)
        return startsWith(entry.staticAffinity, key, length) ||
               startsWith(entry.dynamicAffinity, key, length);
      return equalsKey(entry.staticAffinity, key, length, false) ||
             equalsKey(entry.dynamicAffinity, key, length, false);
    default:
      return false;
  }
}

bool validArguments(int kind, const char* key, int keyLength) {
  return key != nullptr && keyLength >= 0 &&
         (kind == AFF1_BY_TEXT || kind == AFF1_BY_PRODUCT || kind == AFF1_BY_RESID ||
          kind == AFF1_BY_ID);
}

}  // namespace

int AFF1_GetEntry(int kind, const char* key, int keyLength, AFF1_Entry* entry) {
  if (!validArguments(kind, key, keyLength) || entry == nullptr) return AFF1_BAD_ARGUMENT;
  std::shared_ptr<const Table> table = tableInUse();
  for (const AFF1_Entry& candidate : *table)
    if (matches(candidate, kind, key, static_cast<size_t>(keyLength), false)) {
      *entry = candidate;
      return AFF1_OK;
    }
  return AFF1_NOT_FOUND;
}

int AFF1_GetEntries(int kind, const char* key, int keyLength, AFF1_EntryArray** array) {
  if (array != nullptr) *array = nullptr;
  if (!validArguments(kind, key, keyLength) || array == nullptr) return AFF1_BAD_ARGUMENT;
  std::shared_ptr<const Table> table = tableInUse();
  std::vector<const AFF1_Entry*> found;
  for (const AFF1_Entry& candidate : *table)
    if (matches(candidate, kind, key, static_cast<size_t>(keyLength), true))
      found.push_back(&candidate);
  AFF1_EntryArray* answer = static_cast<AFF1_EntryArray*>(calloc(1, sizeof(AFF1_EntryArray)));
  if (answer == nullptr) return AFF1_NO_ROOM;
  if (!found.empty()) {
    answer->entries = static_cast<AFF1_Entry*>(calloc(found.size(), sizeof(AFF1_Entry)));
    if (answer->entries == nullptr) {
      free(answer);
      return AFF1_NO_ROOM;
    }
    for (size_t i = 0; i < found.size(); ++i) answer->entries[i] = *found[i];
    answer->count = static_cast<int>(found.size());
  }
  *array = answer;
  return AFF1_OK;
}

void AFF1_FreeEntryArray(AFF1_EntryArray* array) {
  if (array == nullptr) return;
  free(array->entries);
  free(array);
}

int AFF1_Load(const char* path) {
  auto table = std::make_shared<Table>();
  int rc = readTable(path != nullptr ? std::string(path) : configuredFile(), table.get());
  std::lock_guard<std::mutex> hold(tableMutex);
  currentTable = table;
  loaded = true;
  return rc;
}
