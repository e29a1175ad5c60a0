// tests/platform/tls_server_test.cpp: loading the front's certificate and key: refusals named
// clearly, an exposed key refused, and a failed reload keeping the context that is served.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/bss1.h"
#include "platform/tls_server.h"

namespace {

// Gives certificate and key files to the server credential loader and checks its result, its
// message and the context left in service. Each test gets a new folder with two self-signed
// identities, a and b, made by the openssl command, which therefore has to be installed. The load
// helper names the files through KSH_TLS_CERT and KSH_TLS_KEY, and TearDown clears both settings
// before it removes the folder.
class TlsServerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tls_server_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
    // Two self-signed identities made with the openssl command, so a key of one can be paired
    // with the certificate of the other.
    for (const char* name : {"a", "b"}) {
      std::string command =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
          "-nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
          path(name) + ".key -out " + path(name) + ".pem 2>/dev/null";
      ASSERT_EQ(0, system(command.c_str())) << command;
      // Owner-only access, because the loader refuses a key that other users can read.
      ASSERT_EQ(0, chmod((path(name) + ".key").c_str(), 0600));
    }
  }
  void TearDown() override {
    BSS1_SetEnv("KSH_TLS_CERT", nullptr);
    BSS1_SetEnv("KSH_TLS_KEY", nullptr);
    ASSERT_EQ(0, system(("rm -rf '" + folder + "'").c_str()));
  }
  std::string path(const char* name) const { return folder + "/" + name; }
  int load(const std::string& cert, const std::string& key, std::string* message) {
    // An empty name removes the setting, which is how a case asks for "not set".
    BSS1_SetEnv("KSH_TLS_CERT", cert.empty() ? nullptr : cert.c_str());
    BSS1_SetEnv("KSH_TLS_KEY", key.empty() ? nullptr : key.c_str());
    char text[512];
    int rc = TLS_LoadServerCredentials(text, sizeof text);
    *message = text;
    return rc;
  }
  std::string folder;
};

TEST_F(TlsServerFiles, RefusesWhatCannotBeServedAndSaysWhy) {
  ASSERT_EQ(0, system(("cp " + path("a.key") + " " + path("open.key")).c_str()));
  // The copy is the right key for a.pem and differs only in its mode, so the refusal can come only
  // from the group read bit.
  ASSERT_EQ(0, chmod(path("open.key").c_str(), 0640));
  // clang-format off
  static const struct { const char* cert; const char* key; const char* words; } kCases[] = {
      /* certificate  key        words of the message */
      {"a.pem", "", "KSH_TLS_KEY is not set"},
      {"", "a.key", "KSH_TLS_CERT is not set"},
      {"a.pem", "open.key", "can be read by other users (mode 0640); restrict it with: chmod 600"},
      {"a.pem", "b.key", "does not belong to the certificate of"},
      {"missing.pem", "a.key", "cannot use the certificate file"},
      {"a.pem", "missing.key", "cannot read the key file"},
      {"a.key", "a.key", "cannot use the certificate file"}};
  // clang-format on
  for (const auto& c : kCases) {
    std::string message;
    std::string cert = *c.cert != '\0' ? path(c.cert) : "";
    std::string key = *c.key != '\0' ? path(c.key) : "";
    EXPECT_EQ(TLS_REFUSED, load(cert, key, &message)) << c.cert << " " << c.key;
    EXPECT_NE(std::string::npos, message.find(c.words))
        << c.cert << " " << c.key << ": " << message;
    // Wanted means that something was configured, not that it loaded: one setting out of the two
    // is enough.
    EXPECT_TRUE(TLS_ServerWanted()) << c.cert << " " << c.key;
  }
}

TEST_F(TlsServerFiles, AFailedReloadKeepsTheServedContext) {
  std::string message;
  // Having neither setting is a result of its own, apart from a refusal.
  EXPECT_EQ(TLS_NOT_CONFIGURED, load("", "", &message));
  EXPECT_FALSE(TLS_ServerWanted());
  ASSERT_EQ(TLS_LOADED, load(path("a.pem"), path("a.key"), &message)) << message;
  TLS_ServerContext served = TLS_CurrentServerContext();
  ASSERT_NE(nullptr, served);
  // The key of b does not fit the certificate of a, so this load fails after a good one.
  EXPECT_EQ(TLS_REFUSED, load(path("a.pem"), path("b.key"), &message));
  EXPECT_EQ(served, TLS_CurrentServerContext());
  ASSERT_EQ(TLS_LOADED, load(path("b.pem"), path("b.key"), &message)) << message;
  // Only a load that succeeds replaces the context.
  EXPECT_NE(served, TLS_CurrentServerContext());
}

}  // namespace
