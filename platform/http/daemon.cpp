// platform/http/daemon.cpp: the services of the process's one HTTP listener, their routing and
// the listener's settings and lifecycle; the front (front.cpp) carries the connections. gMutex
// guards the service list and the running front; gLifecycle serialises starting and stopping the
// listener (never taken while holding gMutex).
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/bss1.h"
#include "platform/http/front.h"
#include "platform/metrics.h"
#include "platform/ras1.h"

// Turns a parsed request into a reply and ties the listener's life to the service list. The first
// KDH1_New starts the front and the KDH1_Delete that empties the list stops it. For each request
// Serve tries "/", then the listener's own paths, then the service named by the first path
// segment, then the unnamed catch-all, and answers 404 when none fits. A service found this way
// stays held by a reference count until its callback returns, so a delete meanwhile only unlinks
// it. Where both locks are needed, gLifecycle is taken before gMutex.
RAS1_DEFINE_UNIT(kdh1http);

namespace {

using Settings = kdh1::Settings;

// Lives on the list until KDH1_Delete unlinks it, and in memory until the last holder lets go. The
// next link, refs, deleted and the replaceable texts change under gMutex once the service is
// listed; name, callback, userData and label stay as KDH1_New set them, which lets Serve read them
// without the lock.
struct Service {
  int handle;
  char* name;       // the path segment it answers
  char* title;      // null = none
  char* published;  // null until published
  KDH1_callback_t callback;
  void* userData;
  unsigned label;  // its slot in the metrics
  int refs;        // holders besides the list: requests in progress and listeners
  bool deleted;
  Service* next;
  // Atomic because Serve reads it without gMutex while KDH1_TryOnIoThread may be setting it.
  std::atomic<bool> triesOnIoThread;  // its callback keeps to KDH1_MustNotWait (KDH1_TryOnIoThread)
};

const char kDefaultListen[] = "127.0.0.1:8765";
// 16 << 20 is 16777216 bytes, 16 MiB; the header default below is 24 << 10, 24576 bytes.
const unsigned long long kDefaultMaxBody = 16ull << 20;
const unsigned kDefaultMaxHeader = 24u << 10;
const unsigned kDefaultMaxConnections = 10000;
const unsigned kDefaultIdleSeconds = 60;
const unsigned kDefaultHeaderSeconds = 30;
const unsigned kDefaultBodySeconds = 60;
const unsigned kDefaultMaxWorkers = 256;

pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
// Broadcast when a service joins or leaves the list. KDH1_WaitListening and KDH1_Listen share it,
// so each tests its own condition again after waking.
pthread_cond_t gChanged = PTHREAD_COND_INITIALIZER;
pthread_mutex_t gLifecycle = PTHREAD_MUTEX_INITIALIZER;
kdh1::Front* gFront = nullptr;
int gPort = 0;
Service* gServices = nullptr;
// Counts up and is never reused, so a handle below it that is not on the list must have belonged
// to a deleted service; KDH1_Listen relies on that. Starting at 1 leaves 0 to mean no handle.
int gNextHandle = 1;
char* gListenOverride = nullptr;
// Set per thread while a service callback runs, so that KDH1_Delete can tell it was called from
// inside a request and must not wait for that request.
thread_local bool tInCallback = false;
std::atomic<KDH1_health_t> gHealthCheck{nullptr};

// The cores this process may run on (fewer than the machine's under taskset or a cpuset).
unsigned usableCores() {
  // The affinity call can fail, for instance when the machine has more cores than a cpu_set_t
  // holds; the online count then stands in, and 1 if that is unknown too.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// ---- settings ----

// Parses "ADDR:PORT" or "[ADDR6]:PORT" into a socket address. False when malformed.
bool parseListen(const char* text, Settings* out) {
  if (text == nullptr) return false;
  char host[80];
  const char* portText;
  if (text[0] == '[') {
    const char* close = strchr(text, ']');
    // For "[::1]:8080" the bracket is at index 4, so the host is 4 - 1 = 3 characters, "::1", and
    // the port text starts two past the bracket. The length must be below the size of host to
    // leave room for the NUL.
    if (close == nullptr || close[1] != ':' || static_cast<size_t>(close - text - 1) >= sizeof host)
      return false;
    memcpy(host, text + 1, close - text - 1);
    host[close - text - 1] = '\0';
    portText = close + 2;
  } else {
    // The last colon separates the port.
    const char* colon = strrchr(text, ':');
    if (colon == nullptr || static_cast<size_t>(colon - text) >= sizeof host) return false;
    memcpy(host, text, colon - text);
    host[colon - text] = '\0';
    portText = colon + 1;
  }
  char* end;
  // strtoul sets errno only on overflow, so an old value has to be cleared for the test below to
  // mean anything.
  errno = 0;
  unsigned long port = strtoul(portText, &end, 10);
  // The first test catches an empty port, the second trailing characters. "-1" wraps to a huge
  // number and fails the range test. Port 0 passes and lets the system choose a port, which
  // StartFront reports back.
  if (*portText == '\0' || *end != '\0' || errno != 0 || port > 65535) return false;
  addrinfo hints{};
  // Numeric only: a host name is refused here rather than looked up, so parsing never waits for a
  // name server.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  char service[8];
  snprintf(service, sizeof service, "%lu", port);
  if (getaddrinfo(host, service, &hints, &found) != 0 || found == nullptr) return false;
  // The family follows from the text, IPv4 or IPv6, so the length has to travel with the address.
  memcpy(&out->address, found->ai_addr, found->ai_addrlen);
  out->addressLength = found->ai_addrlen;
  freeaddrinfo(found);
  snprintf(out->addressText, sizeof out->addressText, "%s", text);
  return true;
}

// Returns the environment's number when it is usable, else the fallback. A setting that is merely
// absent falls back silently; only a malformed one is logged.
unsigned long long numberSetting(const char* name, unsigned long long fallback, long lowest,
                                 long highest) {
  long value = 0;
  int found = BSS1_ReadEnvNumber(name, lowest, highest, &value);
  if (found == BSS1_SETTING_MALFORMED) {
    RAS1_TRACE(RAS1_ERROR, "%s=\"%s\" is not a number from %ld to %ld; using %llu", name,
               BSS1_GetEnv(name, ""), lowest, highest, fallback);
  }
  return found == 0 ? static_cast<unsigned long long>(value) : fallback;
}

// Reads the settings of a new listener. False when the listen address is malformed.
bool readSettings(Settings* out) {
  // An address given to KDH1_SetListenAddress wins over KSH_LISTEN, which wins over the default.
  // They are read at each start, so a change takes effect with the next listener, not the running
  // one.
  const char* listen = gListenOverride;
  if (listen == nullptr) listen = BSS1_GetEnv("KSH_LISTEN", kDefaultListen);
  if (!parseListen(listen, out)) {
    RAS1_TRACE(RAS1_ERROR, "Listen address \"%s\" is not ADDR:PORT", listen);
    return false;
  }
  // The body must stay below 2 GiB: entity lengths travel as int.
  out->maxBody = numberSetting("KSH_HTTP_MAX_BODY", kDefaultMaxBody, 0, 0x7FFFFFFEull);
  out->maxHeader = numberSetting("KSH_HTTP_MAX_HEADER", kDefaultMaxHeader, 1024, 1u << 24);
  out->maxConnections =
      numberSetting("KSH_HTTP_MAX_CONNECTIONS", kDefaultMaxConnections, 1, 1000000);
  out->idleSeconds = numberSetting("KSH_HTTP_IDLE_SECONDS", kDefaultIdleSeconds, 1, 86400);
  out->headerSeconds = numberSetting("KSH_HTTP_HEADER_SECONDS", kDefaultHeaderSeconds, 1, 86400);
  out->bodySeconds = numberSetting("KSH_HTTP_BODY_SECONDS", kDefaultBodySeconds, 1, 86400);
  // One I/O thread per usable core unless KSH_HTTP_THREADS says otherwise.
  unsigned cores = usableCores();
  out->ioThreads = numberSetting("KSH_HTTP_THREADS", cores, 1, 1024);
  out->maxWorkers = numberSetting("KSH_HTTP_MAX_WORKERS", kDefaultMaxWorkers, 1, 100000);
  return true;
}

// ---- services (gMutex held) ----

Service* findHandle(int handle) {
  for (Service* s = gServices; s != nullptr; s = s->next) {
    if (s->handle == handle) return s;
  }
  return nullptr;
}

// Compares whole names without regard to case: "SOAP" finds "soap", but "soa" does not, as the
// lengths must match first. A length of 0 finds only the unnamed service.
Service* findName(const char* name, size_t length) {
  for (Service* s = gServices; s != nullptr; s = s->next) {
    if (strlen(s->name) == length && strncasecmp(s->name, name, length) == 0) return s;
  }
  return nullptr;
}

void freeService(Service* s) {
  free(s->name);
  free(s->title);
  free(s->published);
  delete s;
}

// Drops one hold. Reaching zero frees the service only if it was deleted; otherwise the list still
// owns it. The caller must not touch it afterwards.
void releaseLocked(Service* s) {
  if (--s->refs == 0 && s->deleted) freeService(s);
}

void release(Service* s) {
  pthread_mutex_lock(&gMutex);
  releaseLocked(s);
  pthread_mutex_unlock(&gMutex);
}

// The service a path goes to (held), or null: its first segment's service, else the catch-all.
Service* route(const char* path, size_t pathLength) {
  // Skips one leading slash. For "/soap/x" the segment starts at "soap", the next slash ends it
  // and the length is 4; for "/soap" there is no further slash and the end of the path ends it.
  const char* segment = path + (pathLength != 0 && path[0] == '/');
  const char* end = static_cast<const char*>(memchr(segment, '/', path + pathLength - segment));
  size_t length = (end != nullptr ? end : path + pathLength) - segment;
  pthread_mutex_lock(&gMutex);
  Service* s = findName(segment, length);
  if (s == nullptr) s = findName("", 0);
  // Counted under the same lock as the lookup; otherwise KDH1_Delete could free the service
  // between finding and holding it. The caller must release it.
  if (s != nullptr) s->refs++;
  pthread_mutex_unlock(&gMutex);
  return s;
}

// The bare service path ("/soap") answered by a redirect to the service's folder ("/soap/"): its
// pages name their style sheets, links and POST targets relative to it.
void folderRedirect(KDH1_exchange* ex) {
  KDH1_Bytes location;
  bool query = ex->query[0] != '\0';
  // Slash and query are joined so that "/soap?wsdl" becomes "/soap/?wsdl". The last append adds
  // the terminating NUL, since location.data is used as a C string below.
  bool built = location.append(ex->uri, ex->pathLength) && location.append("/", 1) &&
               (!query || (location.append("?", 1) && location.appendText(ex->query))) &&
               location.append("", 1);
  if (!built) {
    kdh1::Page(ex, 500, "Internal Server Error", "The server is short of memory.", nullptr);
    return;
  }
  kdh1::Page(ex, 301, "Moved Permanently", "", nullptr);
  KDH1_Bytes* page = &ex->reply;
  // Page set up the status and the exchange; its text is dropped and replaced by one that links to
  // the new location.
  page->used = 0;
  page->appendText(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Moved Permanently"
      "</title></head><body><h1>Moved Permanently</h1><p>The service is at <a href=\"");
  // The location comes from the request, so it is escaped before it goes into the HTML, both as
  // attribute and as text.
  kdh1::AppendEscaped(page, location.data);
  page->appendText("\">");
  kdh1::AppendEscaped(page, location.data);
  page->appendText("</a>.</p></body></html>\n");
  KDH1_sendhdr_struct header = {KDH1_SEND_LOCATION, -1, location.data};
  // KDH1__AddReplyHeader needs a free place in the array; Location takes one, so one is allocated.
  ex->headers = static_cast<KDH1_ReplyHeader*>(calloc(1, sizeof(KDH1_ReplyHeader)));
  if (ex->headers == nullptr || KDH1__AddReplyHeader(ex, header) != KDH1_OK) {
    kdh1::Page(ex, 500, "Internal Server Error", "The server is short of memory.", nullptr);
    return;
  }
  ex->options |= KDH1_ACTIVITY_PERSIST;
}

// True for a GET or HEAD of exactly "/NAME" where NAME is a service of its own: the bare service
// path. A POST keeps going to the service, so that SOAP clients posting to it are not turned away.
bool isBareServicePath(const KDH1_exchange* ex, const Service* service) {
  if (strcmp(ex->method, "GET") != 0 && strcmp(ex->method, "HEAD") != 0) return false;
  size_t length = strlen(service->name);
  // The catch-all has length 0 and is excluded, since "/" has no folder to redirect to. For "soap"
  // the path must be 4 + 1 = 5 long, so "/soap/" does not match and the redirect cannot loop.
  return length != 0 && ex->pathLength == length + 1 && ex->uri[0] == '/' &&
         strncasecmp(ex->uri + 1, service->name, length) == 0;
}

// ---- requests ----

unsigned methodCode(const char* method) {
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
  for (unsigned i = 0; i < sizeof kMethods / sizeof kMethods[0]; i++) {
    // The code is the position in the table plus one, so "POST" gives 3, and 0 is left for methods
    // not listed. Case matters, as it does in HTTP.
    if (strcmp(method, kMethods[i]) == 0) return i + 1;
  }
  return 0;
}

// The "/" page: every published service with its title.
void listServices(KDH1_exchange* ex) {
  kdh1::Page(ex, 200, "Web services", "", nullptr);
  KDH1_Bytes* page = &ex->reply;
  page->used = 0;
  page->appendText(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Web services</title>"
      "</head><body><h1>Web services</h1>\n<ul>\n");
  // Held while the list is written out, because KDH1_PublishService may free and replace the
  // titles and KDH1_Delete may unlink a service.
  pthread_mutex_lock(&gMutex);
  int listed = 0;
  for (Service* s = gServices; s != nullptr; s = s->next) {
    if (s->published == nullptr) continue;
    listed++;
    page->appendText("<li><a href=\"/");
    kdh1::AppendEscaped(page, s->name);
    // A named service is linked with its trailing slash, which spares the browser the redirect
    // from the bare path.
    page->appendText(s->name[0] != '\0' ? "/\">" : "\">");
    kdh1::AppendEscaped(page, s->name[0] != '\0' ? s->name : "(default)");
    page->appendText("</a> ");
    kdh1::AppendEscaped(page, s->published);
    if (s->title != nullptr) {
      page->appendText(": ");
      kdh1::AppendEscaped(page, s->title);
    }
    page->appendText("</li>\n");
  }
  pthread_mutex_unlock(&gMutex);
  page->appendText(listed != 0 ? "</ul>\n" : "</ul>\n<p>No services are published.</p>\n");
  page->appendText("</body></html>\n");
  // The listing may be kept alive like any page.
  ex->options |= KDH1_ACTIVITY_PERSIST;
}

// ---- the listener's own paths ----

bool isPath(const KDH1_exchange* ex, const char* path) {
  // An exact match, case included: "/health/" or "/Health" is not the listener's own path and goes
  // on to the services.
  size_t length = strlen(path);
  return ex->pathLength == length && memcmp(ex->uri, path, length) == 0;
}

bool readsOnly(const KDH1_exchange* ex) {
  return strcmp(ex->method, "GET") == 0 || strcmp(ex->method, "HEAD") == 0;
}

void notAllowed(KDH1_exchange* ex) {
  kdh1::Page(ex, 405, "Method Not Allowed", "This path answers GET and HEAD only.", nullptr);
  KDH1_sendhdr_struct allow = {KDH1_SEND_RAW, -1, "Allow: GET, HEAD"};
  ex->headers = static_cast<KDH1_ReplyHeader*>(calloc(1, sizeof(KDH1_ReplyHeader)));
  if (ex->headers != nullptr) (void)KDH1__AddReplyHeader(ex, allow);
  ex->options |= KDH1_ACTIVITY_PERSIST;
}

// The metrics exposition, written straight into the reply; a text that outgrew the room is
// written again into as much as it said it needs.
void serveMetrics(KDH1_exchange* ex) {
  KDH1__FreeReplyHeaders(ex);
  KDH1_Bytes* out = &ex->reply;
  out->used = 0;
  // Starts with the memory the reply buffer already has, or 16 KiB if that is less.
  size_t room = out->capacity > (16u << 10) ? out->capacity : (16u << 10);
  for (;;) {
    if (!out->reserve(room)) {
      kdh1::Page(ex, 500, "Internal Server Error", "The server is short of memory.", nullptr);
      return;
    }
    size_t length = MTR_WriteExposition(out->data, out->capacity);
    // Equal is not enough, so the text counts as complete only when shorter than the capacity. The
    // text may grow between two tries, hence the 4 KiB on top: a reported 20000 asks for 24096
    // next time.
    if (length < out->capacity) {
      out->used = length;
      break;
    }
    room = length + (4u << 10);
  }
  ex->responded = true;
  ex->entityCreated = true;
  ex->media = KDH1_MEDIA_METRICS;
  ex->httpStatus = 200;
  ex->options |= KDH1_ACTIVITY_PERSIST;
}

void appendJsonText(KDH1_Bytes* out, const char* text) {
  for (const char* p = text; *p != '\0'; p++) {
    // Unsigned, since a plain char may be negative, and bytes of UTF-8 text would then pass for
    // control characters below 0x20.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      char escaped[2] = {'\\', static_cast<char>(c)};
      out->append(escaped, 2);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out->appendText(escaped);
    } else {
      out->append(p, 1);
    }
  }
}

// 200 while the listener runs and the health check passes, else 503 with the reason.
void serveHealth(KDH1_exchange* ex) {
  char reason[256] = "";
  pthread_mutex_lock(&gMutex);
  // False while a stop drains: KDH1_Delete clears gFront before the front winds down, so requests
  // still being answered report unavailable.
  bool listening = gFront != nullptr;
  pthread_mutex_unlock(&gMutex);
  int failed = 0;
  KDH1_health_t check = gHealthCheck.load();
  if (!listening) {
    failed = 1;
    snprintf(reason, sizeof reason, "the listener is stopping");
  } else if (check != nullptr) {
    // Called without gMutex, so a check may itself use calls that take it. A result other than 0
    // means failure; text left in reason after a pass is sent as "detail".
    failed = check(reason, sizeof reason);
    reason[sizeof reason - 1] = '\0';
  }
  kdh1::Page(ex, failed ? 503 : 200, "", "", nullptr);
  KDH1_Bytes* out = &ex->reply;
  out->used = 0;
  out->appendText(failed ? "{\"status\":\"unavailable\",\"reason\":\"" : "{\"status\":\"ok\"");
  if (!failed && reason[0] != '\0') out->appendText(",\"detail\":\"");
  appendJsonText(out, reason);
  // The quote closes a string opened above, which exists when the check failed or left a text. A
  // plain pass gives {"status":"ok"} and nothing more.
  out->appendText(failed || reason[0] != '\0' ? "\"}\n" : "}\n");
  ex->media = KDH1_MEDIA_JSON;
  if (failed) RAS1_TRACE(RAS1_DETAIL, "Health check failed: %s", reason);
  ex->options |= KDH1_ACTIVITY_PERSIST;
}

// Answers the listener's own paths; false for any other path.
bool servedByListener(KDH1_exchange* ex) {
  // With metrics off, "/metrics" is an ordinary path that a service may answer.
  bool metrics = isPath(ex, "/metrics") && MTR_Enabled();
  if (!metrics && !isPath(ex, "/health")) return false;
  if (!readsOnly(ex)) {
    notAllowed(ex);
  } else if (metrics) {
    serveMetrics(ex);
  } else {
    serveHealth(ex);
  }
  return true;
}

}  // namespace

