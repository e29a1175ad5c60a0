// platform/http/front.cpp: the I/O threads, each with its event loop and its own acceptor on the
// shared port, the connection count and limit, the sweep of deadlines and the orderly stop.
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <memory>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "platform/http/connection.h"
#include "platform/http/io_thread.h"
#include "platform/http/worker_pool.h"
#include "platform/metrics.h"
#include "platform/ras1.h"
#include "platform/tls_server.h"

RAS1_DEFINE_UNIT(kdh1front);

namespace kdh1 {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Connections past the limit are read and told 503; beyond this many more they are closed
// unanswered, so that a flood cannot make the refusals themselves a load.
const unsigned kMostRefusing = 1024;
// Accepting pauses this long when the process is out of descriptors.
const int kAcceptRetryMs = 100;
// A stop lets replies being written finish for this long.
const int kStopWriteMs = 2000;

thread_local bool tOnIoThread = false;

// The socket address of the settings as an endpoint.
tcp::endpoint endpointOf(const Settings& settings) {
  tcp::endpoint endpoint;
  memcpy(endpoint.data(), &settings.address, settings.addressLength);
  endpoint.resize(settings.addressLength);
  return endpoint;
}

// Whether a port is free for us alone: bound without sharing, so that a second server on the
// same port fails instead of silently sharing its connections with us.
bool portFree(const tcp::endpoint& endpoint, error_code* error) {
  if (endpoint.port() == 0) return true;
  asio::io_context io(1);
  tcp::acceptor probe(io);
  probe.open(endpoint.protocol(), *error);
  if (!*error) probe.set_option(asio::socket_base::reuse_address(true), *error);
  if (!*error) probe.bind(endpoint, *error);
  return !*error;
}

}  // namespace

long long NowSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return t.tv_sec;
}

bool OnIoThread() {
  return tOnIoThread;
}

IoThread::IoThread(Front* owner) : front(owner) {}

