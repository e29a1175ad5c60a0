// platform/http/request.cpp: the request-side calls a service's callback answers through, and the
// exchange's own buffers. They run on the thread that holds the exchange and touch only it.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/http/exchange.h"

// Makes room for extra more bytes by doubling from 256 until they fit. With capacity 256, used 200
// and extra 400, wanted is 600 and next goes 256, 512, 1024. The first test relies on used staying
// at or below capacity, since both are unsigned.
bool KDH1_Bytes::reserve(size_t extra) {
  if (capacity - used >= extra) return true;
  size_t wanted = used + extra;
  size_t next = capacity ? capacity : 256;
  while (next < wanted) next *= 2;
  // The result goes into a separate pointer because a failed realloc leaves the old block
  // allocated; data and capacity still describe it when false is returned. On success the block
  // may have moved, so pointers taken into it earlier no longer hold.
  char* grown = static_cast<char*>(realloc(data, next));
  if (grown == nullptr) return false;
  data = grown;
  capacity = next;
  return true;
}

bool KDH1_Bytes::append(const void* bytes, size_t length) {
  // An empty append succeeds before memcpy is reached, so bytes may be null here and data may
  // still be unallocated.
  if (length == 0) return true;
  if (!reserve(length)) return false;
  memcpy(data + used, bytes, length);
  used += length;
  return true;
}

// Hands the block to the caller, who must free() it; the buffer is left empty and can grow again
// from nothing.
char* KDH1_Bytes::release() {
  char* out = data;
  data = nullptr;
  used = capacity = 0;
  return out;
}

void KDH1_Bytes::clear() {
  free(release());
}

bool KDH1_Bytes::appendText(const char* text) {
  return append(text, strlen(text));
}

// Readies the exchange for the next request on the same connection. Arena, body and reply keep
// their memory and just drop to zero used bytes, apart from a body or reply that has grown beyond
// 64 KiB.
void KDH1_exchange::reset() {
  arena.used = 0;
  free(fields);
  fields = nullptr;
  fieldCount = fieldCapacity = 0;
  methodAt = uriAt = queryAt = versionAt = 0;
  // The texts point at literals rather than null or old arena bytes, so the getters return valid
  // strings even if settle() finds nothing to set.
  method = uri = query = version = "";
  pathLength = 0;
  versionNumber = 11;
  client[0] = '\0';
  secure = false;
  socket = -1;
  mustNotWait = toWorker = false;
  // A large body or reply is not kept for the next request of the connection.
  if (body.capacity > (64u << 10)) body.clear();
  body.used = 0;
  bodyRead = 0;
  entityOpened = false;
  responded = entityCreated = false;
  httpStatus = 200;
  media = KDH1_MEDIA_NONE;
  KDH1__FreeReplyHeaders(this);
  options = 0;
  if (reply.capacity > (64u << 10)) reply.clear();
  reply.used = 0;
  record = KDH1_request_struct{};
  completedAt = 0;
  serviceLabel = 0;
  methodLabel = nullptr;
  fault = KDH1_FAULT_NONE;
}

// Turns the offsets noted during parsing into pointers. Offsets are used until then because each
// append to the arena may move it; for the same reason this must run after the last text has been
// kept.
void KDH1_exchange::settle() {
  if (arena.used == 0) return;  // refused before its request line was kept: the texts stay ""
  method = arena.data + methodAt;
  uri = arena.data + uriAt;
  query = arena.data + queryAt;
  version = arena.data + versionAt;
}