// Only the health path counts: it runs the check set by KDH1_SetHealthCheck, whose duration
// nothing here bounds.
bool kdh1::WaitsLong(const KDH1_exchange* ex) {
  return isPath(ex, "/health");
}

void kdh1::Serve(KDH1_exchange* ex) {
  if (ex->pathLength == 1 && ex->uri[0] == '/') {
    listServices(ex);
    return;
  }
  // Asked before routing, so a service named "health" does not get "/health" itself, only paths
  // below it such as "/health/x".
  if (servedByListener(ex)) return;
  Service* service = route(ex->uri, ex->pathLength);
  if (service == nullptr) {
    Page(ex, 404, "Not Found", "No service answers ", ex->uri);
    ex->options |= KDH1_ACTIVITY_PERSIST;
    return;
  }
  if (isBareServicePath(ex, service)) {
    release(service);
    folderRedirect(ex);
    return;
  }
  // Hands the request back before anything about it is changed except toWorker, so it can be
  // served from the start on a worker. The relaxed load suffices: a stale false merely sends the
  // request to a worker.
  if (ex->mustNotWait && !service->triesOnIoThread.load(std::memory_order_relaxed)) {
    release(service);
    ex->toWorker = true;
    return;
  }
  KDH1_request_struct* record = &ex->record;
  record->userData = service->userData;
  record->service = service->handle;
  // 10 becomes 0x0100 and 11 becomes 0x0101.
  record->version = ex->versionNumber == 10 ? 0x0100 : 0x0101;
  record->code = methodCode(ex->method);
  record->entityType = KDH1__MediaOf(KDH1__FieldValue(ex, "Content-Type"));
  record->path = ex->uri;
  record->pathLength = static_cast<int>(ex->pathLength);
  record->exchange = ex;
  ex->serviceLabel = service->label;
  tInCallback = true;
  KDH1_stc_t rc = service->callback(record);
  tInCallback = false;
  // Held until here so that a callback deleting its own service does not free it while running.
  // The service must not be used below this line.
  release(service);
  // Handing back counts only on the I/O thread and before a reply was begun. On a worker the same
  // status is treated as any other, and without a reply it ends in the 500 below.
  if (rc == KDH1_RUN_ON_WORKER && ex->mustNotWait && !ex->responded) {
    ex->toWorker = true;
    return;
  }
  // The path only: a query string may carry a log-on.
  RAS1_TRACE(RAS1_DETAIL, "%s %.*s answered %u with status %#x", ex->method,
             static_cast<int>(ex->pathLength), ex->uri, ex->httpStatus, rc);
  if (!ex->responded) {
    char text[64];
    snprintf(text, sizeof text, "%#x", rc);
    Page(ex, 500, "Internal Server Error", "The service sent no reply; status ", text);
    ex->options |= KDH1_ACTIVITY_PERSIST;
  }
}

