// server/hub_list_file.cpp: reads the hub file into hub records at start, and rewrites it when a
// page adds or removes hubs. Rewrites are serialised by hubFileLock; each writes a new file and
// swaps it in with one rename, so a reader never sees a half-written hub file.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/ras1.h"
#include "request/hub.h"
#include "server/server_start.h"
#include "server/service_binding.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshstrt);

namespace {

BSS1_Lock hubFileLock = {PTHREAD_MUTEX_INITIALIZER};

const size_t kPathSize = 1024;      // paths of at most 1023 characters
const size_t kFileLineSize = 4096;  // hub file lines of up to 4095 characters
const size_t kSitesLineSize = 1024;

bool buildPath(char* path, const char* directory, const char* name) {
  int n = snprintf(path, kPathSize, "%s/%s", directory, name);
  return n > 0 && static_cast<size_t>(n) < kPathSize;
}

// The non-empty value of the first element called name in document, or null.
const char* firstValue(KSH_XML* document, const char* name) {
  char* value = nullptr;
  int length = 0;
  if (document->getElementValue(name, &value, &length, nullptr, KSH_AnyParent()) != 0)
    return nullptr;
  return length != 0 ? value : nullptr;
}

// The non-empty User values under the first element called group, or null when there is none.
LinkedList* readUserList(KSH_XML* entry, const char* group, const char* traceText) {
  int length = 0;
  if (entry->getElementValue(group, nullptr, &length, nullptr, KSH_AnyParent()) != 0)
    return nullptr;
  unsigned count = 0;
  if (entry->getArrayImmediate("User", &count, nullptr) != 0 || count == 0) return nullptr;
  // Filled here and never changed while the hub is in use; every request thread searches them
  // with LinkedList::Find, which writes nothing to a list, so they need no lock (an iterator
  // would: it registers with the list).
  LinkedList* users = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  for (unsigned i = 0; i < count; ++i) {
    char* value = nullptr;
    unsigned valueLength = 0;
    if (entry->selectedNode != nullptr &&
        entry->getNodeValue(entry->selectedNode, &value, &valueLength) == 0 && valueLength != 0) {
      char* copy = WSQL_Strdup(value, 0);
      if (copy != nullptr && users->AppendEntry(copy) == 0)
        RAS1_TRACE(RAS1_FLOW, traceText, copy);
      else
        free(copy);
    }
    if (entry->nextNode() != 0) break;
  }
  return users;
}

void appendHub(LinkedList** list, WSQL_Hub* hub) {
  if (*list == nullptr) *list = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  (void)(*list)->AppendEntry(hub);
}

// Reads one HUB entry; false when the entry lacks an alias or name and reading must stop.
bool readHubEntry(WSQL_Anchor* anchor, KSH_XML* entry, LinkedList** list) {
  const char* alias = firstValue(entry, "Alias");
  const char* name = firstValue(entry, "QMX_Name");
  if (alias == nullptr || name == nullptr) return false;
  const char* service = firstValue(entry, "Service_Name");
  if (service == nullptr) service = "";
  if (WSQL_CaseCompare(alias, "soap") == 0) {
    if (anchor != nullptr) anchor->flags |= WSQL_ANCHOR_LOCAL_IN_FILE;
    service = "soap";
  }
  WSQL_Hub* hub = new WSQL_Hub(name, service, alias, nullptr);
  appendHub(list, hub);
  int length = 0;
  if (entry->getElementValue("Access", nullptr, &length, nullptr, KSH_AnyParent()) != 0)
    return true;
  hub->_queryUsers = readUserList(entry, "Query", "Added \"%s\" to Query list");
  hub->_updateUsers = readUserList(entry, "Update", "Added \"%s\" to Update list");
  return true;
}

// The first non-empty line of the global sites file, without its line feed; empty when none.
std::string readDefaultHubName() {
  char directory[kPathSize];
  std::string name;
  if (!buildPath(directory, WSQL_GetFileDirectory(), "..")) return name;
  FILE* sites = WSQL_open_file(BSS1_GetEnv("KDC_GLBSITES", "./glb_site.txt"), directory, "read");
  if (sites == nullptr) return name;
  char line[kSitesLineSize];
  while (fgets(line, sizeof line, sites) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] != '\0') {
      name = line;
      break;
    }
  }
  fclose(sites);
  return name;
}

void addLocalHub(WSQL_Anchor* anchor, LinkedList** list) {
  HSV1_LocalServer* local = anchor->localServer;
  const char* management = local != nullptr ? local->managementServerName : "";
  const char* server = local != nullptr ? local->serverName : "";
  RAS1_TRACE(RAS1_FLOW, "Web service for Local QMX_Name=%s Service_Name=soap Alias_Name=%s",
             management, server);
  WSQL_Hub* hub = new WSQL_Hub(management, "soap", server, nullptr);
  (void)hub->setServerPath(management, server);
  appendHub(list, hub);
}

