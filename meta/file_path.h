// meta/file_path.h: where the files a meta request names may live. Every name a client sends
// (prefix, suffix, attach, execute, style sheet, export) resolves inside the file directory;
// export files may also go to the folders of KSH_EXPORT_DIRS (absolute folders separated by ':').
// Reentrant; reads the environment and the file system only.
#ifndef KSH_META_FILE_PATH_H
#define KSH_META_FILE_PATH_H

#include <stddef.h>

#include "foundation/status.h"

enum : size_t { WSQL_MAX_FILE_PATH = 260 };

enum WSQL_PathUse {
  WSQL_PATH_READ = 0,    // an existing file below the file directory
  WSQL_PATH_EXPORT = 1,  // a file to write: below the file directory, or an absolute name below a
                         // KSH_EXPORT_DIRS folder; its folder must exist
};

enum : STC1_ {
  WSQL_PATH_OK = 0,
  WSQL_PATH_EMPTY = 1,        // null or empty name
  WSQL_PATH_MISSING = 5,      // READ: the file does not exist (or its folder, for EXPORT)
  WSQL_PATH_REFUSED = 6,      // "..", an absolute name not allowed, or a link leading outside
  WSQL_PATH_TOO_LONG = 7,     // the path would pass WSQL_MAX_FILE_PATH characters
  WSQL_PATH_SERVER_FILE = 8,  // EXPORT: the hub file, a page, style sheet or script of the file
                              // directory, the affinity file or an attribute file
};

// Builds in path (size bytes, at least WSQL_MAX_FILE_PATH + 1) the path of name for use: the
// file directory, "/" and the name, or the absolute name itself for an allowed export. The path
// is checked through the links it passes: its real location must stay inside the allowed folder.
// An export never replaces a file the server runs on (WSQL_PATH_SERVER_FILE). path is "" on
// failure.
STC1_ WSQL_ResolveFilePath(const char* name, WSQL_PathUse use, char* path, size_t size);

// The client fault text for a status of WSQL_ResolveFilePath (null for 0).
const char* WSQL_FilePathFault(STC1_ status);

// True when path (a real, absolute path) lies inside folder (any path; resolved here).
bool WSQL_PathInside(const char* path, const char* folder);

#endif
