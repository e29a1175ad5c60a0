// platform/http/connection.h: one client connection of the front. It reads requests through the
// strict parser under deadlines, answers them on its I/O thread or has a worker run the service
// while it waits (suspended), writes each reply in one gather write and keeps the connection for
// the next request when both sides allow. All of it runs on its I/O thread, except the service
// callback on a worker, during which nothing else touches the exchange.
#ifndef KSH_PLATFORM_HTTP_CONNECTION_H
#define KSH_PLATFORM_HTTP_CONNECTION_H

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/optional.hpp>

#include "platform/http/exchange.h"
#include "platform/http/request_parser.h"
#include "platform/tls/tls_stream.h"

namespace kdh1 {

class IoThread;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // overLimit: accepted past the connection limit; its first request gets 503 and the close.
  Connection(boost::asio::ip::tcp::socket socket, IoThread* home, bool overLimit);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // The sweep found the deadline passed.
  void expire();
  // Stop: a connection that waits for a request (or is still reading one) closes now; one with
  // a request in progress closes after its reply.
  void closeIfWaiting();

  long long deadline = 0;  // NowSeconds() at which the current phase times out; 0 = none
  Connection* prev = nullptr;
  Connection* next = nullptr;

 private:
  enum class Phase { kIdle, kHeader, kBody, kBusy, kWriting, kClosing, kClosed };

  void handshake(TLS_ServerContext context);
  void beginRequest();
  // Runs operation on the stream requests travel on: the TLS layer when the front serves TLS,
  // else the socket itself.
  template <class Operation>
  void onStream(Operation&& operation) {
    if (tls_) {
      operation(tls_->stream);
    } else {
      operation(socket_);
    }
  }
  void read();
  void onRead(const boost::system::error_code& error, size_t bytes);
  void parse();
  void headerDone();
  // Answers a request the parser or a limit refused, and closes.
  void refuseFor(Refusal why, const char* reason);
  void refuse(unsigned status, const char* title, const char* message, const char* value = nullptr);
  void dispatch();
  // Tries the request on the I/O thread: true when its service answered it there, false when
  // the service said it may wait, and the exchange is as it was before the try.
  bool answeredHere();
  static void runOnWorker(void* connection);
  void reply();
  // TLS only: writes the head, then body, one after the other.
  void writeInTurn(boost::asio::const_buffer body);
  void onWritten(const boost::system::error_code& error);
  void lingeringClose();
  void close();
  void enter(Phase phase, unsigned seconds);

  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<TLS_Stream> tls_;  // set when the front serves TLS
  IoThread* home_;
  bool overLimit_;
  Phase phase_ = Phase::kIdle;
  bool firstRequest_ = true;
  bool timedOut_ = false;
  bool closeAfter_ = false;  // the reply ends the connection
  bool keepAlive_ = false;
  bool continued_ = false;   // "100 Continue" sent for this request
  bool headerSeen_ = false;  // the request's header is complete
  size_t headerBytes_ = 0;   // bytes of it so far
  unsigned long long drained_ = 0;
  boost::beast::flat_buffer input_;
  boost::optional<RequestParser> parser_;
  KDH1_exchange ex_;
  KDH1_Bytes head_;
  std::shared_ptr<Connection> self_;  // held while a worker runs the request
  char client_[64] = "";
};

}  // namespace kdh1

#endif
