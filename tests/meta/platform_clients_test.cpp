// tests/meta/platform_clients_test.cpp: the SOAP client and the mail client against loopback
// servers started by the tests.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "loopback_servers.h"
#include "platform/bss1.h"
#include "platform/khd.h"
#include "platform/ksh1.h"

namespace {

// Checks both ends of each exchange: what the client call returned and what the loopback server
// stored. Each server is a local object whose destructor joins its thread and closes its port, and
// a port released this way serves for the no-connection cases. The SOAP limits are environment
// variables shared by the whole process, so a test that sets one empties it again before it ends.
std::string urlOf(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/soap";
}

const char kEnvelope[] =
    "<SOAP-ENV:Envelope><SOAP-ENV:Body><CT_Get/></SOAP-ENV:Body></SOAP-ENV:Envelope>";

int post(const std::string& url, char** answer, int* length) {
  return KSH1_SoapRequest(url.c_str(), kEnvelope, int(strlen(kEnvelope)), answer, length, 256);
}

}  // namespace

TEST(SoapClient, PostsTheEnvelopeAndReturnsTheAnswer) {
  // A 500 with a fault in its body counts as an answer and returns 0, unlike the 404 in the next
  // test.
  static const struct {
    int status;
    const char* body;
  } kCases[] = {
      {200, "<SOAP-ENV:Envelope><SOAP-ENV:Body><OK/></SOAP-ENV:Body></SOAP-ENV:Envelope>"},
      {500,
       "<SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault/></SOAP-ENV:Body></SOAP-ENV:Envelope>"},
      {200, ""}};
  for (const auto& c : kCases) {
    HttpReplyServer server(c.status, c.body);
    char* answer = nullptr;
    // Starting at -1 shows that the call itself writes the length, even the 0 of the empty body.
    int length = -1;
    ASSERT_EQ(0, post(urlOf(server.port()), &answer, &length)) << c.status << " " << c.body;
    ASSERT_NE(nullptr, answer);
    EXPECT_STREQ(c.body, answer);
    EXPECT_EQ(int(strlen(c.body)), length);
    EXPECT_EQ(kEnvelope, server.lastBody());
    EXPECT_NE(std::string::npos, server.lastHeaders().find("text/xml")) << server.lastHeaders();
    // The answer belongs to the caller and is released with free().
    free(answer);
  }
}

TEST(SoapClient, MapsFailuresToStatuses) {
  HttpReplyServer notFound(404, "<html/>");
  BSS1_SetEnv("KSH_SOAP_MAX_RESPONSE", "64");
  // One character more than the limit of 64 set above.
  HttpReplyServer large(200, std::string(65, 'x'));
  // A pointer that is not null shows that a failed call resets it to null.
  char* answer = reinterpret_cast<char*>(1);
  int length = -1;
  EXPECT_EQ(KSH1_HTTP_STATUS, post(urlOf(notFound.port()), &answer, &length));
  EXPECT_EQ(nullptr, answer);
  EXPECT_EQ(0, length);
  EXPECT_EQ(KSH1_NO_ROOM, post(urlOf(large.port()), &answer, &length));
  EXPECT_EQ(nullptr, answer);
  BSS1_SetEnv("KSH_SOAP_MAX_RESPONSE", "");
  int closedPort = 0;
  {
    HttpReplyServer gone(200, "");
    // The port number outlives the server, whose listener closes at the end of this block, so the
    // next request finds nobody listening.
    closedPort = gone.port();
  }
  EXPECT_EQ(KSH1_NO_CONNECTION, post(urlOf(closedPort), &answer, &length));
  static const char* kRefused[] = {"ftp://127.0.0.1/x", "file:///etc/passwd", "", "127.0.0.1:1"};
  for (const char* endpoint : kRefused)
    EXPECT_EQ(KSH1_BAD_REQUEST, post(endpoint, &answer, &length)) << endpoint;
  // The server is still up and would give KSH1_HTTP_STATUS, so this result shows that the call was
  // refused for its arguments: length 5 and a last argument of 0.
  EXPECT_EQ(KSH1_BAD_REQUEST,
            KSH1_SoapRequest(urlOf(notFound.port()).c_str(), kEnvelope, 5, &answer, &length, 0));
}

