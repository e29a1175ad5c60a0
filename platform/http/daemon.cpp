// platform/http/daemon.cpp: the process's one HTTP listener over libmicrohttpd and the services
// routed through it. gMutex guards the service list and the listener pointer; gLifecycle
// serialises starting and stopping the listener (never taken while holding gMutex).
// Handlers block on SQL, so the listener runs one thread per connection.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <new>

#include "platform/bss1.h"
#include "platform/http/exchange.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kdh1http);

namespace {

struct Service {
  int handle;
  char* name;       // the path segment it answers
  char* title;      // null = none
  char* published;  // null until published
  KDH1_callback_t callback;
  void* userData;
  int refs;  // holders besides the list: requests in progress and listeners
  bool deleted;
  Service* next;
};

struct Settings {
  sockaddr_storage address;
  socklen_t addressLength;
  char addressText[96];
  unsigned long long maxBody;
  unsigned maxHeader;
  unsigned maxConnections;
  unsigned idleSeconds;
};

const char kDefaultListen[] = "127.0.0.1:8765";
const unsigned long long kDefaultMaxBody = 16ull << 20;
const unsigned kDefaultMaxHeader = 24u << 10;
const unsigned kDefaultMaxConnections = 256;
const unsigned kDefaultIdleSeconds = 60;
// Room the listener keeps beyond the connection limit so that the excess gets a 503, not a reset.
const unsigned kConnectionGrace = 16;

pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gChanged = PTHREAD_COND_INITIALIZER;
pthread_mutex_t gLifecycle = PTHREAD_MUTEX_INITIALIZER;
MHD_Daemon* gDaemon = nullptr;
int gPort = 0;
Service* gServices = nullptr;
int gNextHandle = 1;
char* gListenOverride = nullptr;
Settings gSettings;
std::atomic<unsigned> gConnections{0};
thread_local bool tInCallback = false;

// ---- settings ----

// Parses "ADDR:PORT" or "[ADDR6]:PORT" into a socket address. False when malformed.
bool parseListen(const char* text, Settings* out) {
  if (text == nullptr) return false;
  char host[80];
  const char* portText;
  if (text[0] == '[') {
    const char* close = strchr(text, ']');
    if (close == nullptr || close[1] != ':' || static_cast<size_t>(close - text - 1) >= sizeof host)
      return false;
    memcpy(host, text + 1, close - text - 1);
    host[close - text - 1] = '\0';
    portText = close + 2;
  } else {
    const char* colon = strrchr(text, ':');
    if (colon == nullptr || static_cast<size_t>(colon - text) >= sizeof host) return false;
    memcpy(host, text, colon - text);
    host[colon - text] = '\0';
    portText = colon + 1;
  }
  char* end;
  errno = 0;
  unsigned long port = strtoul(portText, &end, 10);
  if (*portText == '\0' || *end != '\0' || errno != 0 || port > 65535) return false;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  char service[8];
  snprintf(service, sizeof service, "%lu", port);
  if (getaddrinfo(host, service, &hints, &found) != 0 || found == nullptr) return false;
  memcpy(&out->address, found->ai_addr, found->ai_addrlen);
  out->addressLength = found->ai_addrlen;
  freeaddrinfo(found);
  snprintf(out->addressText, sizeof out->addressText, "%s", text);
  return true;
}

unsigned long long numberSetting(const char* name, unsigned long long fallback,
                                 unsigned long long lowest, unsigned long long highest) {
  const char* text = BSS1_GetEnv(name, nullptr);
  if (text == nullptr || *text == '\0') return fallback;
  char* end;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0 || value < lowest || value > highest) {
    RAS1_TRACE(RAS1_ERROR, "%s=\"%s\" is not a number from %llu to %llu; using %llu", name, text,
               lowest, highest, fallback);
    return fallback;
  }
  return value;
}