namespace {

// clang-format off
const struct {
  // Searched in both directions, first match winning, so row order matters: text/plain maps back
  // to KDH1_MEDIA_TEXT, whose row comes before the metrics one, whatever parameters follow.
  KDH1_media_t media;
  const char* type;
} kMediaTypes[] = {
    /* media              Content-Type */
    {KDH1_MEDIA_TEXT, "text/plain; charset=UTF-8"},
    {KDH1_MEDIA_METRICS, "text/plain; version=0.0.4; charset=utf-8"},
    {KDH1_MEDIA_HTML, "text/html; charset=UTF-8"},
    {KDH1_MEDIA_JSON, "application/json"},
    {KDH1_MEDIA_SCRIPT, "text/javascript; charset=UTF-8"},
    {KDH1_MEDIA_CSS, "text/css; charset=UTF-8"},
    {KDH1_MEDIA_XML, "text/xml; charset=UTF-8"},
    {KDH1_MEDIA_PNG, "image/png"},
    {KDH1_MEDIA_GIF, "image/gif"},
    {KDH1_MEDIA_JPEG, "image/jpeg"},
    {KDH1_MEDIA_SVG, "image/svg+xml"},
    {KDH1_MEDIA_ICON, "image/x-icon"},
    {KDH1_MEDIA_PDF, "application/pdf"},
    {KDH1_MEDIA_BINARY, "application/octet-stream"},
};
// clang-format on

// clang-format off
const struct {
  KDH1_hdr_t id;
  const char* name;
} kRequestHeaders[] = {
    /* id                        header */
    {KDH1_HDR_AUTHORIZATION, "Authorization"},
    {KDH1_HDR_CONTENT_TYPE, "Content-Type"},
    {KDH1_HDR_COOKIE, "Cookie"},
    {KDH1_HDR_HOST, "Host"},
    {KDH1_HDR_USER_AGENT, "User-Agent"},
    {KDH1_HDR_IF_MODIFIED_SINCE, "If-Modified-Since"},
    {KDH1_HDR_CONTENT_LENGTH, "Content-Length"},
    {KDH1_HDR_ACCEPT, "Accept"},
    {KDH1_HDR_REFERER, "Referer"},
};
// clang-format on

// clang-format off
const struct {
  KDH1_hdr_t id;
  const char* name;
} kReplyHeaders[] = {
    /* id                            header */
    {KDH1_SEND_LOCATION, "Location"},
    {KDH1_SEND_WWW_AUTHENTICATE, "WWW-Authenticate"},
    {KDH1_SEND_CONTENT_DISPOSITION, "Content-Disposition"},
    {KDH1_SEND_LAST_MODIFIED, "Last-Modified"},
};
// clang-format on

KDH1_exchange* exchangeOf(KDH1_request_struct* request) {
  return request != nullptr ? request->exchange : nullptr;
}

// A header value must not smuggle a second header or a body into the reply.
bool safeText(const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    // NUL is refused as well because the reply head is written from terminated strings, which
    // would cut the value short there.
    if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return false;
  }
  return true;
}

// One reply header as a name and value in one malloc'd block.
bool makeHeader(KDH1_ReplyHeader* out, const char* name, size_t nameLength, const char* value,
                size_t valueLength) {
  // The two extra bytes are the terminators. "Location" with "/a" takes 8 + 2 + 2 = 12 bytes, the
  // value starting at offset 9. Since name is the start of the block, freeing name releases the
  // value too.
  char* block = static_cast<char*>(malloc(nameLength + valueLength + 2));
  if (block == nullptr) return false;
  memcpy(block, name, nameLength);
  block[nameLength] = '\0';
  memcpy(block + nameLength + 1, value, valueLength);
  block[nameLength + 1 + valueLength] = '\0';
  out->name = block;
  out->value = block + nameLength + 1;
  return true;
}

}  // namespace

// Translates one KDH1_sendhdr_struct into the reply headers it stands for (one or two).
KDH1_stc_t KDH1__AddReplyHeader(KDH1_exchange* ex, const KDH1_sendhdr_struct& header) {
  // The caller must have room for two more entries in ex->headers, as no capacity is checked here.
  // A negative length means the value is NUL-terminated.
  if (header.value == nullptr) return KDH1_INVALID;
  size_t length = header.length >= 0 ? static_cast<size_t>(header.length) : strlen(header.value);
  if (!safeText(header.value, length)) return KDH1_INVALID;
  KDH1_ReplyHeader* slot = ex->headers + ex->headerCount;
  if (header.id == KDH1_SEND_RAW) {
    // A raw header arrives as one "Name: value" text, possibly unterminated, hence memchr with a
    // length. "X-A:  b" is split into "X-A" and "b"; a missing colon or an empty name is refused.
    const char* colon = static_cast<const char*>(memchr(header.value, ':', length));
    if (colon == nullptr || colon == header.value) return KDH1_INVALID;
    const char* value = colon + 1;
    while (value < header.value + length && *value == ' ') value++;
    if (!makeHeader(slot, header.value, colon - header.value, value, header.value + length - value))
      return KDH1_NO_MEMORY;
    ex->headerCount++;
    return KDH1_OK;
  }
  if (header.id == KDH1_SEND_NO) {
    char directive[64];
    // Admits values up to 60 bytes, which with the "no-" prefix fill 63 of the 64. The directive
    // is not terminated; its length is passed along instead.
    if (length + 4 > sizeof directive) return KDH1_INVALID;
    memcpy(directive, "no-", 3);
    memcpy(directive + 3, header.value, length);
    if (!makeHeader(slot, "Cache-Control", 13, directive, length + 3)) return KDH1_NO_MEMORY;
    // Counted before the second header is made, so that if that one fails the cleanup still frees
    // this one.
    ex->headerCount++;
    if (!makeHeader(slot + 1, "Pragma", 6, directive, length + 3)) return KDH1_NO_MEMORY;
    ex->headerCount++;
    return KDH1_OK;
  }
  for (const auto& known : kReplyHeaders) {
    if (known.id != header.id) continue;
    if (!makeHeader(slot, known.name, strlen(known.name), header.value, length))
      return KDH1_NO_MEMORY;
    ex->headerCount++;
    return KDH1_OK;
  }
  return KDH1_INVALID;
}

