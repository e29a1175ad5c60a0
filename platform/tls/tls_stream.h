// platform/tls/tls_stream.h: the TLS layer of one connection of the HTTP front: Beast's
// ssl_stream over the connection's own TCP socket, which gathers each multi-buffer write into
// one TLS record instead of one record per buffer, and the context the connection was accepted
// with, kept so that a reload never changes an open connection. Used on its I/O thread only.
#ifndef KSH_PLATFORM_TLS_TLS_STREAM_H
#define KSH_PLATFORM_TLS_TLS_STREAM_H

#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "platform/tls_server.h"

struct TLS_Stream {
  TLS_Stream(boost::asio::ip::tcp::socket& socket, TLS_ServerContext served)
      : context(std::move(served)), stream(socket, *context) {}

  TLS_ServerContext context;
  boost::beast::ssl_stream<boost::asio::ip::tcp::socket&> stream;
};

#endif