// Reads the settings of a new listener. False when the listen address is malformed.
bool readSettings(Settings* out) {
  const char* listen = gListenOverride;
  if (listen == nullptr) listen = BSS1_GetEnv("KSH_LISTEN", kDefaultListen);
  if (!parseListen(listen, out)) {
    RAS1_TRACE(RAS1_ERROR, "Listen address \"%s\" is not ADDR:PORT", listen);
    return false;
  }
  // The body must stay below 2 GiB: entity lengths travel as int.
  out->maxBody = numberSetting("KSH_HTTP_MAX_BODY", kDefaultMaxBody, 0, 0x7FFFFFFEull);
  out->maxHeader = numberSetting("KSH_HTTP_MAX_HEADER", kDefaultMaxHeader, 1024, 1u << 24);
  out->maxConnections = numberSetting("KSH_HTTP_MAX_CONNECTIONS", kDefaultMaxConnections, 1, 60000);
  out->idleSeconds = numberSetting("KSH_HTTP_IDLE_SECONDS", kDefaultIdleSeconds, 1, 86400);
  return true;
}

// ---- services (gMutex held) ----

Service* findHandle(int handle) {
  for (Service* s = gServices; s != nullptr; s = s->next) {
    if (s->handle == handle) return s;
  }
  return nullptr;
}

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
  const char* segment = path + (pathLength != 0 && path[0] == '/');
  const char* end = static_cast<const char*>(memchr(segment, '/', path + pathLength - segment));
  size_t length = (end != nullptr ? end : path + pathLength) - segment;
  pthread_mutex_lock(&gMutex);
  Service* s = findName(segment, length);
  if (s == nullptr) s = findName("", 0);
  if (s != nullptr) s->refs++;
  pthread_mutex_unlock(&gMutex);
  return s;
}

// ---- small replies of the daemon itself ----

void appendEscaped(KDH1_Bytes* out, const char* text) {
  for (; *text != '\0'; text++) {
    switch (*text) {
      case '<':
        out->append("&lt;", 4);
        break;
      case '>':
        out->append("&gt;", 4);
        break;
      case '&':
        out->append("&amp;", 5);
        break;
      case '"':
        out->append("&quot;", 6);
        break;
      case '\'':
        out->append("&#39;", 5);
        break;
      default:
        out->append(text, 1);
    }
  }
}

void appendText(KDH1_Bytes* out, const char* text) {
  out->append(text, strlen(text));
}

// Queues a reply whose body is handed over (freed by the daemon). Always closes the connection
// when close is set.
MHD_Result queueReply(MHD_Connection* connection, unsigned status, const char* type,
                      KDH1_Bytes* body, bool close) {
  size_t size = body->used;
  char* data = body->release();
  MHD_Response* response =
      data != nullptr
          ? MHD_create_response_from_buffer_with_free_callback(size, data, free)
          : MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) {
    free(data);
    return MHD_NO;
  }
  if (type != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result rc = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return rc;
}

