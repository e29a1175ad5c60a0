// tests/meta/peer_reply_test.cpp: what a redirect copies of a peer's reply: the body's content
// whatever the envelope's prefix, with the peer's namespace declarations, never the peer's XML
// declaration, nothing of a reply that is not well-formed.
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
  return "<" + p + "Envelope" + ns + kSoapNs + "><" + p + "Body>" + body + "</" + p + "Body></" +
         p + "Envelope>";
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
      {d + "<s:Envelope xmlns:s=" + kSoapNs +
           "><s:Header><h/></s:Header><s:Body x=\"a>b\">"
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

// Copied into our reply, the content keeps every prefix it uses bound as the peer bound it.
TEST(PeerReply, CopyCarriesThePeersNamespaceDeclarations) {
  const std::string d = kDeclaration;
  const std::string ns = kSoapNs;
  const struct {
    std::string reply;
    std::string copy;
  } kCases[] = {
      {d + envelope("soap", "<soap:Fault><faultcode>soap:Client</faultcode></soap:Fault>"),
       "<soap:Fault xmlns:soap=" + ns + "><faultcode>soap:Client</faultcode></soap:Fault>"},
      // Each element gets only the declarations it and what it holds use.
      {d + "<s:Envelope xmlns:s=" + ns +
           "><s:Body xmlns:m=\"urn:m\"><m:R/>\n<m:S a=\"1\">x"
           "</m:S><R>1</R><T><s:Detail/></T></s:Body></s:Envelope>",
       "<m:R xmlns:m=\"urn:m\"/>\n<m:S xmlns:m=\"urn:m\" a=\"1\">x</m:S><R>1</R><T xmlns:s=" + ns +
           "><s:Detail/></T>"},
      // An element that declares a prefix itself keeps its own declaration.
      {d + "<s:Envelope xmlns:s=" + ns +
           " xmlns:m=\"urn:m\"><s:Body><m:R xmlns:m = 'urn:n'/>"
           "</s:Body></s:Envelope>",
       "<m:R xmlns:m = 'urn:n'/>"},
      {d + envelope("", "<R/>"), "<R xmlns=" + ns + "/>"},
      // Only the top level: not nested elements, comments, sections or instructions.
      {d + envelope("e",
                    "<!-- <x> --><R a=\"x>y\"><e:T/><![CDATA[<y>]]></R>t<?p x?><U e:k=\"v\">"
                    "</U><V/>"),
       "<!-- <x> --><R xmlns:e=" + ns +
           " a=\"x>y\"><e:T/><![CDATA[<y>]]></R>t<?p x?><U xmlns:e=" + ns + " e:k=\"v\"></U><V/>"},
      {d + "<e:Envelope xmlns:e=" + ns +
           " xmlns:q=\"urn:a&amp;&quot;b\"><e:Body><q:R/></e:Body>"
           "</e:Envelope>",
       "<q:R xmlns:q=\"urn:a&amp;&quot;b\"/>"},
      {d + "<REPORT xmlns:p=\"urn:p\"><p:ROW/></REPORT>",
       "<REPORT xmlns:p=\"urn:p\"><p:ROW/></REPORT>"},
      {d + envelope("soap", ""), ""},
  };
  for (const auto& c : kCases) {
    std::string copy = "old";
    char error[160] = "";
    ASSERT_EQ(0u, WSQL_PeerReplyCopy(c.reply.data(), c.reply.size(), &copy, error, sizeof error))
        << c.reply << ": " << error;
    EXPECT_EQ(c.copy, copy) << c.reply;
  }
  std::string copy = "old";
  char error[160] = "";
  EXPECT_EQ(6u, WSQL_PeerReplyCopy("<R>", 3, &copy, error, sizeof error));
  EXPECT_EQ("", copy);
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
