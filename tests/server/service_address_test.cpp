// tests/server/service_address_test.cpp: the SOAP endpoint named by the service description, from
// the address a request used, and the query that asks for it.
#include <gtest/gtest.h>

#include "server/service_description_reply.h"

namespace {

TEST(ServiceAddress, NamesTheAddressTheClientUsed) {
  static const struct {
    const char* scheme;
    const char* host;
    const char* path;
    const char* address;
  } kCases[] = {
      {"http", "127.0.0.1:8765", "/soap/", "http://127.0.0.1:8765/soap/"},
      {"http", "localhost:8765", "/SOAP", "http://localhost:8765/SOAP/"},
      {"https", "hub.example.test", "/soap/kshhsoap.htm", "https://hub.example.test/soap/"},
      {"http", "[::1]:9000", "/soap/", "http://[::1]:9000/soap/"},
      {"http", "my_host-1.lan:80", "//soap//", "http://my_host-1.lan:80/soap/"},
      // Anything else a client sends as its host is not echoed into the description.
      {"http", "", "/soap/", "http://localhost:4321/soap/"},
      {"http", nullptr, "/soap/", "http://localhost:4321/soap/"},
      {"http", "evil\"><x", "/soap/", "http://localhost:4321/soap/"},
      {"http", "a b", "/soap/", "http://localhost:4321/soap/"},
      {"http", "host:123456", "/soap/", "http://localhost:4321/soap/"},
      {"http", "host:", "/soap/", "http://localhost:4321/soap/"},
      {"http", "[::1", "/soap/", "http://localhost:4321/soap/"},
      {"http", "[]:80", "/soap/", "http://localhost:4321/soap/"},
      // A path whose first segment no service could have names the hub's own service.
      {"http", "h:1", "/so%22ap/", "http://h:1/hub/"},
      {"http", "h:1", "/", "http://h:1/hub/"},
      {"http", "h:1", "", "http://h:1/hub/"},
  };
  for (const auto& c : kCases) {
    char address[128];
    WSQL_ServiceAddress(c.scheme, c.host, c.path, "hub", 4321, address, sizeof address);
    EXPECT_STREQ(c.address, address) << (c.host ? c.host : "(null)") << " " << c.path;
  }
}

TEST(ServiceAddress, WithoutAListenPortTheHostIsPlainLocalhost) {
  char address[64];
  WSQL_ServiceAddress("http", "", "/soap/", "hub", 0, address, sizeof address);
  EXPECT_STREQ("http://localhost/soap/", address);
  WSQL_ServiceAddress("http", "h", "/soap/", "hub", 0, address, 10);
  EXPECT_STREQ("http://h/", address);  // cut to the room given, terminated
}

TEST(ServiceAddress, TheDescriptionIsAskedForByWsdlAlone) {
  static const struct {
    const char* query;
    bool asks;
  } kCases[] = {{"wsdl", true},   {"WSDL", true},      {"Wsdl", true},
                {"wsdl=", false}, {"wsdl&x=1", false}, {"action=start", false},
                {"", false},      {nullptr, false},    {"xsd=1", false}};
  for (const auto& c : kCases)
    EXPECT_EQ(c.asks, WSQL_IsDescriptionQuery(c.query)) << (c.query ? c.query : "(null)");
}

}  // namespace
