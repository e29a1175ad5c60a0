// platform/http/front.h: the event-driven front of the daemon: a fixed set of I/O threads that
// accept and multiplex every connection, and what they share with the service side
// (daemon.cpp). Calls are thread safe unless said otherwise.
#ifndef KSH_PLATFORM_HTTP_FRONT_H
#define KSH_PLATFORM_HTTP_FRONT_H

#include <sys/socket.h>

#include "platform/http/exchange.h"

namespace kdh1 {

struct Settings {
  sockaddr_storage address;
  socklen_t addressLength;
  char addressText[96];
  unsigned long long maxBody;  // request body bytes
  unsigned maxHeader;          // bytes of request line and headers
  unsigned maxConnections;     // open connections served; the next ones get 503
  unsigned idleSeconds;        // a kept-alive connection waiting for its next request
  unsigned headerSeconds;      // the whole request header, from its first byte
  unsigned bodySeconds;        // the whole request body, from the end of the header
  unsigned ioThreads;
  unsigned maxWorkers;
};

class Front;

// Starts the I/O threads listening on settings.address; stores the bound port. Null when the
// address cannot be bound (traced).
Front* StartFront(const Settings& settings, int* port);
// Stops accepting, closes connections that wait for a request, lets requests in progress finish
// and be answered, then ends the threads and frees front. Not from an I/O thread.
void StopFront(Front* front);
// True on the I/O threads of a front.
bool OnIoThread();

// ---- provided by daemon.cpp ----

// Answers the request in exchange: the service list, a service's callback, or a page saying why
// none answers. Runs on an I/O thread or a worker. With exchange->mustNotWait set, a callback may
// hand the request back instead: Serve then leaves it unanswered with exchange->toWorker set.
void Serve(KDH1_exchange* exchange);
// True for a request that may wait long even without a query or body (the health check): it runs
// on a worker, never on an I/O thread.
bool WaitsLong(const KDH1_exchange* exchange);

// ---- provided by reply.cpp ----

// Replaces exchange's reply with one of the daemon's own HTML pages: title, then message
// followed by value (escaped; may be null).
void Page(KDH1_exchange* exchange, unsigned status, const char* title, const char* message,
          const char* value);
// Appends text with HTML's special characters escaped.
void AppendEscaped(KDH1_Bytes* out, const char* text);
// Writes the status line and headers of exchange's reply into out: keepAlive decides the
// Connection header, date is the Date value. False when memory is short.
bool WriteHead(const KDH1_exchange* exchange, bool keepAlive, const char* date, KDH1_Bytes* out);
// Whether the reply carries its entity: not for HEAD, 1xx, 204 and 304.
bool SendsBody(const KDH1_exchange* exchange);

}  // namespace kdh1

#endif
