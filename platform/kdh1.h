// platform/kdh1.h: the HTTP daemon the web services publish their hubs on.
// One listener per process, shared by every service; a request is routed to the service whose name
// equals the first segment of its path (ignoring case); a service with an empty name receives what
// no other matches, and "/" lists the published services. Beside them the listener answers two
// paths of its own: "/metrics" (the metrics registry's exposition, unless KSH_METRICS=off) and
// "/health" (200 while the listener runs and the registered health check passes, else 503; a
// short JSON body either way). All calls are thread safe.
//
// Service side: KDH1_New, KDH1_PublishService, KDH1_Listen (blocks until KDH1_Delete), KDH1_Delete.
// Request side: the service's callback runs with the whole request body already read; it answers
// through KDH1_Response, KDH1_CreateEntity and KDH1_Put, which collect the reply in one buffer sent
// as one response when the callback returns. A few I/O threads carry every connection; a request
// without query string or body (GET or HEAD of a page or file) is answered on its I/O thread. Any
// other runs on a worker while its connection waits, so that a callback that waits long (a peer,
// a remote hub, rows) holds up no other connection; but a service that asks for it
// (KDH1_TryOnIoThread) has them tried on the I/O thread first, with KDH1_MustNotWait set: its
// callback answers there what it can without waiting and hands the rest back to run on a worker
// (KDH1_RUN_ON_WORKER), which spares the quick ones two thread hand-overs.
#ifndef KSH_PLATFORM_KDH1_H
#define KSH_PLATFORM_KDH1_H

#include <stddef.h>

// Daemon statuses: 0, or the status base plus a small number.
typedef unsigned int KDH1_stc_t;
// Media type numbers of reply entities (table below).
typedef unsigned int KDH1_media_t;
// Header ids of request and reply headers (tables below).
typedef int KDH1_hdr_t;

enum : KDH1_stc_t {
  KDH1_STATUS_BASE = 0x7C4C8000u,
  KDH1_OK = 0,
  KDH1_BAD_STATE = KDH1_STATUS_BASE + 1,       // call out of order (a body before the headers, ...)
  KDH1_NO_SERVICE = KDH1_STATUS_BASE + 2,      // no service answers the request's path
  KDH1_BAD_HANDLE = KDH1_STATUS_BASE + 9,      // unknown service handle or request record
  KDH1_NO_MEMORY = KDH1_STATUS_BASE + 12,      // memory exhausted
  KDH1_EXISTS = KDH1_STATUS_BASE + 17,         // a service of that name already exists
  KDH1_INVALID = KDH1_STATUS_BASE + 22,        // invalid argument, malformed listen address
  KDH1_TOO_LARGE = KDH1_STATUS_BASE + 27,      // request over a configured limit
  KDH1_LISTEN_FAILED = KDH1_STATUS_BASE + 98,  // the listener could not be opened
  KDH1_TIMED_OUT = KDH1_STATUS_BASE + 110,     // KDH1_WaitListening gave up
  // Returned by a callback that must not wait (KDH1_MustNotWait) for a request that may: the
  // daemon calls it again on a worker. The callback must not have answered.
  KDH1_RUN_ON_WORKER = KDH1_STATUS_BASE + 111,
};

// A reply status given to KDH1_Response: 0 is 200 OK; KDH1_HTTP(code) is any HTTP status code;
// the daemon's error statuses stand for 400 (KDH1_INVALID), 404 (KDH1_NO_SERVICE), 413
// (KDH1_TOO_LARGE) and 500 (the others).
#define KDH1_HTTP(code) (KDH1_STATUS_BASE + 0x1000u + (unsigned)(code))