TEST(SoapClient, TotalTimeoutEndsASilentServer) {
  HttpReplyServer silent(200, "", true);
  // One second is well below the server's own receive limit of 10 seconds, after which it would
  // close the connection and end the call in another way.
  BSS1_SetEnv("KSH_SOAP_TIMEOUT", "1");
  char* answer = nullptr;
  int length = 0;
  EXPECT_EQ(KSH1_TIMED_OUT, post(urlOf(silent.port()), &answer, &length));
  BSS1_SetEnv("KSH_SOAP_TIMEOUT", "");
  EXPECT_EQ(nullptr, answer);
}

TEST(SendMail, DeliversMessageAndAttachment) {
  SmtpSink sink;
  std::string server = "127.0.0.1:" + std::to_string(sink.port());
  const char text[] = "<DATA><ROW><NAME>cpu</NAME></ROW></DATA>";
  ASSERT_EQ(0, KHD_SendMail(0, server.c_str(), "ops@example.com, lead@example.com",
                            "ksh@example.com", "Hourly report", "See the attachment.", "report.xml",
                            text, unsigned(strlen(text))));
  auto messages = sink.messages();
  ASSERT_EQ(1u, messages.size());
  const SmtpMessage& m = messages[0];
  // The sink keeps the angle brackets as part of the address.
  EXPECT_EQ("<ksh@example.com>", m.from);
  // The single receiver string is split at the comma, and the blank after it is dropped.
  ASSERT_EQ(2u, m.to.size());
  EXPECT_EQ("<ops@example.com>", m.to[0]);
  EXPECT_EQ("<lead@example.com>", m.to[1]);
  EXPECT_NE(std::string::npos, m.data.find("Subject: Hourly report")) << m.data;
  EXPECT_NE(std::string::npos, m.data.find("See the attachment.")) << m.data;
  EXPECT_NE(std::string::npos, m.data.find("filename=\"report.xml\"")) << m.data;
  size_t encoded = m.data.find("Content-Transfer-Encoding: base64");
  ASSERT_NE(std::string::npos, encoded) << m.data;
  // The first empty line after the encoding header ends the headers of that part, and the 4 skips
  // its "\r\n\r\n". The base64 text then runs up to the line break before the next boundary, which
  // begins with "--".
  size_t start = m.data.find("\r\n\r\n", encoded) + 4;
  size_t end = m.data.find("\r\n--", start);
  EXPECT_EQ(text, DecodeBase64(m.data.substr(start, end - start)));
}

TEST(SendMail, RefusesLineBreaksInHeadersAndMissingFields) {
  SmtpSink sink;
  std::string server = "127.0.0.1:" + std::to_string(sink.port());
  static const struct {
    const char* receiver;
    const char* sender;
    const char* subject;
    // Each case spoils one field. Passed on as it is, the first receiver would add an RCPT command
    // and the third subject a Bcc header.
    const char* title;
  } kCases[] = {{"a@x\r\nRCPT TO:<b@y>", "s@x", "s", "t"},
                {"a@x", "s@x\n", "s", "t"},
                {"a@x", "s@x", "Hi\r\nBcc: c@z", "t"},
                {"a@x", "s@x", "s", "t\r\n"},
                {"", "s@x", "s", "t"},
                {"a@x", nullptr, "s", "t"}};
  for (const auto& c : kCases)
    EXPECT_EQ(KHD_BAD_ARGUMENT, KHD_SendMail(0, server.c_str(), c.receiver, c.sender, c.subject,
                                             "m", c.title, "x", 1))
        << (c.receiver ? c.receiver : "") << "|" << (c.sender ? c.sender : "") << "|" << c.subject;
  // The refusals must come before any message is handed over, so the sink has stored none.
  EXPECT_TRUE(sink.messages().empty());
  int closedPort = 0;
  {
    SmtpSink gone;
    closedPort = gone.port();
  }
  std::string closed = "127.0.0.1:" + std::to_string(closedPort);
  EXPECT_EQ(KHD_NO_CONNECTION,
            KHD_SendMail(0, closed.c_str(), "a@x", "s@x", "s", "m", "t", "x", 1));
}