unsigned KDH1__HttpStatus(KDH1_stc_t status) {
  if (status == KDH1_OK) return 200;
  // Statuses built with KDH1_HTTP carry their HTTP code as an offset from KDH1_HTTP(0), so
  // subtracting that gives the code back. Other values go through the switch, with 500 for those
  // it does not list.
  if (status >= KDH1_HTTP(100) && status <= KDH1_HTTP(599)) return status - KDH1_HTTP(0);
  switch (status) {
    case KDH1_INVALID:
      return 400;
    case KDH1_NO_SERVICE:
      return 404;
    case KDH1_TOO_LARGE:
      return 413;
    default:
      return 500;
  }
}

const char* KDH1__ContentType(KDH1_media_t media) {
  for (const auto& row : kMediaTypes) {
    if (row.media == media) return row.type;
  }
  return "application/octet-stream";
}

KDH1_media_t KDH1__MediaOf(const char* contentType) {
  if (contentType == nullptr) return KDH1_MEDIA_NONE;
  // Compares just the part before a semicolon or space, ignoring case: "Text/HTML; charset=x"
  // gives length 9. The check on row.type[length] stops a mere prefix such as "text/x" from
  // matching "text/xml". An empty text matches no row and ends as binary.
  size_t length = strcspn(contentType, "; ");
  for (const auto& row : kMediaTypes) {
    if (strncasecmp(row.type, contentType, length) == 0 &&
        (row.type[length] == '\0' || row.type[length] == ';'))
      return row.media;
  }
  // The table knows XML as text/xml alone, so its other common name is matched here; 15 is the
  // length of "application/xml".
  if (length == 15 && strncasecmp(contentType, "application/xml", 15) == 0) return KDH1_MEDIA_XML;
  return KDH1_MEDIA_BINARY;
}

// Scans in arrival order, so the first of several fields with the same name wins. The result
// points into the arena and lasts until the exchange is reset or the arena grows.
const char* KDH1__FieldValue(const KDH1_exchange* exchange, const char* name) {
  for (unsigned i = 0; i < exchange->fieldCount; i++) {
    if (strcasecmp(exchange->arena.data + exchange->fields[i].name, name) == 0)
      return exchange->arena.data + exchange->fields[i].value;
  }
  return nullptr;
}

// Relies on headerCount covering exactly the entries that were filled. Clearing both members makes
// a repeated call harmless, as free() accepts null.
void KDH1__FreeReplyHeaders(KDH1_exchange* exchange) {
  for (unsigned i = 0; i < exchange->headerCount; i++) free(exchange->headers[i].name);
  free(exchange->headers);
  exchange->headers = nullptr;
  exchange->headerCount = 0;
}

extern "C" {

const char* KDH1_GetHeader(KDH1_request_struct* request, KDH1_hdr_t id) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr) return nullptr;
  // These items come from the request line or the connection and sit in the exchange itself; the
  // remaining ids are translated to a field name and looked up among the received headers.
  switch (id) {
    case KDH1_HDR_PATH_INFO:
      return ex->uri;
    case KDH1_HDR_QUERY_STRING:
      return ex->query;
    case KDH1_HDR_METHOD:
      return ex->method;
    case KDH1_HDR_VERSION:
      return ex->version;
    case KDH1_HDR_CLIENT:
      return ex->client;
    case KDH1_HDR_SCHEME:
      return ex->secure ? "https" : "http";
    default:
      break;
  }
  for (const auto& known : kRequestHeaders) {
    if (known.id == id) return KDH1_GetHeaderByName(request, known.name);
  }
  return nullptr;
}

const char* KDH1_GetHeaderByName(KDH1_request_struct* request, const char* name) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr || name == nullptr) return nullptr;
  return KDH1__FieldValue(ex, name);
}

