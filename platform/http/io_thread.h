// platform/http/io_thread.h: one I/O thread of the front (its event loop, its acceptor on the
// shared port, the connections it owns and the sweep of their deadlines) and the front that
// holds them all. Everything of an IoThread runs on its own thread except post() into io.
#ifndef KSH_PLATFORM_HTTP_IO_THREAD_H
#define KSH_PLATFORM_HTTP_IO_THREAD_H

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/front.h"

namespace kdh1 {

class Connection;
class IoThread;

// Seconds on a cheap monotonic clock; deadlines are kept to the second.
long long NowSeconds();

class Front {
 public:
  Settings settings;
  std::vector<IoThread*> threads;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<unsigned> open{0};  // connections served, up to settings.maxConnections
  std::atomic<unsigned> over{0};  // connections past the limit, being told 503
  std::atomic<unsigned> busy{0};  // requests between their last byte and their reply's
};

class IoThread {
 public:
  explicit IoThread(Front* front);

  // Opens this thread's acceptor on endpoint with the port shared among the threads. False when
  // it cannot be bound (error holds the reason).
  bool listen(const boost::asio::ip::tcp::endpoint& endpoint, boost::system::error_code* error);
  // The port the acceptor is bound to.
  unsigned short localPort();
  // Starts the thread. False when it could not be made.
  bool start();
  // Asks the thread to stop accepting and to close connections waiting for a request.
  void beginStop();
  // Ends the event loop and joins the thread (from another thread).
  void finish();

  // The Date header value of this second.
  const char* date();
  void link(Connection* connection);
  void unlink(Connection* connection);

  boost::asio::io_context io{1};
  Front* front;

 private:
  static void* main(void* self);
  void accept();
  void accepted(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
  void sweep();
  void closeWaiting();

  boost::asio::ip::tcp::acceptor acceptor_{io};
  boost::asio::steady_timer sweeper_{io};
  boost::asio::steady_timer acceptRetry_{io};
  Connection* first_ = nullptr;
  char date_[40] = "";
  time_t dateAt_ = 0;
  pthread_t thread_{};
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace kdh1

#endif
