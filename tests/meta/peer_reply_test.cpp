// tests/meta/peer_reply_test.cpp: what a redirect copies of a peer's reply: the body's content
// whatever the envelope's prefix, never the peer's XML declaration, nothing of a reply that is
// not well-formed.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "meta/peer_reply.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kSoapNs[] = "\"http://schemas.xmlsoap.org/soap/envelope/\"";

std::string envelope(const std::string& prefix, const std::string& body) {
  std::string p = prefix.empty() ? "" : prefix + ":";
  std::string ns = prefix.empty() ? " xmlns=" : " xmlns:" + prefix + "=";
  return "<" + p + "Envelope" + ns + kSoapNs + "><" + p + "Body>" + body + "</" + p +
         "Body></" + p + "Envelope>";
}

TEST(PeerReply, CopiesTheBodyContentWithoutTheDeclaration) {
  const std::string d = kDeclaration;
  const struct {
    std::string reply;
    std::string content;
  } kCases[] = {
      {d + envelope("SOAP-ENV", "<R>1</R>"), "<R>1</R>"},  // no line break after the declaration
      {d + "\n" + envelope("SOAP-ENV", "<R>1</R>"), "<R>1</R>"},
      {d + envelope("soap", "<R a=\"x\">1</R><S/>"), "<R a=\"x\">1</R><S/>"},
      {d + envelope("", "<R/>"), "<R/>"},
      {"\xEF\xBB\xBF" + d + "\r\n" + envelope("env", "<R/>"), "<R/>"},
      {envelope("SOAP-ENV", "<R>1</R>"), "<R>1</R>"},
      {d + "<REPORT><ROW/></REPORT>", "<REPORT><ROW/></REPORT>"},  // no envelope: all of it
      {d + "<soap:Envelope xmlns:soap=" + kSoapNs + "><soap:Body/></soap:Envelope>", ""},
      {d + "<s:Envelope xmlns:s=" + kSoapNs + "><s:Header><h/></s:Header><s:Body x=\"a>b\">"
           "<R/></s:Body></s:Envelope>",
       "<R/>"},
      {"<?xml version='1.0'?><?xml-stylesheet href=\"a.xsl\"?><R/>",
       "<?xml-stylesheet href=\"a.xsl\"?><R/>"},
  };
  for (const auto& c : kCases) {
    const char* content = nullptr;
    size_t length = 0;
    char error[160] = "";
    ASSERT_EQ(0u, WSQL_PeerReplyContent(c.reply.data(), c.reply.size(), &content, &length, error,
                                        sizeof error))
        << c.reply << ": " << error;
    EXPECT_EQ(c.content, std::string(content, length)) << c.reply;
  }
}

TEST(PeerReply, RefusesWhatIsNotWellFormed) {
  const std::string d = kDeclaration;
  const struct {
    std::string reply;
    const char* reason;
  } kCases[] = {
      {"", "no element found"},
      {"Service Unavailable", "syntax error"},
      {d + "<R>", "no element found"},
      {"\n" + d + "<R/>", "XML or text declaration not at start of entity"},
      {d + "<R/>" + d, "junk after document element"},
      {"<!DOCTYPE R><R/>", "DOCTYPE is not allowed"},
  };
  for (const auto& c : kCases) {
    const char* content = nullptr;
    size_t length = 0;
    char error[160] = "";
    EXPECT_EQ(6u, WSQL_PeerReplyContent(c.reply.data(), c.reply.size(), &content, &length, error,
                                        sizeof error))
        << c.reply;
    EXPECT_NE(nullptr, strstr(error, c.reason)) << c.reply << ": " << error;
    EXPECT_EQ(0u, length) << c.reply;
  }
}

}  // namespace