void addDefaultHub(LinkedList** list) {
  std::string name = readDefaultHubName();
  if (name.empty()) name = std::string("ip:") + BSS1_GetEnv("KSH_DEFAULT_HUB_HOST", "localhost");
  const char* task = BSS1_GetEnv("KSH_TASK_NAME", "websql");
  appendHub(list, new WSQL_Hub(name.c_str(), task, task, nullptr));
}

// Both rewrites read H and write "_" + H; these hold the three names.
struct RewriteNames {
  std::string file, newFile, backup;
  RewriteNames() : file(WSQL_GetHubFileName()), newFile("_" + file), backup(newFile + "~") {}
};

// Flushes the new file to the disk before it replaces the old one; false when writing failed.
bool finishNewFile(FILE* out) {
  bool ok = fflush(out) == 0 && fsync(fileno(out)) == 0;
  return (fclose(out) == 0) && ok;
}

bool isEndOfEnterprise(const char* tag) {
  return tag[1] == '/' && strlen(tag + 2) >= 10 &&
         WSQL_NCaseCompare(tag + 2, "ENTERPRISE", 10) == 0;
}

void writeNewHub(FILE* out, const char* name, const char* service, const char* alias) {
  fprintf(out,
          "\n<HUB>\n<QMX_Name>%s</QMX_Name>\n<Service_Name>%s</Service_Name>\n<Alias>%s</Alias>\n</"
          "HUB>\n\n",
          name, service, alias);
}

int insertHubEntry(const char* name, const char* service, const char* alias) {
  RewriteNames names;
  FILE* in = WSQL_open_file(names.file.c_str(), nullptr, "read");
  FILE* out = in != nullptr ? WSQL_open_file(names.newFile.c_str(), nullptr, "write") : nullptr;
  // A hub that cannot be recorded would be lost at the next start, so both failures are reported
  // (8: the files cannot be opened; 5: no root end tag to insert before, file written back as is).
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    return KSH_FAULT;
  }
  bool inserted = false;
  char line[kFileLineSize];
  while (fgets(line, sizeof line, in) != nullptr) {
    char* tag = strchr(line, '<');
    if (tag != nullptr && isEndOfEnterprise(tag)) {
      inserted = true;
      fwrite(line, 1, static_cast<size_t>(tag - line), out);
      writeNewHub(out, name, service, alias);
      fputs(tag, out);
    } else {
      fputs(line, out);
    }
  }
  fclose(in);
  if (!finishNewFile(out)) {
    RAS1_TRACE(RAS1_ERROR, "Error: could not write %s", names.newFile.c_str());
    return KSH_FAULT;
  }
  int rc = WSQL_Backup_and_Save(names.file.c_str(), names.backup.c_str(), names.newFile.c_str());
  return rc == 0 && !inserted ? static_cast<int>(KSH_NOT_FOUND) : rc;
}

// Reads "#N" at *cursor; 0 when the text does not start that way.
int nextHubNumber(const char** cursor) {
  const char* p = *cursor;
  if (p == nullptr || *p != '#' || p[1] < '0' || p[1] > '9') return 0;
  char* end = nullptr;
  long number = strtol(p + 1, &end, 10);
  *cursor = end;
  return number > 0 && number < 1000000 ? static_cast<int>(number) : 0;
}

bool startsHubEntry(const char* tag) {
  return strlen(tag + 1) >= 3 && WSQL_NCaseCompare(tag + 1, "HUB", 3) == 0;
}

bool isEndOfHub(const char* text) {
  return text[0] == '<' && text[1] == '/' && strlen(text + 2) >= 3 &&
         WSQL_NCaseCompare(text + 2, "HUB", 3) == 0;
}

// The end tag of a HUB entry written on the same line as its start tag, if any.
bool hasHubEndAfterStart(const char* tag) {
  for (const char* p = strchr(tag + 1, '<'); p != nullptr; p = strchr(p + 1, '<'))
    if (isEndOfHub(p)) return true;
  return false;
}

void copyWithoutHubs(FILE* in, FILE* out, const char* list) {
  const char* cursor = list;
  int number = nextHubNumber(&cursor);
  int seen = 0;
  bool lastWrittenEmpty = false;
  char line[kFileLineSize];
  while (fgets(line, sizeof line, in) != nullptr) {
    char* tag = strchr(line, '<');
    bool drop = false;
    if (tag != nullptr && startsHubEntry(tag)) {
      ++seen;
      if (number != 0 && seen == number) {
        drop = true;
        // An entry written on one line ends here; without this the rest of the file, the root's
        // end tag included, would be dropped with it.
        if (hasHubEndAfterStart(tag)) number = nextHubNumber(&cursor);
      }
    } else if (tag != nullptr && number != 0 && seen == number) {
      drop = true;
      if (isEndOfHub(tag)) number = nextHubNumber(&cursor);
    }
    if (drop) continue;
    bool empty = line[0] == '\n';
    if (empty && lastWrittenEmpty) continue;
    fputs(line, out);
    lastWrittenEmpty = empty;
  }
}

