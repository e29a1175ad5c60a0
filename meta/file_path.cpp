// meta/file_path.cpp: confinement of client-named files to the file directory and the export
// folders. Checks resolve links with realpath, so a link planted inside the directory cannot
// carry a read or a write outside it.
#include "meta/file_path.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "platform/bss1.h"
#include "platform/ras1.h"
#include "server/server_start.h"

RAS1_DEFINE_UNIT(kshmtpth);

namespace {

bool hasParentStep(const char* name) {
  const char* p = name;
  while (*p != '\0') {
    const char* end = p + strcspn(p, "/");
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end == '/' ? end + 1 : end;
  }
  return false;
}

// The real path of the file, or of its folder joined with its last component when the file does
// not exist yet (a write). False when neither resolves.
bool realLocation(const std::string& path, bool mayBeNew, std::string* real) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) {
    *real = buffer;
    return true;
  }
  if (!mayBeNew || errno != ENOENT) return false;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (folder.empty()) folder = "/";
  struct stat status;
  // A dangling link would be followed by the write: refuse it.
  if (lstat(path.c_str(), &status) == 0) {
    errno = EPERM;
    return false;
  }
  if (realpath(folder.c_str(), buffer) == nullptr) return false;
  *real = std::string(buffer) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
  return true;
}

bool insideExportFolder(const std::string& real) {
  const char* list = BSS1_GetEnv("KSH_EXPORT_DIRS", nullptr);
  if (list == nullptr) return false;
  const char* p = list;
  while (*p != '\0') {
    const char* end = p + strcspn(p, ":");
    std::string folder(p, static_cast<size_t>(end - p));
    if (!folder.empty() && folder[0] == '/' && WSQL_PathInside(real.c_str(), folder.c_str()))
      return true;
    p = *end == ':' ? end + 1 : end;
  }
  return false;
}

bool endsWithIgnoringCase(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::string realOrEmpty(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Whether base is one of the ':'-separated names of list, ignoring case.
bool namedIn(const std::string& base, const char* list) {
  for (const char* p = list; *p != '\0';) {
    const char* end = p + strcspn(p, ":");
    if (static_cast<size_t>(end - p) == base.size() &&
        strncasecmp(p, base.c_str(), base.size()) == 0)
      return true;
    p = *end == ':' ? end + 1 : end;
  }
  return false;
}

// Whether real (the real location of an export target) is a file the server runs on: its hub
// file and the names the hub file is rewritten through, a page, style sheet, script or data file
// the server ships into the file directory, the affinity table, or an attribute file. An export
// may create files beside them, never replace them: a replaced page serves the caller's markup
// to every user, a replaced hub file hands over the access lists.
bool isServerFile(const std::string& real) {
  const char* directory = WSQL_GetFileDirectory();
  std::string folder = realOrEmpty(directory != nullptr && *directory ? directory : ".");
  size_t slash = real.rfind('/');
  std::string base = real.substr(slash + 1);
  if (!folder.empty() && slash == folder.size() && real.compare(0, slash, folder) == 0) {
    const char* hubFile = BSS1_GetEnv("KSH_HUB_FILE", nullptr);
    std::string hub = hubFile != nullptr && *hubFile ? hubFile : "kshxhubs.xml";
    for (const std::string& name : {hub, "_" + hub, "_" + hub + "~"})
      if (strcasecmp(base.c_str(), name.c_str()) == 0) return true;
    if (namedIn(base, KSH_SHIPPED_FILES)) return true;
  }
  const char* affinity = BSS1_GetEnv("KSH_AFFINITY_FILE", nullptr);
  if (affinity != nullptr && *affinity && realOrEmpty(affinity) == real) return true;
  if (endsWithIgnoringCase(base, ".atr")) return true;
  for (const char* setting : {"CT_ATTRLIB", "ATTRLIB"}) {
    const char* attributes = BSS1_GetEnv(setting, nullptr);
    if (attributes != nullptr && *attributes && WSQL_PathInside(real.c_str(), attributes))
      return true;
  }
  return false;
}

STC1_ refuse(char* path, STC1_ rc, const char* name) {
  path[0] = '\0';
  RAS1_TRACE(RAS1_ERROR, "File name \"%s\" refused, status %u", name != nullptr ? name : "", rc);
  return rc;
}

}  // namespace

bool WSQL_PathInside(const char* path, const char* folder) {
  char buffer[PATH_MAX];
  if (realpath(folder, buffer) == nullptr) return false;
  size_t n = strlen(buffer);
  if (n == 1) return path[0] == '/';  // the root folder holds everything
  return strncmp(path, buffer, n) == 0 && path[n] == '/';
}

STC1_ WSQL_ResolveFilePath(const char* name, WSQL_PathUse use, char* path, size_t size) {
  if (path == nullptr || size < WSQL_MAX_FILE_PATH + 1) return WSQL_PATH_TOO_LONG;
  if (name == nullptr || *name == '\0') return refuse(path, WSQL_PATH_EMPTY, name);
  if (hasParentStep(name)) return refuse(path, WSQL_PATH_REFUSED, name);
  const char* directory = WSQL_GetFileDirectory();
  bool absolute = name[0] == '/';
  if (absolute && use != WSQL_PATH_EXPORT) return refuse(path, WSQL_PATH_REFUSED, name);
  std::string built =
      absolute || directory == nullptr || *directory == '\0'
          ? std::string(name)
          : std::string(directory) + (directory[strlen(directory) - 1] == '/' ? "" : "/") + name;
  if (built.size() > WSQL_MAX_FILE_PATH) return refuse(path, WSQL_PATH_TOO_LONG, name);
  std::string real;
  if (!realLocation(built, use == WSQL_PATH_EXPORT, &real))
    return refuse(path, errno == ENOENT || errno == ENOTDIR ? WSQL_PATH_MISSING : WSQL_PATH_REFUSED,
                  name);
  bool allowed = absolute ? insideExportFolder(real)
                          : WSQL_PathInside(real.c_str(),
                                            directory != nullptr && *directory ? directory : ".");
  if (!allowed) return refuse(path, WSQL_PATH_REFUSED, name);
  if (use == WSQL_PATH_EXPORT && isServerFile(real))
    return refuse(path, WSQL_PATH_SERVER_FILE, name);
  memcpy(path, built.c_str(), built.size() + 1);  // bounded: built.size() <= 260 < size
  return WSQL_PATH_OK;
}

const char* WSQL_FilePathFault(STC1_ status) {
  switch (status) {
    case WSQL_PATH_OK:
      return nullptr;
    case WSQL_PATH_EMPTY:
      return "File name missing.";
    case WSQL_PATH_MISSING:
      return "File not found.";
    case WSQL_PATH_TOO_LONG:
      return "File name refused: the path is longer than 260 characters.";
    case WSQL_PATH_SERVER_FILE:
      return "File name refused: an export cannot replace a file of the server.";
    default:
      return "File name refused: it leaves the allowed folders.";
  }
}