// Media types: Content-Type of the reply entity. Text types are sent with charset=UTF-8.
enum : KDH1_media_t {
  KDH1_MEDIA_NONE = 0,     // no entity (KDH1_CreateEntity not called)
  KDH1_MEDIA_TEXT = 2,     // text/plain
  KDH1_MEDIA_METRICS = 3,  // text/plain; version=0.0.4: the metrics exposition
  KDH1_MEDIA_HTML = 6,     // text/html
  KDH1_MEDIA_JSON = 7,     // application/json
  KDH1_MEDIA_SCRIPT = 8,   // text/javascript
  KDH1_MEDIA_CSS = 16,     // text/css
  KDH1_MEDIA_XML = 17,     // text/xml
  KDH1_MEDIA_PNG = 20,     // image/png
  KDH1_MEDIA_GIF = 21,     // image/gif
  KDH1_MEDIA_JPEG = 22,    // image/jpeg
  KDH1_MEDIA_SVG = 23,     // image/svg+xml
  KDH1_MEDIA_ICON = 24,    // image/x-icon
  KDH1_MEDIA_BINARY = 44,  // application/octet-stream (also for unknown numbers)
  KDH1_MEDIA_PDF = 60,     // application/pdf
};

// Request header ids for KDH1_GetHeader. The first five are the request line and peer, not headers.
enum : KDH1_hdr_t {
  KDH1_HDR_AUTHORIZATION = 40,
  KDH1_HDR_CONTENT_TYPE = 41,
  KDH1_HDR_COOKIE = 42,
  KDH1_HDR_HOST = 43,
  KDH1_HDR_USER_AGENT = 44,
  KDH1_HDR_PATH_INFO = 46,  // the path as sent, undecoded, without the query ("/soap/x.htm")
  KDH1_HDR_IF_MODIFIED_SINCE = 47,
  KDH1_HDR_QUERY_STRING = 48,  // the text after "?", undecoded; empty without one
  KDH1_HDR_CONTENT_LENGTH = 49,
  KDH1_HDR_METHOD = 50,   // the method exactly as sent ("GET", "POST", ...)
  KDH1_HDR_VERSION = 51,  // "HTTP/1.1"
  KDH1_HDR_CLIENT = 52,   // the client's numeric address
  KDH1_HDR_ACCEPT = 53,
  KDH1_HDR_REFERER = 54,
  KDH1_HDR_SCHEME = 55,  // "http" or "https": how the request reached the listener
};

// Reply header ids for KDH1_sendhdr_struct.
enum : KDH1_hdr_t {
  KDH1_SEND_RAW = 0,                // value is a whole "Name: value" line (no CR or LF)
  KDH1_SEND_LOCATION = 10,          // Location
  KDH1_SEND_WWW_AUTHENTICATE = 11,  // WWW-Authenticate
  KDH1_SEND_CONTENT_DISPOSITION = 12,
  KDH1_SEND_LAST_MODIFIED = 18,  // Last-Modified (value: an HTTP date)
  KDH1_SEND_NO = 59,             // "no-" directive: value "cache" sends Cache-Control: no-cache
                                 // and Pragma: no-cache
};

// Option words of KDH1_ActivityOptions.
enum : int { KDH1_OPTION_ACTIVITY = 4 };
enum : unsigned {
  KDH1_ACTIVITY_ENTITY = 0x1,   // the handler reads the request entity
  KDH1_ACTIVITY_PERSIST = 0x2,  // keep the connection open after the reply; without it the reply
                                // carries "Connection: close"
};

// An extra reply header.
struct KDH1_sendhdr_struct {
  int id;             // a KDH1_SEND_ id
  int length;         // bytes of value; a negative length means NUL-terminated
  const char* value;  // not kept after KDH1_Response returns
};

struct KDH1_exchange;  // the daemon's own state of one request

// One request, valid only while the service's callback runs.
struct KDH1_request_struct {
  void* userData;       // as given to KDH1_New
  int service;          // handle of the service called
  unsigned version;     // 0x0100 for HTTP/1.0, 0x0101 for HTTP/1.1
  unsigned code;        // 1 GET, 2 HEAD, 3 POST, 4 PUT, 5 DELETE, 6 OPTIONS, 0 other methods
  unsigned entityType;  // media number of the request body's Content-Type, 0 without one
  const char* path;     // the path as sent, undecoded, without the query
  int pathLength;       // bytes of path
  KDH1_exchange* exchange;
};