struct HubEntryNames {
  std::string name;   // QMX_Name
  std::string alias;  // Alias
};

// The text of the first element called tag on line ("" when the line has none).
std::string elementText(const char* line, const char* tag) {
  std::string open = std::string("<") + tag + ">";
  const char* start = strstr(line, open.c_str());
  if (start == nullptr) return "";
  start += open.size();
  const char* end = strchr(start, '<');
  return end != nullptr ? std::string(start, static_cast<size_t>(end - start)) : std::string();
}

// The names of the hub file's entries, numbered as the removal numbers them (a line whose first
// tag starts a HUB entry opens the next one).
bool readEntryNames(std::vector<HubEntryNames>* entries) {
  FILE* in = WSQL_open_file(WSQL_GetHubFileName(), nullptr, "read");
  if (in == nullptr) return false;
  char line[kFileLineSize];
  while (fgets(line, sizeof line, in) != nullptr) {
    char* tag = strchr(line, '<');
    if (tag != nullptr && startsHubEntry(tag)) entries->push_back(HubEntryNames());
    if (entries->empty()) continue;
    std::string name = elementText(line, "QMX_Name"), alias = elementText(line, "Alias");
    if (!name.empty() && entries->back().name.empty()) entries->back().name = name;
    if (!alias.empty() && entries->back().alias.empty()) entries->back().alias = alias;
  }
  fclose(in);
  return true;
}

// The entry this server runs as its local hub: the local management server's name, or the alias
// of the local web service.
bool isLocalEntry(const HubEntryNames& entry) {
  if (WSQL_CaseCompare(entry.alias.c_str(), "soap") == 0) return true;
  return gAnchor != nullptr && gAnchor->localServer != nullptr &&
         WSQL_CaseCompare(entry.name.c_str(), gAnchor->localServer->managementServerName) == 0;
}

// Why the entries of list may not be removed ("" when they may). Caller holds hubFileLock.
std::string removalRefusal(const char* list, const char* const* names, int nameCount,
                           std::string* removed) {
  std::vector<HubEntryNames> entries;
  if (!readEntryNames(&entries)) return "The hub file cannot be read.";
  const char* cursor = list;
  int i = 0;
  for (int number = nextHubNumber(&cursor); number != 0; number = nextHubNumber(&cursor), ++i) {
    std::string shown = "#" + std::to_string(number);
    if (number > static_cast<int>(entries.size()))
      return "The hub list has no entry " + shown + "; reload the hub list.";
    const HubEntryNames& entry = entries[static_cast<size_t>(number) - 1];
    if (nameCount > 0 && (i >= nameCount || entry.name != names[i]))
      return "Entry " + shown + " of the hub list is " + entry.name + ", not " +
             (i < nameCount ? names[i] : "named") + "; reload the hub list.";
    if (isLocalEntry(entry)) return "The local hub " + entry.name + " cannot be removed.";
    *removed += (removed->empty() ? "" : ",") + entry.name;
  }
  if (nameCount > i) return "More hub names than hub numbers were sent; reload the hub list.";
  return "";
}

int removeHubEntries(const char* list) {
  RewriteNames names;
  FILE* in = WSQL_open_file(names.file.c_str(), nullptr, "read");
  FILE* out = in != nullptr ? WSQL_open_file(names.newFile.c_str(), nullptr, "write") : nullptr;
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    return -1;
  }
  copyWithoutHubs(in, out, list);
  fclose(in);
  if (!finishNewFile(out)) {
    RAS1_TRACE(RAS1_ERROR, "Error: could not write %s", names.newFile.c_str());
    return KSH_FAULT;
  }
  return WSQL_Backup_and_Save(names.file.c_str(), names.backup.c_str(), names.newFile.c_str());
}

}  // namespace

FILE* WSQL_open_file(const char* name, const char* directory, const char* mode) {
  char path[kPathSize];
  if (directory == nullptr) directory = WSQL_GetFileDirectory();
  if (!buildPath(path, directory, name)) {
    RAS1_TRACE(RAS1_ERROR, "Unable to open %s/%s, errno=%d", directory, name, ENAMETOOLONG);
    return nullptr;
  }
  RAS1_TRACE(RAS1_DETAIL, "Using %s as path to hubs file", path);
  FILE* file = fopen(path, strcmp(mode, "read") == 0 ? "r" : "w");
  if (file == nullptr) {
    int error = errno;
    if (gAnchor != nullptr && (gAnchor->flags & WSQL_ANCHOR_STARTED) &&
        strcmp(name, "kshxhubs.xml") == 0 && error == ENOENT)
      RAS1_TRACE(RAS1_DETAIL, "Unable to open %s, errno=%d (ENOENT)", path, error);
    else
      RAS1_TRACE(RAS1_ERROR, "Unable to open %s, errno=%d", path, error);
  }
  return file;
}

