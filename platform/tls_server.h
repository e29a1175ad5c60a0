// platform/tls_server.h: the certificate and key the HTTP front serves TLS with. KSH_TLS_CERT
// (PEM: the server's certificate, then the chain, sent whole) and KSH_TLS_KEY (PEM private key,
// readable by its owner only) switch the listener to TLS only. A load makes a new context; each
// connection keeps the context it was accepted with, so a reload (SIGHUP) serves the new
// certificate to new connections without touching open ones. Thread safe.
#ifndef KSH_PLATFORM_TLS_SERVER_H
#define KSH_PLATFORM_TLS_SERVER_H

#include <stddef.h>

#include <memory>

// Declared only, so that callers that ask whether TLS is served need not read Asio.
namespace boost {
namespace asio {
namespace ssl {
class context;
}
}  // namespace asio
}  // namespace boost

// The context a new connection is accepted with: TLS 1.2 and 1.3 with OpenSSL's default ciphers,
// no compression, no renegotiation. Keep the pointer for the connection's life.
typedef std::shared_ptr<boost::asio::ssl::context> TLS_ServerContext;

enum : int {
  TLS_LOADED = 0,          // the certificate and key are loaded and current
  TLS_REFUSED = 1,         // a setting, file, permission or pairing is wrong (message says which)
  TLS_NOT_CONFIGURED = 5,  // neither KSH_TLS_CERT nor KSH_TLS_KEY is set: the front is plain HTTP
};

// The current context, or null when none has been loaded (plain HTTP).
TLS_ServerContext TLS_CurrentServerContext();

extern "C" {
// Whether KSH_TLS_CERT or KSH_TLS_KEY is set, i.e. the front must serve TLS only.
int TLS_ServerWanted(void);
// (Re)reads KSH_TLS_CERT and KSH_TLS_KEY into a new current context. On TLS_REFUSED, message
// (size bytes, may be null) says what is wrong, the reason is traced, and the previous context, if
// any, stays current. The host calls it before the server starts and on SIGHUP.
int TLS_LoadServerCredentials(char* message, size_t size);
}

#endif