// First step of an answer, followed by KDH1_CreateEntity and then KDH1_Put. It may be repeated to
// replace status and headers until reply bytes exist; after that it returns KDH1_BAD_STATE.
KDH1_stc_t KDH1_Response(KDH1_request_struct* request, KDH1_stc_t status, unsigned count,
                         const KDH1_sendhdr_struct* headers) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr) return KDH1_BAD_HANDLE;
  if (ex->reply.used != 0) return KDH1_BAD_STATE;
  if (count != 0 && headers == nullptr) return KDH1_INVALID;
  KDH1__FreeReplyHeaders(ex);
  if (count != 0) {
    // A "no-" directive becomes two headers.
    ex->headers = static_cast<KDH1_ReplyHeader*>(calloc(2 * count, sizeof(KDH1_ReplyHeader)));
    if (ex->headers == nullptr) return KDH1_NO_MEMORY;
  }
  for (unsigned i = 0; i < count; i++) {
    KDH1_stc_t rc = KDH1__AddReplyHeader(ex, headers[i]);
    if (rc != KDH1_OK) {
      // One bad header drops them all, and httpStatus and responded keep their earlier values.
      KDH1__FreeReplyHeaders(ex);
      return rc;
    }
  }
  ex->httpStatus = KDH1__HttpStatus(status);
  ex->responded = true;
  return KDH1_OK;
}

KDH1_stc_t KDH1_CreateEntity(KDH1_request_struct* request, KDH1_media_t media, unsigned length) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr) return KDH1_BAD_HANDLE;
  if (!ex->responded) return KDH1_BAD_STATE;
  ex->media = media;
  ex->entityCreated = true;
  // The length is only a hint: a failed reservation is retried by the puts themselves.
  if (length != 0) (void)ex->reply.reserve(length);
  return KDH1_OK;
}

KDH1_stc_t KDH1_Put(KDH1_request_struct* request, const void* data, unsigned length) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr) return KDH1_BAD_HANDLE;
  if (!ex->entityCreated) return KDH1_BAD_STATE;
  if (length != 0 && data == nullptr) return KDH1_INVALID;
  return ex->reply.append(data, length) ? KDH1_OK : KDH1_NO_MEMORY;
}

KDH1_stc_t KDH1_ActivityOptions(KDH1_request_struct* request, int option, const void* newValue,
                                void* oldValue, int, int size) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr) return KDH1_BAD_HANDLE;
  if (option != KDH1_OPTION_ACTIVITY || size != 4) return KDH1_INVALID;
  // True when both pointers are given or both are null: a call either reads the option or sets it.
  if ((newValue == nullptr) == (oldValue == nullptr)) return KDH1_INVALID;
  if (oldValue != nullptr) {
    memcpy(oldValue, &ex->options, 4);
  } else {
    memcpy(&ex->options, newValue, 4);
  }
  return KDH1_OK;
}

KDH1_stc_t KDH1_SetMetricLabels(KDH1_request_struct* request, const char* method, unsigned fault) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr) return KDH1_BAD_HANDLE;
  if (fault > KDH1_FAULT_SERVER) return KDH1_INVALID;
  // Keeps the pointer, not the text, so the label must outlive its use.
  ex->methodLabel = method;
  ex->fault = fault;
  return KDH1_OK;
}

int KDH1_MustNotWait(KDH1_request_struct* request) {
  KDH1_exchange* ex = exchangeOf(request);
  return ex != nullptr && ex->mustNotWait ? 1 : 0;
}

KDH1_stc_t KDH1_OpenEntity(KDH1_request_struct* request, int* entityId, int* entityLength) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr) return KDH1_BAD_HANDLE;
  if (entityId == nullptr || entityLength == nullptr) return KDH1_INVALID;
  ex->entityOpened = true;
  // Opening again rewinds, letting the body be read a second time from its start.
  ex->bodyRead = 0;
  *entityId = 1;
  *entityLength = static_cast<int>(ex->body.used);  // bounded by the body limit, below 2 GiB
  return KDH1_OK;
}

KDH1_stc_t KDH1_Get(KDH1_request_struct* request, void* buffer, int* length) {
  KDH1_exchange* ex = exchangeOf(request);
  if (ex == nullptr) return KDH1_BAD_HANDLE;
  if (!ex->entityOpened) return KDH1_BAD_STATE;
  if (length == nullptr || *length < 0 || (*length > 0 && buffer == nullptr)) return KDH1_INVALID;
  // Cannot wrap, because bodyRead advances by at most what is left. A 10-byte body read with a
  // 4-byte buffer yields 4, 4, 2 and then 0; the end is KDH1_OK with a length of 0, not an error.
  size_t left = ex->body.used - ex->bodyRead;
  size_t take = static_cast<size_t>(*length) < left ? static_cast<size_t>(*length) : left;
  if (take != 0) memcpy(buffer, ex->body.data + ex->bodyRead, take);
  ex->bodyRead += take;
  *length = static_cast<int>(take);
  return KDH1_OK;
}

}  // extern "C"