bool IoThread::listen(const tcp::endpoint& endpoint, error_code* error) {
  acceptor_.open(endpoint.protocol(), *error);
  if (*error) return false;
  int one = 1;
  acceptor_.set_option(asio::socket_base::reuse_address(true), *error);
  if (!*error &&
      setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
    *error = error_code(errno, boost::system::system_category());
  if (!*error && endpoint.protocol() == tcp::v6()) {
    // Dual stack, as an IPv6 listen address has always meant here.
    acceptor_.set_option(asio::ip::v6_only(false), *error);
  }
  if (!*error) acceptor_.bind(endpoint, *error);
  if (!*error) acceptor_.listen(4096, *error);
  return !*error;
}

unsigned short IoThread::localPort() {
  error_code ignored;
  return acceptor_.local_endpoint(ignored).port();
}

bool IoThread::start() {
  accept();
  sweep();
  started_ = pthread_create(&thread_, nullptr, main, this) == 0;
  return started_;
}

void* IoThread::main(void* argument) {
  IoThread* self = static_cast<IoThread*>(argument);
  tOnIoThread = true;
  // A request on a worker has no operation pending on this loop until its reply is posted back;
  // without the guard a stopping loop could run out of work first and never take that reply,
  // leaving the stop waiting for it. finish() ends the loop with io.stop().
  auto guard = asio::make_work_guard(self->io);
  self->io.run();
  return nullptr;
}

void IoThread::accept() {
  acceptor_.async_accept(
      [this](const error_code& error, tcp::socket socket) { accepted(error, std::move(socket)); });
}

void IoThread::accepted(const error_code& error, tcp::socket socket) {
  if (stopping_) return;
  if (error) {
    if (error == asio::error::operation_aborted) return;
    if (error.value() == EMFILE || error.value() == ENFILE || error.value() == ENOBUFS ||
        error.value() == ENOMEM) {
      RAS1_TRACE(RAS1_ERROR, "Unable to accept a connection (%s); %u open, retrying",
                 error.message().c_str(), front->open.load(std::memory_order_relaxed));
      acceptRetry_.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
      acceptRetry_.async_wait([this](const error_code& e) {
        if (!e && !stopping_) accept();
      });
      return;
    }
    accept();
    return;
  }
  bool overLimit =
      front->open.fetch_add(1, std::memory_order_relaxed) >= front->settings.maxConnections;
  if (overLimit) {
    front->open.fetch_sub(1, std::memory_order_relaxed);
    if (front->over.fetch_add(1, std::memory_order_relaxed) >= kMostRefusing) {
      front->over.fetch_sub(1, std::memory_order_relaxed);
      MTR_Add(MTR_REFUSED_CONNECTIONS, 1);
      error_code ignored;
      socket.close(ignored);
      accept();
      return;
    }
  }
  std::make_shared<Connection>(std::move(socket), this, overLimit)->start();
  accept();
}

void IoThread::sweep() {
  long long now = NowSeconds();
  for (Connection* c = first_; c != nullptr;) {
    Connection* next = c->next;  // expire may close c, which unlinks it
    if (c->deadline != 0 && now >= c->deadline) c->expire();
    c = next;
  }
  sweeper_.expires_after(std::chrono::seconds(1));
  sweeper_.async_wait([this](const error_code& e) {
    if (!e && !stopping_) sweep();
  });
}

const char* IoThread::date() {
  time_t now = time(nullptr);
  if (now != dateAt_) {
    struct tm parts;
    gmtime_r(&now, &parts);
    strftime(date_, sizeof date_, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    dateAt_ = now;
  }
  return date_;
}

void IoThread::link(Connection* c) {
  c->prev = nullptr;
  c->next = first_;
  if (first_ != nullptr) first_->prev = c;
  first_ = c;
}

void IoThread::unlink(Connection* c) {
  if (c->prev != nullptr) {
    c->prev->next = c->next;
  } else if (first_ == c) {
    first_ = c->next;
  }
  if (c->next != nullptr) c->next->prev = c->prev;
  c->prev = c->next = nullptr;
}

void IoThread::closeWaiting() {
  for (Connection* c = first_; c != nullptr;) {
    Connection* next = c->next;
    c->closeIfWaiting();
    c = next;
  }
}

void IoThread::beginStop() {
  asio::post(io, [this] {
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    sweeper_.cancel();
    acceptRetry_.cancel();
    closeWaiting();
  });
}

void IoThread::finish() {
  io.stop();
  if (started_) pthread_join(thread_, nullptr);
  started_ = false;
}

void destroy(Front* front) {
  for (IoThread* thread : front->threads) {
    thread->finish();
    delete thread;
  }
  delete front;
}

Front* StartFront(const Settings& settings, int* port) {
  *port = 0;
  // TLS settings that cannot be served keep the port closed, rather than serve in clear.
  char why[512];
  if (TLS_ServerWanted() && !TLS_CurrentServerContext() &&
      TLS_LoadServerCredentials(why, sizeof why) != TLS_LOADED) {
    RAS1_TRACE(RAS1_ERROR, "Unable to listen on %s: %s", settings.addressText, why);
    return nullptr;
  }
  Front* front = new (std::nothrow) Front;
  if (front == nullptr) return nullptr;
  front->settings = settings;
  tcp::endpoint endpoint = endpointOf(settings);
  error_code error;
  bool ok = portFree(endpoint, &error);
  for (unsigned i = 0; ok && i < settings.ioThreads; i++) {
    IoThread* thread = new (std::nothrow) IoThread(front);
    ok = thread != nullptr;
    if (!ok) break;
    front->threads.push_back(thread);
    ok = thread->listen(endpoint, &error);
    // The others join the port the first one was given.
    if (ok && i == 0) endpoint.port(thread->localPort());
  }
  if (!ok) {
    RAS1_TRACE(RAS1_ERROR, "Unable to listen on %s: %s", settings.addressText,
               error ? error.message().c_str() : "no memory");
    destroy(front);
    return nullptr;
  }
  ConfigureWorkers(settings.ioThreads, settings.maxWorkers);
  for (IoThread* thread : front->threads) {
    if (!thread->start()) {
      RAS1_TRACE(RAS1_ERROR, "Unable to start an I/O thread");
      for (IoThread* t : front->threads) t->beginStop();
      destroy(front);
      return nullptr;
    }
  }
  front->port = endpoint.port();
  *port = front->port;
  RAS1_TRACE(RAS1_FLOW, "Listening on %s, port %d, %u I/O threads, at most %u connections",
             settings.addressText, front->port, settings.ioThreads, settings.maxConnections);
  return front;
}

void StopFront(Front* front) {
  front->stopping.store(true);
  for (IoThread* thread : front->threads) thread->beginStop();
  // Requests in progress finish and are answered (their connections close after the reply);
  // replies being written get a little longer; then the loops end whatever remains.
  timespec pause = {0, 5'000'000};
  while (front->busy.load() != 0) nanosleep(&pause, nullptr);
  for (int waited = 0; waited < kStopWriteMs && front->open.load() + front->over.load() != 0;
       waited += 5) {
    for (IoThread* thread : front->threads) thread->beginStop();
    nanosleep(&pause, nullptr);
  }
  destroy(front);
  RAS1_TRACE(RAS1_FLOW, "Listener stopped");
}

}  // namespace kdh1