namespace {

// Starts the listener (gLifecycle held, gMutex not). 0, KDH1_INVALID or KDH1_LISTEN_FAILED.
KDH1_stc_t startListener() {
  kdh1::Settings settings{};
  if (!readSettings(&settings)) return KDH1_INVALID;
  MTR_Configure();
  int port = 0;
  kdh1::Front* front = kdh1::StartFront(settings, &port);
  if (front == nullptr) return KDH1_LISTEN_FAILED;
  // gFront is set only after the front has started, so a failed start leaves no trace and the next
  // KDH1_New tries again.
  pthread_mutex_lock(&gMutex);
  gFront = front;
  gPort = port;
  pthread_mutex_unlock(&gMutex);
  return KDH1_OK;
}

void stopListener(kdh1::Front* front) {
  // Keeps KDH1_New from starting a listener while this one winds down. gMutex must be free here,
  // because the requests StopFront waits for need it to finish.
  pthread_mutex_lock(&gLifecycle);
  kdh1::StopFront(front);
  pthread_mutex_unlock(&gLifecycle);
}

void* stopInBackground(void* front) {
  stopListener(static_cast<kdh1::Front*>(front));
  return nullptr;
}

}  // namespace

extern "C" {

KDH1_stc_t KDH1_SetListenAddress(const char* address) {
  char* copy = nullptr;
  if (address != nullptr) {
    // Parsed only to check it; the text is kept and parsed again at the start. A null address
    // removes the override.
    Settings probe{};
    if (!parseListen(address, &probe)) return KDH1_INVALID;
    copy = strdup(address);
    if (copy == nullptr) return KDH1_NO_MEMORY;
  }
  pthread_mutex_lock(&gMutex);
  free(gListenOverride);
  gListenOverride = copy;
  pthread_mutex_unlock(&gMutex);
  return KDH1_OK;
}

void KDH1_SetHealthCheck(KDH1_health_t check) {
  gHealthCheck.store(check);
}

int KDH1_ListenPort(void) {
  pthread_mutex_lock(&gMutex);
  int port = gFront != nullptr ? gPort : 0;
  pthread_mutex_unlock(&gMutex);
  return port;
}

KDH1_stc_t KDH1_WaitListening(const char* service, unsigned timeoutMs, int* port) {
  if (service == nullptr) return KDH1_INVALID;
  timespec deadline;
  // The realtime clock, because a condition variable with default attributes measures its deadline
  // by it.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  // Keeps the nanoseconds below one second, as the wait requires. With 2500 ms and 0.7 s on the
  // clock, 2 s and 500000000 ns are added; the sum of 1200000000 ns carries one second and leaves
  // 200000000.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&gMutex);
  int rc = 0;
  while ((gFront == nullptr || findName(service, strlen(service)) == nullptr) && rc == 0) {
    rc = pthread_cond_timedwait(&gChanged, &gMutex, &deadline);
  }
  // Tested again rather than trusting rc, since the service may have appeared just as the wait
  // timed out.
  bool ready = gFront != nullptr && findName(service, strlen(service)) != nullptr;
  if (ready && port != nullptr) *port = gPort;
  pthread_mutex_unlock(&gMutex);
  return ready ? KDH1_OK : KDH1_TIMED_OUT;
}

KDH1_stc_t KDH1_New(int* handle, const char* name, KDH1_callback_t cb, void* userData, int, int) {
  if (handle == nullptr) return KDH1_INVALID;
  *handle = 0;
  // A name with a slash could never match, as routing compares a single segment. An empty name is
  // allowed and makes the catch-all.
  if (name == nullptr || cb == nullptr || strchr(name, '/') != nullptr) return KDH1_INVALID;
  Service* s = new (std::nothrow)
      Service{0, strdup(name), nullptr, nullptr, cb, userData, 0, 0, false, nullptr, false};
  if (s == nullptr || s->name == nullptr) {
    if (s != nullptr) freeService(s);
    return KDH1_NO_MEMORY;
  }
  s->label = MTR_ServiceLabel(name[0] != '\0' ? s->name : "default");
  // Held to the end, so two first services created at once cannot both start a listener or both
  // take the same name. gMutex is released in between because startListener takes it.
  pthread_mutex_lock(&gLifecycle);
  pthread_mutex_lock(&gMutex);
  bool exists = findName(name, strlen(name)) != nullptr;
  bool running = gFront != nullptr;
  pthread_mutex_unlock(&gMutex);
  KDH1_stc_t rc = exists ? KDH1_EXISTS : running ? KDH1_OK : startListener();
  // The service is listed only once the listener runs, so the one broadcast below tells
  // KDH1_WaitListening that both are there.
  if (rc == KDH1_OK) {
    pthread_mutex_lock(&gMutex);
    s->handle = gNextHandle++;
    s->next = gServices;
    gServices = s;
    *handle = s->handle;
    pthread_cond_broadcast(&gChanged);
    pthread_mutex_unlock(&gMutex);
    RAS1_TRACE(RAS1_FLOW, "Service \"%s\" created, handle %d", name, *handle);
  } else {
    freeService(s);
    RAS1_TRACE(RAS1_ERROR, "Service \"%s\" not created, status %#x", name, rc);
  }
  pthread_mutex_unlock(&gLifecycle);
  return rc;
}

KDH1_stc_t KDH1_PublishService(int handle, int, int, const char* title, int,
                               const char* publishedName, int) {
  // Both copies are made before the lock, so a shortage of memory leaves the earlier title and
  // name in place.
  char* titleCopy = title != nullptr ? strdup(title) : nullptr;
  // A null name is stored as "", which is not null, so the service still counts as published and
  // is listed.
  char* nameCopy = strdup(publishedName != nullptr ? publishedName : "");
  if ((title != nullptr && titleCopy == nullptr) || nameCopy == nullptr) {
    free(titleCopy);
    free(nameCopy);
    return KDH1_NO_MEMORY;
  }
  pthread_mutex_lock(&gMutex);
  Service* s = findHandle(handle);
  if (s != nullptr) {
    free(s->title);
    free(s->published);
    s->title = titleCopy;
    s->published = nameCopy;
  }
  pthread_mutex_unlock(&gMutex);
  if (s == nullptr) {
    free(titleCopy);
    free(nameCopy);
    return KDH1_BAD_HANDLE;
  }
  return KDH1_OK;
}

KDH1_stc_t KDH1_TryOnIoThread(int handle) {
  pthread_mutex_lock(&gMutex);
  Service* s = findHandle(handle);
  if (s != nullptr) s->triesOnIoThread.store(true, std::memory_order_relaxed);
  pthread_mutex_unlock(&gMutex);
  return s != nullptr ? KDH1_OK : KDH1_BAD_HANDLE;
}

KDH1_stc_t KDH1_Listen(int handle, int) {
  pthread_mutex_lock(&gMutex);
  Service* s = findHandle(handle);
  KDH1_stc_t rc = KDH1_OK;
  if (s != nullptr) {
    // Keeps the service in memory across the wait; KDH1_Delete would otherwise free it and the
    // loop would read deleted from freed memory.
    s->refs++;
    while (!s->deleted) pthread_cond_wait(&gChanged, &gMutex);
    releaseLocked(s);
  } else if (handle <= 0 || handle >= gNextHandle) {
    rc = KDH1_BAD_HANDLE;
  }
  pthread_mutex_unlock(&gMutex);
  return rc;
}

KDH1_stc_t KDH1_Delete(int handle) {
  pthread_mutex_lock(&gMutex);
  // Points at the link rather than the service, so the head of the list is unlinked like any
  // other.
  Service** link = &gServices;
  while (*link != nullptr && (*link)->handle != handle) link = &(*link)->next;
  Service* s = *link;
  kdh1::Front* last = nullptr;
  if (s != nullptr) {
    *link = s->next;
    s->deleted = true;
    // With holders left, the last releaseLocked frees it instead; the flag set above tells it to.
    if (s->refs == 0) freeService(s);
    if (gServices == nullptr) {
      last = gFront;
      // Taken over under gMutex, so exactly one caller gets the front to stop, and KDH1_ListenPort
      // returns 0 from now on.
      gFront = nullptr;
      gPort = 0;
    }
    pthread_cond_broadcast(&gChanged);
  }
  pthread_mutex_unlock(&gMutex);
  if (s == nullptr) return KDH1_BAD_HANDLE;
  RAS1_TRACE(RAS1_FLOW, "Service handle %d deleted", handle);
  if (last != nullptr) {
    // A callback cannot wait for its own request to be answered.
    pthread_t stopper;
    // Outside a callback the caller waits until the listener has stopped. Inside one, StopFront
    // would wait for the very request that called it, so a thread of its own does the stop and
    // this call returns at once.
    if (!tInCallback) {
      stopListener(last);
    } else if (pthread_create(&stopper, nullptr, stopInBackground, last) == 0) {
      pthread_detach(stopper);
    } else {
      RAS1_TRACE(RAS1_ERROR, "Unable to start the listener stop; it runs until exit");
    }
  }
  return KDH1_OK;
}

}  // extern "C"
