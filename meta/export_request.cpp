// meta/export_request.cpp: CT_Export: writes the assembled document to a file of the file
// directory or of an export folder, or hands it to the warehouse through the snapshot files.
// Every file is written under a temporary name, flushed to the disk and renamed over its own, so
// a reader (or a restart after a crash) finds the old file or the whole new one. The snapshot
// files are shared by every request of the process: they are written and handed over under one
// lock.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "foundation/kshutil.h"
#include "meta/meta_request.h"
#include "platform/hsv1.h"
#include "platform/khd.h"
#include "platform/ras1.h"
#include "request/audit_trail.h"
#include "server/http_server.h"
#include "server/server_start.h"

RAS1_DEFINE_UNIT(kshexprt);

const char WSQL_SnapshotMetafileText[] =
    "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)";

namespace {

const char kSnapshotFile[] = "kshsnap";
const char kMetafile[] = "kshsnap.hdr";
std::mutex snapshotMutex;

std::atomic<unsigned> temporaryCount{0};

// A name beside path that no other request of any process uses at the same time.
std::string temporaryName(const char* path) {
  return std::string(path) + "." + std::to_string(getpid()) + "." +
         std::to_string(temporaryCount.fetch_add(1)) + ".tmp";
}

// Creates the temporary file for path; never follows or reuses an existing name. The descriptor
// or -1 (errno set).
int createTemporary(const std::string& temporary) {
  return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// Writes length bytes to fd, flushes them to the disk and closes fd. 0, or the errno of the
// first failure.
int writeAndClose(int fd, const char* data, size_t length) {
  size_t written = 0;
  int error = 0;
  while (written < length) {
    ssize_t n = write(fd, data + written, length - written);
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Moves the written temporary over path; on failure (error non-zero on entry or from the
// rename) the temporary goes and path is left as it was. 0, or the errno.
int replaceWith(const std::string& temporary, const char* path, int error) {
  if (error == 0 && rename(temporary.c_str(), path) != 0) error = errno;
  if (error != 0) (void)unlink(temporary.c_str());
  return error;
}

// Writes length bytes to name through a temporary file in the same folder and a rename. 0, or
// 8 after an error trace.
STC1_ replaceFile(const char* name, const char* data, size_t length) {
  std::string temporary = temporaryName(name);
  int fd = createTemporary(temporary);
  int error = fd < 0 ? errno : replaceWith(temporary, name, writeAndClose(fd, data, length));
  if (error != 0) {
    RAS1_TRACE(RAS1_ERROR, "Unable to write \"%s\": errno %d, %s", name, error, strerror(error));
    return KSH_FAULT;
  }
  return 0;
}

}  // namespace

WSQL_ExportRequest::WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document)
    : WSQL_MetaRequest(hub, conn, document),
      fileName(nullptr),
      fileNameLength(0),
      path(nullptr),
      file(-1),
      warehouse(0) {
  memset(&fileNameVariable, 0, sizeof fileNameVariable);
  fileNameVariable.start = -1;
}

WSQL_ExportRequest::~WSQL_ExportRequest() {
  if (file >= 0) {
    // The request ended before its results were written: the old export file stays.
    close(file);
    (void)unlink(temporary.c_str());
  }
  free(path);
}

STC1_ WSQL_ExportRequest::initOnce() {
  return writeHistoryMetafile();
}

STC1_ WSQL_ExportRequest::parseXML() {
  if (elementPresent("warehouse")) {
    warehouse = 1;
    return 0;
  }
  fileName = elementValue("filename");
  if (fileName == nullptr) return 0;
  fileNameLength = static_cast<uint32_t>(strlen(fileName));
  STC1_ rc = parseDateTimeVariable(fileName, &fileNameVariable);
  if (rc == KSH_NOT_FOUND) {
    fileNameVariable.start = -1;  // a name without a variable is used as it stands
    return 0;
  }
  if (rc != 0)
    _conn->setRequestError(true, "Invalid export filename date/time stamp variable.", fileName, 0);
  return rc;
}

STC1_ WSQL_ExportRequest::constructFilename() {
  std::string expanded(fileNameLength + 1, '\0');
  (void)insertDateTimeValue(fileName, &expanded[0], &fileNameVariable);
  expanded.resize(strlen(expanded.c_str()));
  path = static_cast<char*>(calloc(1, WSQL_MAX_FILE_PATH + 1));
  if (path == nullptr) return KSH_NO_ROOM;
  if (expanded.size() < 2) {
    // Too short to name a file: nothing is opened and nothing exported.
    RAS1_TRACE(RAS1_FLOW, "CT_Export filename \"%s\"", expanded.c_str());
    memcpy(path, expanded.c_str(), expanded.size() + 1);
    fileName = path;
    return 0;
  }
  STC1_ rc = WSQL_ResolveFilePath(expanded.c_str(), WSQL_PATH_EXPORT, path, WSQL_MAX_FILE_PATH + 1);
  if (rc != 0) {
    _conn->setRequestError(true, WSQL_FilePathFault(rc), expanded.c_str(), 0);
    return rc == WSQL_PATH_TOO_LONG ? STC1_(KSH_NO_ROOM) : STC1_(KSH_REFUSED);
  }
  RAS1_TRACE(RAS1_FLOW, "CT_Export filename \"%s\"", path);
  WSQL_AuditScope::describe("CT_Export", path, "");
  fileName = path;
  return 0;
}

STC1_ WSQL_ExportRequest::setupOutput() {
  STC1_ rc = WSQL_MetaRequest::setupOutput();
  if (rc != 0 || fileName == nullptr) return rc;
  rc = constructFilename();
  if (rc != 0 || strlen(path) < 2) return rc;
  // Created before the sub-requests run, so that a file that cannot be written is refused first.
  // A link or anything but a plain file in the export file's place is refused as before.
  struct stat existing;
  bool refused = lstat(path, &existing) == 0 && !S_ISREG(existing.st_mode);
  if (refused) errno = S_ISLNK(existing.st_mode) ? ELOOP : EISDIR;
  temporary = temporaryName(path);
  file = refused ? -1 : createTemporary(temporary);
  if (file < 0) {
    RAS1_TRACE(RAS1_ERROR, "Unable to open export file \"%s\": %s", path, strerror(errno));
    _conn->setRequestError(true, "Unable to open export file.", path, 0);
    return KSH_NOT_FOUND;
  }
  return 0;
}

STC1_ WSQL_ExportRequest::processResults() {
  if (fileName != nullptr) return strlen(fileName) >= 2 ? exportFile() : STC1_(0);
  if (warehouse) return exportTable();
  return KSH_REFUSED;
}

STC1_ WSQL_ExportRequest::exportFile() {
  if (file < 0) return 0;
  int error = writeAndClose(file, results, resultsLength);
  file = -1;
  error = replaceWith(temporary, path, error);
  if (error == 0) return 0;
  RAS1_TRACE(RAS1_ERROR, "Unable to write export file \"%s\": %s", path, strerror(error));
  _conn->setRequestError(false, "Unable to write export file.", nullptr, 0);
  return KSH_FAULT;
}

STC1_ WSQL_ExportRequest::writeHistoryMetafile() {
  return replaceFile(kMetafile, WSQL_SnapshotMetafileText, sizeof WSQL_SnapshotMetafileText - 1);
}

STC1_ WSQL_ExportRequest::writeHistoryData() {
  char* record = static_cast<char*>(malloc(WSQL_SNAPSHOT_RECORD));
  if (record == nullptr) return KSH_NO_ROOM;
  memset(record, ' ', WSQL_SNAPSHOT_RECORD);
  memcpy(record, subRequest.userid, 16);  // zero bytes after a shorter id, as held
  char stamp[17];
  genTimeStamp(stamp);
  memcpy(record + 16, stamp, 16);
  size_t data = resultsLength < WSQL_SNAPSHOT_DATA ? resultsLength : WSQL_SNAPSHOT_DATA;
  if (data > 0) memcpy(record + 32, results, data);
  STC1_ rc = replaceFile(kSnapshotFile, record, WSQL_SNAPSHOT_RECORD);
  free(record);
  return rc;
}

STC1_ WSQL_ExportRequest::exportTable() {
  std::lock_guard<std::mutex> hold(snapshotMutex);
  // The metafile is written again with each snapshot: it may have gone since the start.
  STC1_ rc = writeHistoryMetafile();
  if (rc == 0) rc = writeHistoryData();
  if (rc != 0) return rc;
  const HSV1_LocalServer* local = gAnchor != nullptr ? gAnchor->localServer : nullptr;
  char names[2 * HSV1_NAME_SIZE + 2];
  size_t used = 0;
  const char* serverName = "";
  if (local != nullptr) {
    serverName = local->serverName;
    for (const char* name : {local->managementServerName, local->serverName}) {
      size_t n = strnlen(name, HSV1_NAME_SIZE - 1);
      memcpy(names + used, name, n);
      used += n;
      names[used++] = '\0';
    }
  }
  names[used] = '\0';
  int status = KHD_ExportHistory(KHD_EXPORT_SNAPSHOT, kSnapshotFile, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, serverName, nullptr, nullptr, nullptr,
                                 names, nullptr, nullptr);
  if (status != 0)
    _conn->setRequestError(false, "Error attempting to export to Data Warehouse.", nullptr, 0);
  return 0;
}
