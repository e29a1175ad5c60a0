// server/basic_auth.h: when a request's HTTP Basic credentials may be read. Basic carries the
// password in base64, which is clear text on the wire, so it is taken only over TLS or from a
// client on this machine. Stateless.
#ifndef KSH_SERVER_BASIC_AUTH_H
#define KSH_SERVER_BASIC_AUTH_H

// Whether client (the peer's numeric address, IPv4 or IPv6; may be null) is this machine's
// loopback: 127.0.0.0/8, ::1, or an IPv4-mapped loopback address.
bool WSQL_IsLoopbackClient(const char* client);

// Whether Basic credentials of a request from client may be used: the listener serves TLS, or
// the client is a loopback address.
bool WSQL_BasicAuthAllowed(const char* client, bool overTls);

#endif
