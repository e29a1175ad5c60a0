// platform/dir/directory_reader.cpp: the directory reader over opendir. The whole listing is
// taken at open and sorted, so a scan sees a stable set of files in a stable order.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/kglqp.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"

// Lists the regular files of a directory and hands them out one at a time. kglqpopd builds a
// handle holding the names, kglqprdd steps through them, kglqpqdr turns the entry of a read into a
// path, and kglqpcld frees everything. Entries point into the handle, so none may be used after
// the close. The read position sits in the handle without a lock, so threads sharing one must take
// turns.
RAS1_DEFINE_UNIT(kglqp);

struct KGLQP_Entry {
  const std::string* name;
  const std::string* directory;
};

struct KGLQP_Dir {
  std::string directory;
  std::vector<std::string> names;
  size_t next = 0;
  // The one slot that reads fill: the next successful kglqprdd overwrites it, so an entry pointer
  // kept from an earlier read then shows the newer file.
  KGLQP_Entry current{nullptr, nullptr};
};

namespace {

// An environment name that is set gives its value; anything else is taken as the directory.
std::string resolveDirectory(const char* name) {
  const char* value = BSS1_GetEnv(name, nullptr);
  return value != nullptr ? std::string(value) : std::string(name);
}

// stat follows symbolic links, so a link to a regular file counts; a dangling link or a file
// removed meanwhile is left out.
bool isRegularFile(const std::string& directory, const char* name) {
  std::string path = directory + "/" + name;
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int listDirectory(KGLQP_Dir* dir) {
  DIR* stream = opendir(dir->directory.c_str());
  // Never 0 here, since kglqpopd takes 0 as success.
  if (stream == nullptr) return errno != 0 ? errno : ENOENT;
  while (struct dirent* item = readdir(stream)) {
    if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0) continue;
    if (!isRegularFile(dir->directory, item->d_name)) continue;
    dir->names.emplace_back(item->d_name);
  }
  (void)closedir(stream);  // read-only stream: nothing to lose on close
  // Byte order, not natural order: "B" sorts before "a", and "file10" before "file2".
  std::sort(dir->names.begin(), dir->names.end());
  return 0;
}

}  // namespace

extern "C" int kglqpopd(const char* name, char mode, KGLQP_Dir** handle) {
  if (handle == nullptr) return KGLQP_BAD_MODE;
  *handle = nullptr;
  if (mode != 'R' || name == nullptr) return KGLQP_BAD_MODE;
  // Declared outside the guarded body so that the failure path can delete a partly built handle;
  // it may still be null there.
  KGLQP_Dir* dir = nullptr;
  STC1_ rc = PFM1_Guard(&RAS1__unit, __LINE__, "kglqpopd", KGLQP_NO_MEMORY, [&]() -> STC1_ {
    dir = new KGLQP_Dir;
    dir->directory = resolveDirectory(name);
    return static_cast<STC1_>(listDirectory(dir));
  });
  if (rc != 0) {
    RAS1_TRACE(RAS1_DETAIL, "Directory %s not opened, st=%u", name, rc);
    delete dir;
    return static_cast<int>(rc);
  }
  *handle = dir;
  return KGLQP_OK;
}

extern "C" int kglqprdd(KGLQP_Dir* handle, char* entryName, KGLQP_Entry** entry) {
  if (entry != nullptr) *entry = nullptr;
  if (handle == nullptr || handle->next >= handle->names.size()) return KGLQP_END;
  // The reference stays good until the close because names is not changed after the open.
  const std::string& name = handle->names[handle->next++];
  if (entryName != nullptr) (void)WSQL_CopyField(entryName, KGLQP_NAME_SIZE, name.c_str());
  handle->current = KGLQP_Entry{&name, &handle->directory};
  if (entry != nullptr) *entry = &handle->current;
  return KGLQP_OK;
}

extern "C" int kglqpqdr(KGLQP_Entry* entry, char* buffer, char* directory, char* reserved) {
  if (reserved != nullptr) memset(reserved, 0, 3);
  if (entry == nullptr || entry->name == nullptr) return KGLQP_END;
  // Equal is already too long, as the terminator needs a byte.
  if (entry->directory->size() >= KGLQP_NAME_SIZE) return KGLQP_NO_MEMORY;
  if (directory != nullptr)
    (void)WSQL_CopyField(directory, KGLQP_NAME_SIZE, entry->directory->c_str());
  if (buffer != nullptr)
    (void)snprintf(buffer, KGLQP_NAME_SIZE, "%s/%s", entry->directory->c_str(),
                   entry->name->c_str());
  return KGLQP_OK;
}

extern "C" int kglqpcld(KGLQP_Dir* handle) {
  delete handle;
  return KGLQP_OK;
}