typedef KDH1_stc_t (*KDH1_callback_t)(KDH1_request_struct* request);

// What a request was, for the metrics (KDH1_SetMetricLabels).
enum : unsigned { KDH1_FAULT_NONE = 0, KDH1_FAULT_CLIENT = 1, KDH1_FAULT_SERVER = 2 };

// The check behind "/health": 0 when what the process serves from is sound; otherwise nonzero
// with a short reason (no secrets: it is shown to anyone) in reason. May take up to about a
// second; runs on a worker.
typedef int (*KDH1_health_t)(char* reason, size_t size);

extern "C" {

// ---- Listener settings (read when the listener starts, i.e. by the first KDH1_New of a run) ----

// Sets the listen address "ADDR:PORT" ("127.0.0.1:8080", "[::1]:0"; port 0 picks a free port);
// overrides KSH_LISTEN. Null returns to the configured value. 0, or KDH1_INVALID when malformed
// (nothing changes). Defaults: KSH_LISTEN, else 127.0.0.1:8765.
KDH1_stc_t KDH1_SetListenAddress(const char* address);
// Other limits come from the environment (base services), with these defaults:
//   KSH_HTTP_MAX_BODY         request body bytes (16 MiB); over it the reply is 413
//   KSH_HTTP_MAX_HEADER       bytes of request line and headers (24 KiB); over it 431, or 414 when
//                             the request line alone is longer
//   KSH_HTTP_MAX_CONNECTIONS  open connections (10000); a connection past them gets 503 and is
//                             closed, the open ones are untouched
//   KSH_HTTP_IDLE_SECONDS     a kept-alive connection waiting for its next request is closed after
//                             this many seconds (60)
//   KSH_HTTP_HEADER_SECONDS   the whole request header, from its first byte (30); then 408, close
//   KSH_HTTP_BODY_SECONDS     the whole request body, from the end of the header (60); then 408
//   KSH_HTTP_THREADS          I/O threads (the cores the process may run on)
//   KSH_HTTP_MAX_WORKERS      most worker threads for callbacks (256)
// Requests are held to HTTP/1.1's framing: a length beside a transfer coding, differing lengths,
// a length that is not a number, a coding other than a final chunked, control bytes in the header
// and a request line that is not HTTP/1.0 or 1.1 get 400 and the connection closed.

// Sets the check "/health" runs after finding the listener running (null: none, the listener
// alone decides).
void KDH1_SetHealthCheck(KDH1_health_t check);

// The bound port of the running listener, 0 when none runs.
int KDH1_ListenPort(void);
// Waits until a service of that name (ignoring case) exists and the listener runs, at most
// timeoutMs milliseconds; stores the bound port when port is not null. 0 or KDH1_TIMED_OUT.
KDH1_stc_t KDH1_WaitListening(const char* service, unsigned timeoutMs, int* port);

// ---- Service side ----

// Creates a service reached under the path segment name (ignoring case; "" = catch-all) and starts
// the listener when none runs. cb is called for every request, userData comes back in the request
// record. The two ints are reserved (0). 0 and *handle set (> 0); KDH1_EXISTS for a name already
// in use, KDH1_INVALID for a null argument or a name with "/", KDH1_LISTEN_FAILED when the listener
// cannot be opened (*handle is then 0).
KDH1_stc_t KDH1_New(int* handle, const char* name, KDH1_callback_t cb, void* userData, int, int);
// Publishes the service under publishedName with title (null = none) in the "/" listing. The ints
// are reserved (0). 0 or KDH1_BAD_HANDLE.
KDH1_stc_t KDH1_PublishService(int handle, int, int, const char* title, int,
                               const char* publishedName, int);
// Has the service's requests with a query string or a body tried on an I/O thread first: its
// callback promises to keep to KDH1_MustNotWait. Without it they all run on workers.
// 0 or KDH1_BAD_HANDLE.
KDH1_stc_t KDH1_TryOnIoThread(int handle);
// Blocks until the service is deleted. 0 once deleted (also when it already was), KDH1_BAD_HANDLE
// for a handle never given. The int is reserved (0).
KDH1_stc_t KDH1_Listen(int handle, int);
// Deletes the service: new requests no longer reach it and every KDH1_Listen on it returns. The
// last deletion stops the listener, waiting for requests in progress (unless called from a request
// callback, when the stop finishes after it). 0 or KDH1_BAD_HANDLE.
KDH1_stc_t KDH1_Delete(int handle);

// ---- Request side (only from the service's callback, on its thread) ----

// The request's value of a header id, or null when it has none. Path, query, method, version and
// client always have a value (possibly empty).
const char* KDH1_GetHeader(KDH1_request_struct* request, KDH1_hdr_t id);
// The value of a request header by name (ignoring case), or null.
const char* KDH1_GetHeaderByName(KDH1_request_struct* request, const char* name);
// Starts the reply: status (0 = 200, see KDH1_HTTP) and count extra headers (copied). May be
// called again, replacing both, until the first KDH1_Put. 0, KDH1_BAD_STATE, KDH1_INVALID.
KDH1_stc_t KDH1_Response(KDH1_request_struct* request, KDH1_stc_t status, unsigned count,
                         const KDH1_sendhdr_struct* headers);
// Starts the reply entity of that media type; length is a size hint (0 = unknown), the
// Content-Length sent is always the bytes put. 0 or KDH1_BAD_STATE (before KDH1_Response).
KDH1_stc_t KDH1_CreateEntity(KDH1_request_struct* request, KDH1_media_t media, unsigned length);
// Appends reply bytes. 0, KDH1_BAD_STATE (before KDH1_CreateEntity), KDH1_NO_MEMORY.
KDH1_stc_t KDH1_Put(KDH1_request_struct* request, const void* data, unsigned length);
// Reads (newValue null, *oldValue set) or writes (oldValue null) a 4-byte option word of the
// request; option KDH1_OPTION_ACTIVITY only, size 4. 0 or KDH1_INVALID.
KDH1_stc_t KDH1_ActivityOptions(KDH1_request_struct* request, int option, const void* newValue,
                                void* oldValue, int reserved, int size);
// 1 when the client has closed its connection (or it failed) while the request runs, so that
// long work for it can stop; 0 while it is open, or when that cannot be told.
int KDH1_ClientGone(KDH1_request_struct* request);
// 1 when the callback is tried on an I/O thread (see KDH1_TryOnIoThread), where it must not wait:
// it answers only a request it can answer at once (no peer, no remote hub, no rows awaited, no
// pause), and returns KDH1_RUN_ON_WORKER without answering for any other, to be called again on
// a worker. 0 on a worker, and for the pages and files always answered on the I/O thread.
int KDH1_MustNotWait(KDH1_request_struct* request);
// Labels the request in the metrics: method names what it asked for (a text that lives as long
// as the process, such as a CT method table entry; null = none) and fault is the KDH1_FAULT_ its
// reply carries (without one the HTTP status decides the outcome). 0 or KDH1_INVALID.
KDH1_stc_t KDH1_SetMetricLabels(KDH1_request_struct* request, const char* method, unsigned fault);
// Opens the request body: *entityId > 0 and *entityLength its bytes (0 for none).
KDH1_stc_t KDH1_OpenEntity(KDH1_request_struct* request, int* entityId, int* entityLength);
// Copies at most *length bytes of the body from the current position; *length = bytes copied
// (0 at the end). 0, or KDH1_BAD_STATE before KDH1_OpenEntity.
KDH1_stc_t KDH1_Get(KDH1_request_struct* request, void* buffer, int* length);
}

#endif