LinkedList* WSQL_process_hub_file(WSQL_Anchor* anchor, FILE* file) {
  std::string text;
  char piece[1024];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece - 1, file)) > 0) text.append(piece, got);
  KSH_XML document;
  if (document.parseMessage(text.c_str(), static_cast<unsigned>(text.size())) != 0) return nullptr;
  unsigned count = 0;
  if (document.getArray("HUB", &count) != 0 || count == 0) return nullptr;
  LinkedList* list = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    KSH_XML* entry = document.selectedNode != nullptr ? document.createFragment(nullptr) : nullptr;
    if (entry != nullptr && !readHubEntry(anchor, entry, &list)) break;
    if (document.nextNode() != 0) break;
  }
  return list;
}

LinkedList* WSQL_build_hub_list(WSQL_Anchor* anchor) {
  LinkedList* list = nullptr;
  FILE* file = WSQL_open_file(WSQL_GetHubFileName(), nullptr, "read");
  if (file != nullptr) {
    list = WSQL_process_hub_file(anchor, file);
    fclose(file);
  }
  if (anchor != nullptr && (anchor->flags & WSQL_ANCHOR_STARTED) &&
      !(anchor->flags & WSQL_ANCHOR_LOCAL_IN_FILE))
    addLocalHub(anchor, &list);
  if (list == nullptr && anchor != nullptr && !(anchor->flags & WSQL_ANCHOR_STARTED))
    addDefaultHub(&list);
  return list;
}

int WSQL_Backup_and_Save(const char* file, const char* backup, const char* newFile) {
  char filePath[kPathSize], backupPath[kPathSize], newPath[kPathSize];
  const char* directory = WSQL_GetFileDirectory();
  if (!buildPath(filePath, directory, file) || !buildPath(backupPath, directory, backup) ||
      !buildPath(newPath, directory, newFile))
    return ENAMETOOLONG;
  (void)remove(backupPath);  // absent on the first save
  // The backup is a second link to the current file rather than a rename of it, so that the hub
  // file never goes missing: the one rename below swaps the new content in atomically.
  int rc = link(filePath, backupPath) == 0 ? 0 : errno;
  if (rc != 0) {
    RAS1_TRACE(RAS1_ERROR, "Error: could not rename %s to %s: RC=%d", filePath, backupPath, rc);
    return rc;
  }
  rc = rename(newPath, filePath) == 0 ? 0 : errno;
  if (rc != 0)
    RAS1_TRACE(RAS1_ERROR, "Error: could not rename %s to %s: RC=%d", newPath, filePath, rc);
  return rc;
}

int WSQL_Add_New_Hub(const char* name, const char* service, const char* alias,
                     const char* qualifier) {
  WSQL_Hub* hub = new WSQL_Hub(name, service, alias, qualifier);
  int rc = WSQL_StartHubThread(hub);
  if (rc != 0) {
    RAS1_TRACE(RAS1_ERROR, "Error: can't start new hub thread; rc(%d)", rc);
    delete hub;
    return rc;
  }
  WSQL_HubListLock();
  if (gHubList == nullptr) gHubList = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  (void)gHubList->AppendEntry(hub);
  WSQL_HubListUnlock();
  return WSQL_Record_New_Hub(hub->_name, service, alias);
}

int WSQL_Record_New_Hub(const char* name, const char* service, const char* alias) {
  BSS1_GetLock(&hubFileLock);
  int rc = insertHubEntry(name, service, alias);
  BSS1_ReleaseLock(&hubFileLock);
  return rc;
}

int WSQL_Remove_Hubs(const char* list) {
  BSS1_GetLock(&hubFileLock);
  int rc = removeHubEntries(list);
  BSS1_ReleaseLock(&hubFileLock);
  return rc;
}

int WSQL_Remove_Checked_Hubs(const char* list, const char* const* names, int nameCount, char* why,
                             size_t whySize, char* removed, size_t removedSize) {
  BSS1_GetLock(&hubFileLock);
  std::string removedNames;
  std::string refusal = removalRefusal(list, names, nameCount, &removedNames);
  int rc = refusal.empty() ? removeHubEntries(list) : 1;
  BSS1_ReleaseLock(&hubFileLock);
  snprintf(why, whySize, "%s", refusal.c_str());
  snprintf(removed, removedSize, "%s", removedNames.c_str());
  if (!refusal.empty()) RAS1_TRACE(RAS1_ERROR, "Hub list removal %s refused: %s", list, why);
  return rc;
}
