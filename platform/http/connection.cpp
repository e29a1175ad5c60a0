// platform/http/connection.cpp: a client connection from its accept to its close.
#include "platform/http/connection.h"

#include <stdio.h>
#include <string.h>

#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/io_thread.h"
#include "platform/http/worker_pool.h"
#include "platform/metrics.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kdh1conn);

namespace kdh1 {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Reads take what a request usually is while one is awaited, more once a body streams in; the
// buffer grows further only for a header that needs it.
const size_t kReadBytes = 4u << 10;
const size_t kBodyReadBytes = 64u << 10;
const size_t kKeptInputBytes = 64u << 10;
const size_t kOneTlsRecord = 16u << 10;  // the most plaintext one TLS record carries
// After a reply that ends the connection, what the client still sends is read and thrown away
// for a while, so that closing does not reset the connection before the reply is read.
const unsigned kLingerSeconds = 2;
const unsigned long long kLingerBytes = 64ull << 20;

const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Requests without input (a page or a file) are answered on the I/O thread. Everything that
// carries a query or a body may reach a peer, a remote hub or wait for rows: its service is
// asked on the I/O thread first and answers there only what cannot wait; a worker runs the rest.
bool runsInline(const KDH1_exchange& ex) {
  return ex.query[0] == '\0' && ex.body.used == 0 &&
         (strcmp(ex.method, "GET") == 0 || strcmp(ex.method, "HEAD") == 0) && !WaitsLong(&ex);
}

// The request is complete: its time in the metrics starts now.
void markComplete(KDH1_exchange* ex) {
  if (MTR_Enabled() && ex->completedAt == 0) ex->completedAt = MTR_Clock();
}

// One reply of bytes (head and body) in the metrics, with its request.
void countReply(const KDH1_exchange& ex, size_t bytes) {
  if (!MTR_Enabled()) return;
  MTR_Add(MTR_SENT_BYTES, bytes);
  MTR_Outcome outcome = ex.fault == KDH1_FAULT_CLIENT   ? MTR_CLIENT_FAULT
                        : ex.fault == KDH1_FAULT_SERVER ? MTR_SERVER_FAULT
                        : ex.httpStatus >= 500          ? MTR_SERVER_FAULT
                        : ex.httpStatus >= 400          ? MTR_CLIENT_FAULT
                                                        : MTR_SUCCESS;
  uint64_t took = ex.completedAt != 0 ? MTR_Clock() - ex.completedAt : 0;
  MTR_CountRequest(ex.serviceLabel, MTR_MethodLabel(ex.methodLabel), outcome, ex.httpStatus, took);
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, IoThread* home, bool overLimit)
    : socket_(std::move(socket)), home_(home), overLimit_(overLimit) {}

void Connection::start() {
  error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  asio::ip::tcp::endpoint peer = socket_.remote_endpoint(ec);
  if (!ec) {
    std::string address = peer.address().to_string(ec);
    if (!ec) snprintf(client_, sizeof client_, "%s", address.c_str());
  }
  home_->link(this);
  if (overLimit_) {
    MTR_Add(MTR_REFUSED_CONNECTIONS, 1);
  } else {
    MTR_Add(MTR_CONNECTIONS, 1);
    MTR_GaugeAdd(MTR_OPEN_CONNECTIONS, 1);
  }
  TLS_ServerContext context = TLS_CurrentServerContext();
  if (context) {
    handshake(std::move(context));
    return;
  }
  beginRequest();
}

// Whatever the client sent that is not TLS (plain HTTP among it) fails here and is never
// answered: the connection just closes.
void Connection::handshake(TLS_ServerContext context) {
  tls_.reset(new (std::nothrow) TLS_Stream(socket_, std::move(context)));
  if (!tls_) {
    close();
    return;
  }
  enter(Phase::kIdle, home_->front->settings.headerSeconds);
  tls_->stream.async_handshake(asio::ssl::stream_base::server,
                               [self = shared_from_this()](const error_code& error) {
                                 if (self->phase_ == Phase::kClosed) return;
                                 if (error) {
                                   RAS1_TRACE(RAS1_DETAIL, "TLS handshake with %s failed: %s",
                                              self->client_, error.message().c_str());
                                   self->close();
                                   return;
                                 }
                                 self->beginRequest();
                               });
}

void Connection::enter(Phase phase, unsigned seconds) {
  phase_ = phase;
  deadline = seconds != 0 ? NowSeconds() + seconds : 0;
}

void Connection::beginRequest() {
  const Settings& settings = home_->front->settings;
  ex_.reset();
  continued_ = false;
  headerSeen_ = false;
  headerBytes_ = 0;
  if (input_.size() == 0 && input_.capacity() > kKeptInputBytes) input_.shrink_to_fit();
  parser_.emplace(&ex_, settings.maxHeader, settings.maxBody);
  if (input_.size() != 0) {
    enter(Phase::kHeader, settings.headerSeconds);
    parse();
    return;
  }
  // A new connection has as long to start its request as a request has for its header.
  enter(Phase::kIdle, firstRequest_ ? settings.headerSeconds : settings.idleSeconds);
  read();
}

void Connection::read() {
  size_t bytes = phase_ == Phase::kBody || phase_ == Phase::kClosing ? kBodyReadBytes : kReadBytes;
  onStream([&](auto& stream) {
    stream.async_read_some(input_.prepare(bytes),
                           [self = shared_from_this()](const error_code& error, size_t bytes) {
                             self->onRead(error, bytes);
                           });
  });
}

void Connection::onRead(const error_code& error, size_t bytes) {
  if (phase_ == Phase::kClosed) return;
  if (error) {
    if (timedOut_ && (phase_ == Phase::kHeader || phase_ == Phase::kBody)) {
      // A request that began and did not finish in time is told so; an idle one just ends.
      refuse(408, "Request Timeout", "The request was not received in time.");
      return;
    }
    close();
    return;
  }
  timedOut_ = false;
  input_.commit(bytes);
  MTR_Add(MTR_RECEIVED_BYTES, bytes);
  if (phase_ == Phase::kClosing) {
    drained_ += bytes;
    input_.consume(input_.size());
    if (drained_ > kLingerBytes) {
      close();
    } else {
      read();
    }
    return;
  }
  if (phase_ == Phase::kIdle) enter(Phase::kHeader, home_->front->settings.headerSeconds);
  parse();
}

void Connection::parse() {
  for (;;) {
    if (input_.size() == 0) {
      read();
      return;
    }
    boost::beast::error_code ec;
    size_t used = parser_->put(input_.data(), ec);
    if (ec && ec != boost::beast::http::error::need_more) {
      auto data = input_.data();
      Refusal why = parser_->refusalOf(
          ec, boost::beast::string_view(static_cast<const char*>(data.data()), data.size()));
      input_.consume(input_.size());
      refuseFor(why, ec.message().c_str());
      return;
    }
    input_.consume(used);
    if (!headerSeen_) {
      headerBytes_ += used;
      if (parser_->is_header_done()) {
        headerSeen_ = true;
        if (!parser_->headerWithin(headerBytes_)) {
          refuseFor(parser_->oversizedHeader(), "header over the limit");
          return;
        }
      }
    }
    if (parser_->is_done()) {
      dispatch();
      return;
    }
    if (parser_->is_header_done() && phase_ == Phase::kHeader) headerDone();
    if (ec || used == 0) {
      read();
      return;
    }
  }
}

void Connection::refuseFor(Refusal why, const char* reason) {
  switch (why) {
    case Refusal::kBodyTooLarge: {
      char limit[32];
      snprintf(limit, sizeof limit, "%llu", home_->front->settings.maxBody);
      refuse(413, "Payload Too Large",
             "The request body is larger than the limit of bytes: ", limit);
      return;
    }
    case Refusal::kUriTooLong:
      refuse(414, "URI Too Long", "The request line is longer than the server accepts.");
      return;
    case Refusal::kHeaderTooLarge:
      refuse(431, "Request Header Fields Too Large",
             "The request header is larger than the server accepts.");
      return;
    case Refusal::kNoMemory:
      refuse(500, "Internal Server Error", "The server is short of memory.");
      return;
    default:
      RAS1_TRACE(RAS1_DETAIL, "Request from %s refused: %s", client_, reason);
      refuse(400, "Bad Request", "The request is not well-formed.");
      return;
  }
}

void Connection::headerDone() {
  enter(Phase::kBody, home_->front->settings.bodySeconds);
  if (parser_->expectsContinue() && !continued_ && input_.size() == 0) {
    // Tiny and first on the wire: it goes out at once without waiting on the socket.
    continued_ = true;
    error_code ec;
    onStream([&](auto& stream) {
      asio::write(stream, asio::buffer(kContinue, sizeof kContinue - 1), ec);
    });
  }
}

void Connection::refuse(unsigned status, const char* title, const char* message,
                        const char* value) {
  closeAfter_ = true;
  markComplete(&ex_);
  Page(&ex_, status, title, message, value);
  ex_.settle();
  reply();
}

void Connection::dispatch() {
  markComplete(&ex_);
  ex_.settle();
  memcpy(ex_.client, client_, sizeof client_);
  ex_.secure = tls_ != nullptr;
  ex_.socket = socket_.native_handle();
  if (overLimit_) {
    closeAfter_ = true;
    Page(&ex_, 503, "Service Unavailable", "Too many connections; try again later.", nullptr);
    reply();
    return;
  }
  enter(Phase::kBusy, 0);
  Front* front = home_->front;
  if (runsInline(ex_)) {
    Serve(&ex_);
    reply();
    return;
  }
  if (!WaitsLong(&ex_) && answeredHere()) {
    reply();
    return;
  }
  front->busy.fetch_add(1, std::memory_order_relaxed);
  self_ = shared_from_this();
  if (!SubmitWork(Job{runOnWorker, this})) {
    self_.reset();
    Serve(&ex_);
    front->busy.fetch_sub(1, std::memory_order_relaxed);
    reply();
  }
}

bool Connection::answeredHere() {
  // The activity options are the one thing a service sets before it decides (it opens the body).
  unsigned options = ex_.options;
  ex_.mustNotWait = true;
  Serve(&ex_);
  ex_.mustNotWait = false;
  if (!ex_.toWorker) return true;
  ex_.toWorker = false;
  ex_.options = options;
  return false;
}

void Connection::runOnWorker(void* argument) {
  Connection* c = static_cast<Connection*>(argument);
  Serve(&c->ex_);
  std::shared_ptr<Connection> self = std::move(c->self_);
  IoThread* home = c->home_;
  asio::post(home->io, [self = std::move(self)] {
    self->home_->front->busy.fetch_sub(1, std::memory_order_relaxed);
    if (self->phase_ != Phase::kClosed) self->reply();
  });
}

void Connection::reply() {
  Front* front = home_->front;
  keepAlive_ = !closeAfter_ && parser_->is_header_done() && parser_->keep_alive() &&
               (ex_.options & KDH1_ACTIVITY_PERSIST) != 0 &&
               !front->stopping.load(std::memory_order_relaxed);
  if (!WriteHead(&ex_, keepAlive_, home_->date(), &head_)) {
    close();
    return;
  }
  std::array<asio::const_buffer, 2> buffers = {
      asio::const_buffer(head_.data, head_.used),
      SendsBody(&ex_) ? asio::const_buffer(ex_.reply.data, ex_.reply.used) : asio::const_buffer()};
  countReply(ex_, buffers[0].size() + buffers[1].size());
  enter(Phase::kWriting, front->settings.idleSeconds);
  if (tls_ && buffers[0].size() + buffers[1].size() > kOneTlsRecord) {
    // The TLS stream gathers head and body into one record when they fit one; a gathered write of
    // more was seen never to complete (replies over 16 KiB did not arrive), so those go in turn.
    writeInTurn(buffers[1]);
    return;
  }
  onStream([&](auto& stream) {
    asio::async_write(
        stream, buffers,
        [self = shared_from_this()](const error_code& error, size_t) { self->onWritten(error); });
  });
}

void Connection::writeInTurn(asio::const_buffer body) {
  asio::async_write(tls_->stream, asio::const_buffer(head_.data, head_.used),
                    [self = shared_from_this(), body](const error_code& error, size_t) {
                      if (error || self->phase_ == Phase::kClosed) {
                        self->onWritten(error);
                        return;
                      }
                      asio::async_write(
                          self->tls_->stream, body,
                          [self](const error_code& error, size_t) { self->onWritten(error); });
                    });
}

void Connection::onWritten(const error_code& error) {
  if (phase_ == Phase::kClosed) return;
  if (error) {
    close();
    return;
  }
  firstRequest_ = false;
  if (!keepAlive_) {
    lingeringClose();
    return;
  }
  beginRequest();
}

void Connection::lingeringClose() {
  if (tls_) {
    // The TLS close: our close_notify, then the client's, within the same time as a linger.
    ex_.reset();
    enter(Phase::kClosing, kLingerSeconds);
    tls_->stream.async_shutdown([self = shared_from_this()](const error_code&) { self->close(); });
    return;
  }
  error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) {
    close();
    return;
  }
  ex_.reset();
  input_.consume(input_.size());
  drained_ = 0;
  enter(Phase::kClosing, kLingerSeconds);
  read();
}

void Connection::expire() {
  timedOut_ = true;
  deadline = 0;
  error_code ec;
  socket_.cancel(ec);
}

void Connection::closeIfWaiting() {
  if (phase_ == Phase::kIdle || phase_ == Phase::kHeader || phase_ == Phase::kBody ||
      phase_ == Phase::kClosing)
    close();
}

void Connection::close() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  deadline = 0;
  home_->unlink(this);
  error_code ec;
  socket_.close(ec);
  Front* front = home_->front;
  (overLimit_ ? front->over : front->open).fetch_sub(1, std::memory_order_relaxed);
  if (!overLimit_) MTR_GaugeAdd(MTR_OPEN_CONNECTIONS, -1);
  ex_.reset();
}

}  // namespace kdh1
