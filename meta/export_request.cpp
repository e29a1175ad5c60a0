// meta/export_request.cpp: CT_Export: writes the assembled document to a file of the file
// directory or of an export folder, or hands it to the warehouse through the snapshot files.
// The snapshot files are shared by every request of the process: they are written and handed
// over under one lock, each through a temporary name and a rename.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "meta/meta_request.h"
#include "platform/hsv1.h"
#include "platform/khd.h"
#include "platform/ras1.h"
#include "server/http_server.h"
#include "server/server_start.h"

RAS1_DEFINE_UNIT(kshexprt);

const char WSQL_SnapshotMetafileText[] =
    "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)";

namespace {

const char kSnapshotFile[] = "kshsnap";
const char kMetafile[] = "kshsnap.hdr";
std::mutex snapshotMutex;

// Writes length bytes to name through a temporary file in the same folder and a rename, so a
// reader never sees a partial file. 0, or 8 after an error trace.
STC1_ replaceFile(const char* name, const char* data, size_t length) {
  char temporary[64];
  snprintf(temporary, sizeof temporary, "%s.%d.tmp", name, static_cast<int>(getpid()));
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  size_t written = 0;
  while (fd >= 0 && written < length) {
    ssize_t n = write(fd, data + written, length - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  int error = errno;
  bool ok = fd >= 0 && written == length;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (ok && rename(temporary, name) != 0) ok = false;
  if (!ok) {
    if (errno != 0) error = errno;
    RAS1_TRACE(RAS1_ERROR, "Unable to write \"%s\": errno %d, %s", name, error, strerror(error));
    (void)unlink(temporary);
    return KSH_FAULT;
  }
  return 0;
}

}  // namespace

WSQL_ExportRequest::WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document)
    : WSQL_MetaRequest(hub, conn, document),
      fileName(nullptr), fileNameLength(0), path(nullptr), file(-1), warehouse(0) {
  memset(&fileNameVariable, 0, sizeof fileNameVariable);
  fileNameVariable.start = -1;
}

WSQL_ExportRequest::~WSQL_ExportRequest() {
  if (file >= 0) close(file);
  free(path);
}

STC1_ WSQL_ExportRequest::initOnce() { return writeHistoryMetafile(); }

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
  STC1_ rc = WSQL_ResolveFilePath(expanded.c_str(), WSQL_PATH_EXPORT, path,
                                  WSQL_MAX_FILE_PATH + 1);
  if (rc != 0) {
    _conn->setRequestError(true, WSQL_FilePathFault(rc), expanded.c_str(), 0);
    return rc == WSQL_PATH_TOO_LONG ? STC1_(KSH_NO_ROOM) : STC1_(KSH_REFUSED);
  }
  RAS1_TRACE(RAS1_FLOW, "CT_Export filename \"%s\"", path);
  fileName = path;
  return 0;
}

STC1_ WSQL_ExportRequest::setupOutput() {
  STC1_ rc = WSQL_MetaRequest::setupOutput();
  if (rc != 0 || fileName == nullptr) return rc;
  rc = constructFilename();
  if (rc != 0 || strlen(path) < 2) return rc;
  // Created before the sub-requests run; a link in its place is never followed.
  file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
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
  size_t written = 0;
  while (written < resultsLength) {
    ssize_t n = write(file, results + written, resultsLength - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  int error = errno;
  bool ok = written == resultsLength;
  if (close(file) != 0) ok = false;
  file = -1;
  if (ok) return 0;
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
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%03d%02d%02d%02d%02d%02d%03d", local.tm_year, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0);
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
