// platform/http/exchange.h: the daemon's state of one request, shared by the listener
// (daemon.cpp) and the request-side calls (request.cpp). An exchange belongs to its connection's
// thread from the first line of the request until the reply is queued; nothing in it is shared.
#ifndef KSH_PLATFORM_HTTP_EXCHANGE_H
#define KSH_PLATFORM_HTTP_EXCHANGE_H

#include <microhttpd.h>
#include <stddef.h>

#include "platform/kdh1.h"

// A malloc'd byte buffer that grows by doubling; never throws.
struct KDH1_Bytes {
  char* data = nullptr;
  size_t used = 0;
  size_t capacity = 0;

  // Makes room for at least extra more bytes. False when memory is short (nothing changes).
  bool reserve(size_t extra);
  bool append(const void* bytes, size_t length);
  // Hands the array to the caller (who frees it) and leaves the buffer empty.
  char* release();
  void clear();
};

struct KDH1_ReplyHeader {
  char* name;  // malloc'd, with value in the same block
  char* value;
};

struct KDH1_exchange {
  MHD_Connection* connection = nullptr;
  char* uri = nullptr;     // malloc'd raw request target, cut at "?" into path and query
  const char* query = "";  // text after "?"
  size_t pathLength = 0;
  const char* method = "";
  const char* version = "";
  char client[64] = "";

  bool started = false;     // the access handler has seen this request
  bool queued = false;      // a reply was queued before the body was read
  bool discarding = false;  // the body is over the limit and is being thrown away
  unsigned long long bodySeen = 0;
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
};

// The HTTP status a reply status given to KDH1_Response stands for.
unsigned KDH1__HttpStatus(KDH1_stc_t status);
// The Content-Type of a media number.
const char* KDH1__ContentType(KDH1_media_t media);
// The media number of a request's Content-Type value (0 for null).
KDH1_media_t KDH1__MediaOf(const char* contentType);
// Frees the reply headers of an exchange.
void KDH1__FreeReplyHeaders(KDH1_exchange* exchange);

#endif
