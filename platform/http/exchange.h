// platform/http/exchange.h: the daemon's state of one request, shared by the connection that reads
// it (connection.cpp), the parser that fills it (request_parser.cpp) and the request-side calls
// (request.cpp). An exchange belongs to one thread at a time: its connection's I/O thread while
// the request is read and the reply written, the worker that runs the service callback between.
#ifndef KSH_PLATFORM_HTTP_EXCHANGE_H
#define KSH_PLATFORM_HTTP_EXCHANGE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/kdh1.h"

// A malloc'd byte buffer that grows by doubling; never throws.
struct KDH1_Bytes {
  char* data = nullptr;
  size_t used = 0;
  size_t capacity = 0;

  KDH1_Bytes() = default;
  KDH1_Bytes(const KDH1_Bytes&) = delete;
  KDH1_Bytes& operator=(const KDH1_Bytes&) = delete;
  ~KDH1_Bytes() { clear(); }

  // Makes room for at least extra more bytes. False when memory is short (nothing changes).
  bool reserve(size_t extra);
  bool append(const void* bytes, size_t length);
  bool appendText(const char* text);
  // Hands the array to the caller (who frees it) and leaves the buffer empty.
  char* release();
  void clear();
};

struct KDH1_ReplyHeader {
  char* name;  // malloc'd, with value in the same block
  char* value;
};

// A request header as received: offsets of its NUL-terminated name and value in the arena.
struct KDH1_Field {
  size_t name;
  size_t value;
};

struct KDH1_exchange {
  // The request as parsed. Texts live in arena (NUL-terminated, found by offset, since the arena
  // may move while it grows); the pointers below are set once the header is complete.
  KDH1_Bytes arena;
  KDH1_Field* fields = nullptr;  // malloc'd
  unsigned fieldCount = 0;
  unsigned fieldCapacity = 0;
  size_t methodAt = 0, uriAt = 0, queryAt = 0, versionAt = 0;
  const char* method = "";
  const char* uri = "";    // the raw request target, cut at "?" into path and query
  const char* query = "";  // text after "?"
  const char* version = "";
  size_t pathLength = 0;
  unsigned versionNumber = 11;  // 10 or 11
  char client[64] = "";
  bool secure = false;  // the request came over TLS
  int socket = -1;      // the connection's descriptor while the request runs, for KDH1_ClientGone
  bool mustNotWait = false;  // the callback is tried on the I/O thread (KDH1_MustNotWait)
  bool toWorker = false;     // and handed the request back to run on a worker

  KDH1_Bytes body;
  size_t bodyRead = 0;  // position of KDH1_Get
  bool entityOpened = false;

  bool responded = false;      // KDH1_Response called
  bool entityCreated = false;  // KDH1_CreateEntity called
  unsigned httpStatus = 200;
  KDH1_media_t media = KDH1_MEDIA_NONE;
  KDH1_ReplyHeader* headers = nullptr;
  unsigned headerCount = 0;
  unsigned options = 0;  // the activity option word
  KDH1_Bytes reply;

  KDH1_request_struct record{};

  // For the metrics: when the request was complete (MTR_Clock), the service slot it went to, and
  // the method and fault its service named (KDH1_SetMetricLabels).
  uint64_t completedAt = 0;
  unsigned serviceLabel = 0;
  const char* methodLabel = nullptr;
  unsigned fault = KDH1_FAULT_NONE;

  KDH1_exchange() = default;
  KDH1_exchange(const KDH1_exchange&) = delete;
  KDH1_exchange& operator=(const KDH1_exchange&) = delete;
  ~KDH1_exchange() { reset(); }

  // Forgets the request and its reply, keeping the buffers' memory for the next one.
  void reset();
  // Sets the text pointers from the offsets once the arena no longer grows.
  void settle();
};

// The HTTP status a reply status given to KDH1_Response stands for.
unsigned KDH1__HttpStatus(KDH1_stc_t status);
// The Content-Type of a media number.
const char* KDH1__ContentType(KDH1_media_t media);
// The media number of a request's Content-Type value (0 for null).
KDH1_media_t KDH1__MediaOf(const char* contentType);
// Adds the reply headers one KDH1_sendhdr_struct stands for (one, two for a "no-" directive)
// after those the exchange has; its headers array must have room. 0, KDH1_INVALID, KDH1_NO_MEMORY.
KDH1_stc_t KDH1__AddReplyHeader(KDH1_exchange* exchange, const KDH1_sendhdr_struct& header);
// Frees the reply headers of an exchange.
void KDH1__FreeReplyHeaders(KDH1_exchange* exchange);
// The value of a request header by name (ignoring case; the first of repeated ones), or null.
const char* KDH1__FieldValue(const KDH1_exchange* exchange, const char* name);

#endif