MHD_Result queuePage(MHD_Connection* connection, unsigned status, const char* title,
                     const char* message, const char* value, bool close) {
  KDH1_Bytes page;
  appendText(&page, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>");
  appendText(&page, title);
  appendText(&page, "</title></head><body><h1>");
  appendText(&page, title);
  appendText(&page, "</h1><p>");
  appendText(&page, message);
  if (value != nullptr) appendEscaped(&page, value);
  appendText(&page, "</p></body></html>\n");
  return queueReply(connection, status, "text/html; charset=UTF-8", &page, close);
}

// The "/" page: every published service with its title.
MHD_Result queueListing(MHD_Connection* connection) {
  KDH1_Bytes page;
  appendText(&page,
             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Web services</title>"
             "</head><body><h1>Web services</h1>\n<ul>\n");
  pthread_mutex_lock(&gMutex);
  int listed = 0;
  for (Service* s = gServices; s != nullptr; s = s->next) {
    if (s->published == nullptr) continue;
    listed++;
    appendText(&page, "<li><a href=\"/");
    appendEscaped(&page, s->name);
    appendText(&page, s->name[0] != '\0' ? "/\">" : "\">");
    appendEscaped(&page, s->name[0] != '\0' ? s->name : "(default)");
    appendText(&page, "</a> ");
    appendEscaped(&page, s->published);
    if (s->title != nullptr) {
      appendText(&page, ": ");
      appendEscaped(&page, s->title);
    }
    appendText(&page, "</li>\n");
  }
  pthread_mutex_unlock(&gMutex);
  appendText(&page, listed != 0 ? "</ul>\n" : "</ul>\n<p>No services are published.</p>\n");
  appendText(&page, "</body></html>\n");
  return queueReply(connection, MHD_HTTP_OK, "text/html; charset=UTF-8", &page, false);
}

// The bare service path ("/soap") answered by a redirect to the service's folder ("/soap/"): its
// pages name their style sheets, links and POST targets relative to it.
MHD_Result queueFolderRedirect(KDH1_exchange* ex) {
  KDH1_Bytes location;
  bool query = ex->query[0] != '\0';
  bool built = location.append(ex->uri, ex->pathLength) && location.append("/", 1) &&
               (!query || (location.append("?", 1) &&
                           location.append(ex->query, strlen(ex->query)))) &&
               location.append("", 1);
  KDH1_Bytes page;
  if (built) {
    appendText(&page,
               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Moved Permanently"
               "</title></head><body><h1>Moved Permanently</h1><p>The service is at <a href=\"");
    appendEscaped(&page, location.data);
    appendText(&page, "\">");
    appendEscaped(&page, location.data);
    appendText(&page, "</a>.</p></body></html>\n");
  }
  size_t size = page.used;
  char* data = page.release();
  MHD_Response* response = nullptr;
  if (built && data != nullptr)
    response = MHD_create_response_from_buffer_with_free_callback(size, data, free);
  MHD_Result rc = MHD_NO;
  if (response != nullptr) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=UTF-8");
    MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, location.data);
    rc = MHD_queue_response(ex->connection, MHD_HTTP_MOVED_PERMANENTLY, response);
    MHD_destroy_response(response);
  } else {
    free(data);
  }
  location.clear();
  return rc;
}

// True for a GET or HEAD of exactly "/NAME" where NAME is a service of its own: the bare service
// path. A POST keeps going to the service, so that SOAP clients posting to it are not turned away.
bool isBareServicePath(const KDH1_exchange* ex, const Service* service) {
  if (strcmp(ex->method, "GET") != 0 && strcmp(ex->method, "HEAD") != 0) return false;
  size_t length = strlen(service->name);
  return length != 0 && ex->pathLength == length + 1 && ex->uri[0] == '/' &&
         strncasecmp(ex->uri + 1, service->name, length) == 0;
}

// ---- requests ----

unsigned methodCode(const char* method) {
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
  for (unsigned i = 0; i < sizeof kMethods / sizeof kMethods[0]; i++) {
    if (strcmp(method, kMethods[i]) == 0) return i + 1;
  }
  return 0;
}

// Takes the raw request target before the daemon cuts and decodes it; becomes the request's
// exchange.
void* onUri(void*, const char* uri, MHD_Connection* connection) {
  KDH1_exchange* ex = new (std::nothrow) KDH1_exchange;
  if (ex == nullptr) return nullptr;
  ex->connection = connection;
  ex->uri = strdup(uri);
  if (ex->uri == nullptr) {
    delete ex;
    return nullptr;
  }
  char* question = strchr(ex->uri, '?');
  if (question != nullptr) {
    *question = '\0';
    ex->query = question + 1;
  }
  ex->pathLength = strlen(ex->uri);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info != nullptr && info->client_addr != nullptr) {
    const sockaddr* peer = info->client_addr;
    if (peer->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, ex->client,
                sizeof ex->client);
    } else if (peer->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, ex->client,
                sizeof ex->client);
    }
  }
  return ex;
}

