// server/basic_auth.cpp: the transport rule for HTTP Basic credentials.
#include "server/basic_auth.h"

#include <arpa/inet.h>
#include <string.h>

// Parses the peer's address text as IPv4, then as IPv6, and allows credentials over TLS or from
// loopback.
bool WSQL_IsLoopbackClient(const char* client) {
  if (client == nullptr) return false;
  in_addr v4;
  if (inet_pton(AF_INET, client, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, client, &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A mapped address keeps its IPv4 octets in bytes 12 to 15.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool WSQL_BasicAuthAllowed(const char* client, bool overTls) {
  return overTls || WSQL_IsLoopbackClient(client);
}
