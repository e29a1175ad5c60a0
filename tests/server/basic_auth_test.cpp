// tests/server/basic_auth_test.cpp: HTTP Basic credentials are read over TLS or from loopback only.
#include <gtest/gtest.h>

#include "server/basic_auth.h"

namespace {

TEST(BasicAuth, OnlyOverTlsOrFromThisMachine) {
  // clang-format off
  static const struct { const char* client; bool tls; bool allowed; } kCases[] = {
      /* client            over TLS  allowed */
      {"127.0.0.1", false, true},         {"127.8.9.10", false, true},
      {"::1", false, true},               {"::ffff:127.0.0.1", false, true},
      {"10.1.2.3", false, false},         {"128.0.0.1", false, false},
      {"::ffff:10.0.0.1", false, false},  {"fe80::1", false, false},
      {"localhost", false, false},        {"", false, false},
      {nullptr, false, false},            {"10.1.2.3", true, true},
      {"2001:db8::1", true, true},        {nullptr, true, true}};
  // clang-format on
  for (const auto& c : kCases)
    EXPECT_EQ(c.allowed, WSQL_BasicAuthAllowed(c.client, c.tls))
        << (c.client != nullptr ? c.client : "(null)") << (c.tls ? " over TLS" : " in clear");
}

}  // namespace