// Paths keep their escapes: the services decide how to decode them (the file server refuses
// encoded dots and slashes rather than decoding them away).
size_t keepEscapes(void*, MHD_Connection*, char* text) {
  return strlen(text);
}

void onCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  KDH1_exchange* ex = static_cast<KDH1_exchange*>(*context);
  if (ex == nullptr) return;
  free(ex->uri);
  ex->body.clear();
  ex->reply.clear();
  KDH1__FreeReplyHeaders(ex);
  delete ex;
  *context = nullptr;
}

void onConnection(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    gConnections.fetch_add(1, std::memory_order_relaxed);
  } else {
    gConnections.fetch_sub(1, std::memory_order_relaxed);
  }
}

// Turns what the callback put into the exchange into one response.
MHD_Result queueServiceReply(KDH1_exchange* ex, KDH1_stc_t rc) {
  if (!ex->responded) {
    char text[64];
    snprintf(text, sizeof text, "%#x", rc);
    return queuePage(ex->connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error",
                     "The service sent no reply; status ", text, false);
  }
  size_t size = ex->reply.used;
  char* data = ex->reply.release();
  MHD_Response* response =
      data != nullptr
          ? MHD_create_response_from_buffer_with_free_callback(size, data, free)
          : MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) {
    free(data);
    return MHD_NO;
  }
  if (ex->entityCreated) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, KDH1__ContentType(ex->media));
  }
  for (unsigned i = 0; i < ex->headerCount; i++) {
    MHD_add_response_header(response, ex->headers[i].name, ex->headers[i].value);
  }
  if ((ex->options & KDH1_ACTIVITY_PERSIST) == 0) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  }
  MHD_Result queued = MHD_queue_response(ex->connection, ex->httpStatus, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result dispatch(KDH1_exchange* ex) {
  if (ex->discarding) {
    char limit[32];
    snprintf(limit, sizeof limit, "%llu", gSettings.maxBody);
    return queuePage(ex->connection, MHD_HTTP_CONTENT_TOO_LARGE, "Payload Too Large",
                     "The request body is larger than the limit of bytes: ", limit, false);
  }
  if (ex->pathLength == 1 && ex->uri[0] == '/') return queueListing(ex->connection);
  Service* service = route(ex->uri, ex->pathLength);
  if (service == nullptr) {
    return queuePage(ex->connection, MHD_HTTP_NOT_FOUND, "Not Found", "No service answers ",
                     ex->uri, false);
  }
  if (isBareServicePath(ex, service)) {
    release(service);
    return queueFolderRedirect(ex);
  }
  KDH1_request_struct* record = &ex->record;
  record->userData = service->userData;
  record->service = service->handle;
  record->version = strcmp(ex->version, MHD_HTTP_VERSION_1_0) == 0 ? 0x0100 : 0x0101;
  record->code = methodCode(ex->method);
  record->entityType = KDH1__MediaOf(
      MHD_lookup_connection_value(ex->connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE));
  record->path = ex->uri;
  record->pathLength = static_cast<int>(ex->pathLength);
  record->exchange = ex;
  tInCallback = true;
  KDH1_stc_t rc = service->callback(record);
  tInCallback = false;
  release(service);
  RAS1_TRACE(RAS1_DETAIL, "%s %s answered %u with status %#x", ex->method, ex->uri, ex->httpStatus,
             rc);
  return queueServiceReply(ex, rc);
}

// Bytes of an oversized body read and thrown away so that the client still gets its 413 on a
// sound connection; past them the connection is dropped rather than read any longer.
const unsigned long long kDiscardAllowance = 64ull << 20;

bool beyondAllowance(unsigned long long bytes) {
  return bytes > gSettings.maxBody + kDiscardAllowance;
}

// Takes one piece of the body; over the limit the rest is counted and thrown away.
MHD_Result takeBody(KDH1_exchange* ex, const char* data, size_t size) {
  ex->bodySeen += size;
  if (!ex->discarding && ex->bodySeen > gSettings.maxBody) {
    ex->discarding = true;
    ex->body.clear();
  }
  if (ex->discarding) return beyondAllowance(ex->bodySeen) ? MHD_NO : MHD_YES;
  return ex->body.append(data, size) ? MHD_YES : MHD_NO;
}

// First sight of a request: checks the limits that can be checked before the body.
MHD_Result firstCall(KDH1_exchange* ex, MHD_Connection* connection) {
  ex->started = true;
  if (gConnections.load(std::memory_order_relaxed) > gSettings.maxConnections) {
    ex->queued = true;
    return queuePage(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Service Unavailable",
                     "Too many connections; try again later.", nullptr, true);
  }
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length == nullptr) return MHD_YES;
  unsigned long long declared = strtoull(length, nullptr, 10);
  if (declared > gSettings.maxBody) {
    // A client waiting for "100 Continue" is answered at once and sends nothing; so is one
    // announcing more than is worth reading.
    const char* expect =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT);
    if ((expect != nullptr && strcasecmp(expect, "100-continue") == 0) ||
        beyondAllowance(declared)) {
      char limit[32];
      snprintf(limit, sizeof limit, "%llu", gSettings.maxBody);
      ex->queued = true;
      return queuePage(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Payload Too Large",
                       "The request body is larger than the limit of bytes: ", limit, true);
    }
    ex->discarding = true;
  } else if (declared != 0 && !ex->body.reserve(declared)) {
    return MHD_NO;
  }
  return MHD_YES;
}

