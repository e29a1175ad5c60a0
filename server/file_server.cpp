// server/file_server.cpp: serves files of the file directory. Every name is opened beneath the
// directory by the kernel (no "..", absolute path or symbolic link may leave it); the directory's
// descriptor is opened once and then only read, so any request thread may serve at once.
#include "server/file_server.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/ras1.h"
#include "request/hub.h"
#include "server/file_cache.h"
#include "server/http_server.h"
#include "server/server_start.h"

RAS1_DEFINE_UNIT(kshfile);

namespace {

// clang-format off
static const struct {
  const char* ext;
  size_t length;
  KDH1_media_t media;
} kMediaTypes[] = {
    /* extension  length  media */
    {"htm", 3, KDH1_MEDIA_HTML},  {"html", 4, KDH1_MEDIA_HTML}, {"txt", 3, KDH1_MEDIA_TEXT},
    {"kpl", 3, KDH1_MEDIA_TEXT},  {"xml", 3, KDH1_MEDIA_XML},   {"xsl", 3, KDH1_MEDIA_XML},
    {"xul", 3, KDH1_MEDIA_XML},   {"wsdl", 4, KDH1_MEDIA_XML},  {"css", 3, KDH1_MEDIA_CSS},
    {"pdf", 3, KDH1_MEDIA_PDF},   {nullptr, 0, KDH1_MEDIA_BINARY}};
// clang-format on

const size_t kDateSize = 100;

int directoryFd = -1;
pthread_once_t directoryOnce = PTHREAD_ONCE_INIT;

void openDirectory() {
  directoryFd = ::open(WSQL_GetFileDirectory(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The file directory's descriptor, or -1.
int fileDirectory() {
  pthread_once(&directoryOnce, openDirectory);
  return directoryFd;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the %XX escapes of name into out. False for a malformed escape or one that encodes a
// byte with a meaning in paths (NUL, "/", "\", "."), which only an attempt to leave the directory
// would send encoded.
bool decodeName(const std::string& name, std::string* out) {
  out->clear();
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%') {
      int high = i + 2 < name.size() ? hexValue(name[i + 1]) : -1;
      int low = i + 2 < name.size() ? hexValue(name[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      if (c == '\0' || c == '/' || c == '\\' || c == '.') return false;
      i += 2;
    } else if (c == '\\') {
      return false;
    }
    out->push_back(c);
  }
  return true;
}

// The file name the path names under the hub's service; see serveFile.
std::string fileNameOf(const char* pathInfo, const WSQL_Hub* hub) {
  std::string path(pathInfo);
  for (char& c : path) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string service(hub->_service != nullptr ? hub->_service : "");
  size_t at = path.find(service);
  size_t slash = at == std::string::npos ? std::string::npos : path.find('/', at + service.size());
  std::string file = slash != std::string::npos
                         ? path.substr(slash)
                         : std::string(BSS1_GetEnv("KSH_DEFAULTFILE", "/kshhsoap.htm"));
  if (!file.empty() && file[0] == '/') file.erase(0, 1);
  if (file == "kshxhubs.xml") file = WSQL_GetHubFileName();
  return file;
}

long openat2Beneath(const char* name, unsigned long long resolve) {
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = resolve;
  return syscall(SYS_openat2, directoryFd, name, &how, sizeof how);
}

// Opens the real path of name when it lies inside the file directory, so that a link with an
// absolute target back inside it is an ordinary file there. With openat2 the remainder is opened
// beneath the directory again with every link refused: a link changed after the check cannot
// lead out. -1 with errno (EXDEV when the real path is outside) otherwise.
int openResolved(const char* name, bool haveOpenat2) {
  std::string path = std::string(WSQL_GetFileDirectory()) + "/" + name;
  char* real = realpath(path.c_str(), nullptr);
  char* base = realpath(WSQL_GetFileDirectory(), nullptr);
  size_t baseLength = base != nullptr ? strlen(base) : 0;
  bool inside = real != nullptr && base != nullptr && strncmp(real, base, baseLength) == 0 &&
                real[baseLength] == '/';
  int error = real == nullptr ? errno : EXDEV;
  int result = -1;
  if (inside && haveOpenat2) {
    result = static_cast<int>(openat2Beneath(
        real + baseLength + 1, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    error = errno;
  } else if (inside) {
    result = ::open(real, O_RDONLY | O_CLOEXEC);
    error = errno;
  }
  free(real);
  free(base);
  if (result < 0) errno = error;
  return result;
}

// Opens name beneath the file directory. The descriptor, or -1 with errno; EXDEV (or ELOOP) when
// the name would leave the directory.
int openBeneath(const char* name) {
  if (fileDirectory() < 0) return -1;
  long fd = openat2Beneath(name, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0) return static_cast<int>(fd);
  // The kernel refuses every absolute link beneath the directory, even one that points back
  // inside; such a name is resolved and checked instead. Without openat2 every name is.
  if (errno == EXDEV) return openResolved(name, true);
  if (errno == ENOSYS || errno == EPERM) return openResolved(name, false);
  return -1;
}

// The hub file changes while pages show it: a browser must ask for it each time.
bool isHubFile(const std::string& name) {
  size_t slash = name.rfind('/');
  const char* base = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  return strcasecmp(base, WSQL_GetHubFileName()) == 0;
}

// The Last-Modified value of a modification time.
void formatDate(const struct timespec& modified, char* date, size_t size) {
  struct tm utc;
  gmtime_r(&modified.tv_sec, &utc);
  if (strftime(date, size, "%a, %d %b %Y %H:%M:%S GMT", &utc) == 0) date[0] = '\0';
}

void sendHead(WSQL_HttpServer* connection, const std::string& name, const char* date,
              unsigned length) {
  KDH1_sendhdr_struct headers[2];
  unsigned count = 0;
  if (date[0] != '\0') headers[count++] = {18, static_cast<int>(strlen(date)), date};
  if (isHubFile(name)) headers[count++] = {KDH1_SEND_NO, 5, "cache"};
  KDH1_media_t media = WSQL_FileServer::determineMediaType(name.c_str());
  RAS1_TRACE(RAS1_FLOW, "Serving file: %s, size=%u, media=%d", name.c_str(), length, media);
  (void)connection->writeHeaders(0, media, length, count, count ? headers : nullptr);
}

// Reads what fd holds to its end into content, with room for one byte more than the file is
// long first: only a file that grew since its stat needs more. False when a read failed
// (content holds what came before).
bool readWhole(int fd, const struct stat& status, std::string* content) {
  content->resize(static_cast<size_t>(status.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == content->size()) content->resize(2 * got);
    ssize_t n = ::read(fd, &(*content)[got], content->size() - got);
    if (n <= 0) {
      content->resize(got);
      return n == 0;
    }
    got += static_cast<size_t>(n);
  }
}

// A small file is read whole in one piece and its copy kept for the next request when the name
// still names the file opened (seen: its state before the open, taken at readAt).
void sendWhole(WSQL_HttpServer* connection, int fd, const std::string& name,
               const struct stat& status, const WSQL_FileState* seen,
               const struct timespec& readAt) {
  std::shared_ptr<WSQL_KeptFile> file = std::make_shared<WSQL_KeptFile>();
  file->state = WSQL_StateOf(status);
  bool whole = readWhole(fd, status, &file->content);
  formatDate(status.st_mtim, file->lastModified, sizeof file->lastModified);
  unsigned length = static_cast<unsigned>(file->content.size());
  sendHead(connection, name, file->lastModified, length);
  (void)connection->writeClient(file->content.data(), &length);  // a failed write is not checked
  if (whole && seen != nullptr && *seen == file->state &&
      file->content.size() == static_cast<size_t>(status.st_size))
    WSQL_TheFileCache().keep(name, std::move(file), readAt);
}

void sendFile(WSQL_HttpServer* connection, int fd, const std::string& name,
              const struct stat& status) {
  char date[kDateSize];
  formatDate(status.st_mtim, date, sizeof date);
  sendHead(connection, name, date, static_cast<unsigned>(status.st_size));
  WSQL_ResponseBuffer* buffer = connection->buffer;
  size_t capacity = buffer->capacity;
  for (;;) {
    size_t got = 0;
    ssize_t n = 0;
    while (got < capacity && (n = ::read(fd, buffer->data + got, capacity - got)) > 0)
      got += static_cast<size_t>(n);
    if (got == 0) break;
    unsigned sent = static_cast<unsigned>(got);
    (void)connection->writeClient(buffer->data, &sent);  // a failed write is not checked
    if (got < capacity) {
      RAS1_TRACE(RAS1_DETAIL, "finished file: %s Sent %d bytes", name.c_str(),
                 static_cast<int>(got));
      break;
    }
    RAS1_TRACE(RAS1_DETAIL, "file: %s Sent %d bytes", name.c_str(), static_cast<int>(got));
  }
  buffer->used = 0;
  buffer->pendingLength = false;
}

void sendKept(WSQL_HttpServer* connection, const WSQL_KeptFile& file, const std::string& name) {
  unsigned length = static_cast<unsigned>(file.content.size());
  RAS1_TRACE(RAS1_FLOW, "Serving the kept copy of file: %s", name.c_str());
  sendHead(connection, name, file.lastModified, length);
  (void)connection->writeClient(file.content.data(), &length);  // a failed write is not checked
}

// The missing file's answer: an HTML page, or an XML error document for an XSL view. Both carry
// 404 so that clients see the failure; the echoed texts are escaped.
void sendNotFound(WSQL_HttpServer* connection, const std::string& name) {
  connection->parseQueryString();
  const char* xsl = connection->getQueryValue("xsl");
  if (xsl != nullptr) {
    (void)connection->writeHeaders(KDH1_HTTP(404), KDH1_MEDIA_XML, 0, 0, nullptr);
    (void)connection->append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"");
    (void)connection->appendText(xsl);
    (void)connection->append(
        "\" ?>\n<REQUEST>\n<PARMS>\n<error>Not found</error>\n</PARMS>\n</REQUEST>");
  } else {
    (void)connection->writeHeaders(KDH1_HTTP(404), KDH1_MEDIA_HTML, 0, 0, nullptr);
    (void)connection->append("<HTML><HEAD><TITLE>File ");
    (void)connection->appendText(name.c_str());
    (void)connection->append(" not found</TITLE></HEAD><BODY><H3>File <EM>");
    (void)connection->appendText(name.c_str());
    (void)connection->append("</EM> not found</H3> </BODY></HTML>");
  }
  (void)connection->writeClientBuffer();
}

}  // namespace

KDH1_media_t WSQL_FileServer::determineMediaType(const char* name) {
  const char* point = strchr(name, '.');
  if (point == nullptr) return 2;
  const char* extension = point + 1;
  size_t length = strlen(extension);
  int row = 0;
  for (; kMediaTypes[row].ext != nullptr; ++row)
    if (kMediaTypes[row].length == length &&
        BSS1_Match(extension, kMediaTypes[row].ext, length) == 0)
      break;
  return kMediaTypes[row].media;
}

unsigned WSQL_FileServer::serveFile(WSQL_HttpServer* connection, WSQL_Hub* hub) {
  const char* pathInfo = connection->getPathInfo();
  RAS1_TRACE(RAS1_DETAIL, "Serving file with path info = %s", pathInfo);
  std::string raw = fileNameOf(pathInfo, hub);
  std::string name;
  if (raw.empty() == false && (raw[0] == '.' || raw[0] == '/' ||
                               raw.find("..") != std::string::npos || !decodeName(raw, &name))) {
    (void)connection->returnError(KDH1_INVALID, "Illegal filename specified", 0);
    return 0;
  }
  if (name.empty()) name = "default.htm";
  // The name's state now: when it still names the very file a copy was read from, the copy is
  // that file. A link is never that file, so names that are links are always opened beneath.
  struct timespec readAt;
  clock_gettime(CLOCK_REALTIME, &readAt);
  struct stat named;
  int directory = fileDirectory();
  bool statted = directory >= 0 &&
                 fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISREG(named.st_mode);
  WSQL_FileState seen = statted ? WSQL_StateOf(named) : WSQL_FileState{};
  if (statted) {
    std::shared_ptr<const WSQL_KeptFile> kept = WSQL_TheFileCache().find(name, seen);
    if (kept != nullptr) {
      sendKept(connection, *kept, name);
      return 0;
    }
  }
  int fd = openBeneath(name.c_str());
  if (fd < 0 && (errno == EXDEV || errno == ELOOP)) {
    (void)connection->returnError(KDH1_INVALID, "Illegal filename specified", 0);
    return 0;
  }
  struct stat status;
  if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    ::close(fd);  // a folder or device is no file to send
    fd = -1;
  }
  if (fd < 0) {
    RAS1_TRACE(RAS1_FLOW, "No such file: %s/%s", WSQL_GetFileDirectory(), name.c_str());
    sendNotFound(connection, name);
    return 0;
  }
  if (status.st_size <= static_cast<off_t>(WSQL_FileCache::kMaxFileBytes)) {
    sendWhole(connection, fd, name, status, statted ? &seen : nullptr, readAt);
  } else {
    sendFile(connection, fd, name, status);
  }
  ::close(fd);
  return 0;
}