MHD_Result onAccess(void*, MHD_Connection* connection, const char*, const char* method,
                    const char* version, const char* uploadData, size_t* uploadSize,
                    void** context) {
  KDH1_exchange* ex = static_cast<KDH1_exchange*>(*context);
  if (ex == nullptr) return MHD_NO;  // no memory for the exchange
  if (!ex->started) {
    ex->method = method;
    ex->version = version;
    return firstCall(ex, connection);
  }
  if (ex->queued) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    MHD_Result rc = takeBody(ex, uploadData, *uploadSize);
    *uploadSize = 0;
    return rc;
  }
  return dispatch(ex);
}

void onLog(void*, const char* format, va_list args) {
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  size_t length = strlen(line);
  while (length != 0 && line[length - 1] == '\n') line[--length] = '\0';
  RAS1_TRACE(RAS1_ERROR, "http: %s", line);
}

// Starts the listener (gLifecycle held, gMutex not). 0 or KDH1_LISTEN_FAILED.
KDH1_stc_t startListener() {
  Settings settings{};
  if (!readSettings(&settings)) return KDH1_INVALID;
  gSettings = settings;
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG |
          MHD_USE_DUAL_STACK * (settings.address.ss_family == AF_INET6),
      0, nullptr, nullptr, onAccess, nullptr, MHD_OPTION_EXTERNAL_LOGGER, onLog, nullptr,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&gSettings.address),
      MHD_OPTION_URI_LOG_CALLBACK, onUri, nullptr, MHD_OPTION_UNESCAPE_CALLBACK, keepEscapes,
      nullptr, MHD_OPTION_NOTIFY_COMPLETED, onCompleted, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
      onConnection, nullptr, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(settings.maxHeader + 8192), MHD_OPTION_CONNECTION_LIMIT,
      settings.maxConnections + kConnectionGrace, MHD_OPTION_CONNECTION_TIMEOUT,
      settings.idleSeconds, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_END);
  if (daemon == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "Unable to listen on %s", settings.addressText);
    return KDH1_LISTEN_FAILED;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  pthread_mutex_lock(&gMutex);
  gDaemon = daemon;
  gPort = info != nullptr ? info->port : 0;
  pthread_mutex_unlock(&gMutex);
  RAS1_TRACE(RAS1_FLOW, "Listening on %s, port %d", settings.addressText, gPort);
  return KDH1_OK;
}

void stopListener(MHD_Daemon* daemon) {
  pthread_mutex_lock(&gLifecycle);
  MHD_stop_daemon(daemon);
  pthread_mutex_unlock(&gLifecycle);
  RAS1_TRACE(RAS1_FLOW, "Listener stopped");
}

void* stopInBackground(void* daemon) {
  stopListener(static_cast<MHD_Daemon*>(daemon));
  return nullptr;
}

}  // namespace

extern "C" {

KDH1_stc_t KDH1_SetListenAddress(const char* address) {
  char* copy = nullptr;
  if (address != nullptr) {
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

int KDH1_ListenPort(void) {
  pthread_mutex_lock(&gMutex);
  int port = gDaemon != nullptr ? gPort : 0;
  pthread_mutex_unlock(&gMutex);
  return port;
}

KDH1_stc_t KDH1_WaitListening(const char* service, unsigned timeoutMs, int* port) {
  if (service == nullptr) return KDH1_INVALID;
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&gMutex);
  int rc = 0;
  while ((gDaemon == nullptr || findName(service, strlen(service)) == nullptr) && rc == 0) {
    rc = pthread_cond_timedwait(&gChanged, &gMutex, &deadline);
  }
  bool ready = gDaemon != nullptr && findName(service, strlen(service)) != nullptr;
  if (ready && port != nullptr) *port = gPort;
  pthread_mutex_unlock(&gMutex);
  return ready ? KDH1_OK : KDH1_TIMED_OUT;
}

KDH1_stc_t KDH1_New(int* handle, const char* name, KDH1_callback_t cb, void* userData, int, int) {
  if (handle == nullptr) return KDH1_INVALID;
  *handle = 0;
  if (name == nullptr || cb == nullptr || strchr(name, '/') != nullptr) return KDH1_INVALID;
  Service* s = new (std::nothrow)
      Service{0, strdup(name), nullptr, nullptr, cb, userData, 0, false, nullptr};
  if (s == nullptr || s->name == nullptr) {
    if (s != nullptr) freeService(s);
    return KDH1_NO_MEMORY;
  }
  pthread_mutex_lock(&gLifecycle);
  pthread_mutex_lock(&gMutex);
  bool exists = findName(name, strlen(name)) != nullptr;
  bool running = gDaemon != nullptr;
  pthread_mutex_unlock(&gMutex);
  KDH1_stc_t rc = exists ? KDH1_EXISTS : running ? KDH1_OK : startListener();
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
  char* titleCopy = title != nullptr ? strdup(title) : nullptr;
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

KDH1_stc_t KDH1_Listen(int handle, int) {
  pthread_mutex_lock(&gMutex);
  Service* s = findHandle(handle);
  KDH1_stc_t rc = KDH1_OK;
  if (s != nullptr) {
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
  Service** link = &gServices;
  while (*link != nullptr && (*link)->handle != handle) link = &(*link)->next;
  Service* s = *link;
  MHD_Daemon* last = nullptr;
  if (s != nullptr) {
    *link = s->next;
    s->deleted = true;
    if (s->refs == 0) freeService(s);
    if (gServices == nullptr) {
      last = gDaemon;
      gDaemon = nullptr;
      gPort = 0;
    }
    pthread_cond_broadcast(&gChanged);
  }
  pthread_mutex_unlock(&gMutex);
  if (s == nullptr) return KDH1_BAD_HANDLE;
  RAS1_TRACE(RAS1_FLOW, "Service handle %d deleted", handle);
  if (last != nullptr) {
    // A callback cannot wait for its own connection's thread to end.
    pthread_t stopper;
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
