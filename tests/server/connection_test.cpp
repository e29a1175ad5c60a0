// tests/server/connection_test.cpp: the connection and response writer, through a recording
// binding and through the real daemon.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "http_client.h"
#include "platform/kdh1.h"
#include "server/http_server.h"
#include "server/kdh_server.h"
#include "tests/support/trace_capture.h"

namespace {

// Replies are compared byte for byte, so the double blank after the first namespace matters. The
// closing tags are not included; each expected text adds them itself.
const char kEnvelope[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"> <SOAP-ENV:Body>";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Records what the connection writes instead of sending it.
class RecordingServer : public WSQL_HttpServer {
 public:
  // The buffer is set up here so that a test can append at once. The query is copied into a member
  // because getQueryString hands out a writable pointer.
  explicit RecordingServer(const char* query = "") : query_(query) { setBuffer(0); }

  char* getRequestMethod() override { return method_; }
  char* getQueryString() override { return &query_[0]; }
  char* getPathInfo() override { return empty_; }
  char* getPathTranslated() override { return empty_; }
  char* getRequestClient() override { return empty_; }
  // Keeps the status, the media type and the additional headers of the latest call; extra is
  // cleared first, so headers of an earlier call don't linger. Each header is stored as id=value;
  // and its value is copied by length, so it needs no terminating zero.
  unsigned writeHeaders(KDH1_stc_t status, KDH1_media_t media, unsigned, unsigned count,
                        KDH1_sendhdr_struct* headers) override {
    headerCalls++;
    lastStatus = status;
    lastMedia = media;
    extra.clear();
    for (unsigned i = 0; i < count; i++) {
      extra += std::to_string(headers[i].id) + "=" +
               std::string(headers[i].value, headers[i].length) + ";";
    }
    return 0;
  }
  // Text from successive calls is joined in sent, while writes counts the calls, so a test can
  // tell one large write from several small ones.
  unsigned writeClient(const char* data, unsigned* length) override {
    writes++;
    sent.append(data, *length);
    return 0;
  }
  // Reports success but leaves both outputs untouched, so a caller must have initialised them.
  unsigned readClient(char**, unsigned*) override { return 0; }
  // Goes into the same record as writeClient, so the tests see the reply whichever of the two
  // calls the writer uses.
  unsigned writeClientUTF8(const char* data, unsigned* length) override {
    return writeClient(data, length);
  }

  std::string sent;
  std::string extra;
  int headerCalls = 0;
  int writes = 0;
  // Starts at a value that differs from the expected 0, so a test that finds 0 also proves that
  // headers were written.
  KDH1_stc_t lastStatus = 99;
  KDH1_media_t lastMedia = 0;

 private:
  std::string query_;
  char method_[4] = "GET";
  char empty_[1] = "";
};

TEST(ResponseBuffer, AppendTextEscapesMarkup) {
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
      {"it's > 1", "it&apos;s &gt; 1"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    RecordingServer conn;
    ASSERT_EQ(0, conn.appendText(c.in)) << c.in;
    EXPECT_STREQ(c.out, conn.buffer->data) << c.in;
    // used counts the text without its terminating zero, and it must count the escaped length, not
    // the length that was passed in.
    EXPECT_EQ(strlen(c.out), conn.buffer->used) << c.in;
  }
}

// A value a client sent may hold any bytes; echoed, it must leave the reply well-formed.
TEST(ResponseBuffer, EchoedTextBecomesCharactersXmlCarries) {
  // Replacement goes byte by byte, so a bad three-byte sequence becomes three U+FFFD characters,
  // each EF BF BD. The first input is split into two literals because a hex escape takes every hex
  // digit that follows: "\x01b" would be the single byte 0x1B.
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"a\x01"
       "b",
       "a b"},                                                   // control: a blank
      {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},                        // allowed controls stay
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: one U+FFFD a byte
      {"caf\xC3\xA9 <1>", "caf\xC3\xA9 &lt;1&gt;"},              // valid UTF-8 kept, markup escaped
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFE
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    RecordingServer conn;
    ASSERT_EQ(0, conn.appendEchoedText(c.in)) << c.in;
    EXPECT_STREQ(c.out, conn.buffer->data) << c.in;
  }
}

TEST(ResponseBuffer, GrowsAcrossEscapesAndPendingText) {
  RecordingServer conn;
  // Each round adds 26 escaped characters and one bar, so 200 rounds come to 5400 bytes and the
  // 16-byte buffer has to grow many times, with both kinds of append meeting its end.
  conn.setBuffer(16);
  std::string expected;
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(0, conn.appendText("<&>\"'x")) << i;
    expected += "&lt;&amp;&gt;&quot;&apos;x";
    ASSERT_EQ(0, conn.append("|")) << i;
    expected += "|";
  }
  // Rows written straight into the buffer count once the next operation settles them.
  WSQL_ResponseBuffer* b = conn.buffer;
  // strcpy checks no bounds, so room is confirmed first: the row needs six characters and a zero.
  ASSERT_GT(b->capacity - b->used, 8u);
  strcpy(b->data + b->used, "<row/>");
  // Tells the buffer that its text now runs past used. The next append has to measure it first,
  // moving used from 5400 to 5406; otherwise "end" would overwrite the row.
  b->pendingLength = true;
  expected += "<row/>";
  ASSERT_EQ(0, conn.append("end"));
  expected += "end";
  EXPECT_EQ(expected, std::string(b->data, b->used));
  EXPECT_LE(b->used, b->capacity);

  RecordingServer tiny;
  // One quote becomes six characters, so growth has to follow the space needed; a single doubling
  // from 2 to 4 would still be too small.
  tiny.setBuffer(2);  // smaller than one escape
  ASSERT_EQ(0, tiny.appendText("\"\"\""));
  EXPECT_STREQ("&quot;&quot;&quot;", tiny.buffer->data);
}

// append takes text as it is and appendText escapes it, which is why the tag survives and the
// ampersand does not. Sending resets used to 0, so the next reply starts empty.
TEST(ResponseBuffer, WriteClientBufferSendsOnceAndEmpties) {
  RecordingServer conn;
  conn.append("<a>");
  conn.appendText("1&2");
  EXPECT_EQ(0u, conn.writeClientBuffer());
  EXPECT_EQ("<a>1&amp;2", conn.sent);
  EXPECT_EQ(1, conn.writes);
  EXPECT_EQ(0u, conn.buffer->used);
}

TEST(ResponseBuffer, WithoutBufferAppendsFail) {
  RecordingServer conn;
  delete conn.buffer;
  // The pointer must be cleared after the delete, since the calls below recognise a missing buffer
  // by null and answer 1 instead of writing.
  conn.buffer = nullptr;
  EXPECT_EQ(1, conn.append("x"));
  EXPECT_EQ(1, conn.appendText("x"));
  EXPECT_EQ(1u, conn.writeClientBuffer());
}

// The stylesheet line lands between the XML declaration and the envelope, with its ampersand
// escaped. The buffered row is placed inside the Success element unescaped, because append was
// given finished markup.
TEST(SoapReply, SuccessEnvelopeWrapsTheBuffer) {
  RecordingServer conn;
  conn.addXSLReference("view.xsl?a=1&b=2");
  conn.append("<ROW>1</ROW>");
  EXPECT_EQ(0u, conn.WriteSoapResponse());
  EXPECT_EQ(std::string(kDeclaration) +
                "<?xml-stylesheet type=\"text/xsl\" href=\"view.xsl?a=1&amp;b=2\" ?>\n" +
                kEnvelope +
                "<SOAP-CHK:Success xmlns:SOAP-CHK = \"http://soapcheck.example.test/\" "
                "xmlns=\"urn:lumbra-soap:attributes\"><ROW>1</ROW></SOAP-CHK:Success>"
                "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
            conn.sent);
  EXPECT_EQ(KDH1_MEDIA_XML, conn.lastMedia);
  EXPECT_EQ(0u, conn.lastStatus);
  EXPECT_EQ("59=cache;", conn.extra);
}

// A fault replaces what was already buffered, so the partial row is missing from the expected
// reply. The detail element appears for a client fault that has a detail, and is left out for a
// null detail or a server fault.
TEST(SoapReply, FirstErrorWinsAndDecidesTheKind) {
  static const struct {
    bool firstClient;
    const char* detail;
    const char* expectedTail;
  } kCases[] = {
      {true, "table <T>",
       "\n<faultcode>SOAP-ENV:Client</faultcode>\n<faultstring>first &amp; &lt;only&gt;"
       "</faultstring>\n<detail>table &lt;T&gt;</detail>\n"},
      {true, nullptr,
       "\n<faultcode>SOAP-ENV:Client</faultcode>\n<faultstring>first &amp; &lt;only&gt;"
       "</faultstring>"},
      {false, "ignored for a server fault",
       "\n<faultcode>SOAP-ENV:Server</faultcode>\n<faultstring>first &amp; &lt;only&gt;"
       "</faultstring>"},
  };
  for (const auto& c : kCases) {
    RecordingServer conn;
    conn.append("<ROW>partial</ROW>");
    conn.setRequestError(c.firstClient, "first & <only>", c.detail, 3);
    // The second error has the opposite kind and other texts, so if it replaced any part of the
    // first, the fault code, the string or faultCode would change.
    conn.setRequestError(!c.firstClient, "second", "second detail", 4);
    EXPECT_EQ(3u, conn.faultCode);
    EXPECT_EQ(0u, conn.WriteSoapResponse());
    std::string expected = std::string(kDeclaration) + kEnvelope + "<SOAP-ENV:Fault>" +
                           c.expectedTail + "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    EXPECT_EQ(expected, conn.sent) << c.detail;
    EXPECT_EQ("59=cache;", conn.extra);
  }
}

TEST(HtmlError, ReturnErrorShowsCodeStatusAndEscapedMessage) {
  // The Error Code cell shows the low byte of the status in decimal: 0x19 gives 25 and 0x16 gives
  // 22. The number argument goes into the cell headed Status.
  static const struct {
    KDH1_stc_t status;
    unsigned number;
    const char* message;
    const char* cells;
  } kCases[] = {
      {0x7C4C8019, 7, "Unable to start request.",
       "<TD>25</TD><TD>7</TD><TD>Unable to start request.</TD>"},
      {0x7C4C8016, 0, "File <x> & y", "<TD>22</TD><TD>0</TD><TD>File &lt;x&gt; &amp; y</TD>"},
  };
  for (const auto& c : kCases) {
    RecordingServer conn;
    EXPECT_EQ(0u, conn.returnError(c.status, c.message, c.number));
    EXPECT_EQ(std::string("<HTML><HEAD><TITLE>Request Failed</TITLE></HEAD><BODY><H2>Request "
                          "Failed:</H2><TABLE><TR><TH>Error Code</TH><TH>Status</TH><TH>"
                          "Message</TH></TR>") +
                  c.cells + "</TABLE></BODY></HTML>",
              conn.sent)
        << c.message;
    EXPECT_EQ(0u, conn.lastStatus) << "the reply status is always 0";
    EXPECT_EQ(KDH1_MEDIA_HTML, conn.lastMedia);
  }
}

// Pairs are split at "&" and then decoded, with "+" read as a blank and a name without "=" given
// an empty value. Parsing must leave the request's own text intact, so that a second parse starts
// from the same string and does not add to the first three pairs.
TEST(QueryString, SplitsAndDecodesPairs) {
  RecordingServer conn("a=1&b=%41+c&flag");
  ASSERT_EQ(3, conn.parseQueryString());
  EXPECT_STREQ("a", conn.pairs[0].name);
  EXPECT_STREQ("1", conn.pairs[0].value);
  EXPECT_STREQ("b", conn.pairs[1].name);
  EXPECT_STREQ("A c", conn.pairs[1].value);
  EXPECT_STREQ("flag", conn.pairs[2].name);
  EXPECT_STREQ("", conn.pairs[2].value);
  EXPECT_STREQ("A c", conn.getQueryValue("b"));
  EXPECT_EQ(nullptr, conn.getQueryValue("B")) << "names compare exactly";
  EXPECT_EQ(3, conn.parseQueryString()) << "a second parse sees the same pairs";
  EXPECT_STREQ("1", conn.getQueryValue("a"));
  EXPECT_STREQ("a=1&b=%41+c&flag", conn.getQueryString()) << "the request's text stays whole";
}

TEST(QueryString, DumpMasksCredentials) {
  TraceCapture capture("detail");
  ASSERT_TRUE(capture.Started()) << capture.Path();
  RecordingServer conn("action=login&userid=sysadmin&PASSWORD=s3cret&page=a.htm");
  conn.dump();
  capture.Stop();
  std::string trace = capture.Text();
  // PASSWORD is masked although it is in capitals, and other pairs stay readable. This check also
  // gives the two below their meaning, since an empty trace would pass them.
  EXPECT_NE(std::string::npos,
            trace.find("QueryString=action=login&userid=xxxxxxx&PASSWORD=xxxxxxx&page=a.htm"))
      << trace;
  EXPECT_EQ(std::string::npos, trace.find("s3cret"));
  EXPECT_EQ(std::string::npos, trace.find("sysadmin"));
}

TEST(QueryString, MaskedFormHidesEveryCredentialValueWithOneLength) {
  // A fixed mask of seven characters hides the length of a value too: one letter, a long secret
  // and an empty value look alike. The name must match as a whole, so "passwords" is left alone,
  // and empty pairs and a trailing "&" are kept.
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"password=a", "password=xxxxxxx"},
      {"Password=a-much-longer-secret&x=1", "Password=xxxxxxx&x=1"},
      {"userid=u&password=", "userid=xxxxxxx&password=xxxxxxx"},
      {"password&passwords=p", "password&passwords=p"},  // no value; another name
      {"a=1&&password=%41%42&", "a=1&&password=xxxxxxx&"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.out, WSQL_MaskedQueryString(c.in)) << c.in;
}

TEST(QueryString, KeepsAtMostTwentyPairs) {
  std::string query;
  // Builds k0 to k24. The first twenty are kept, so k19 is the last one stored and k20 cannot be
  // found.
  for (int i = 0; i < 25; i++) query += (i ? "&k" : "k") + std::to_string(i) + "=v";
  RecordingServer conn(query.c_str());
  EXPECT_EQ(20, conn.parseQueryString());
  EXPECT_STREQ("k19", conn.pairs[19].name);
  EXPECT_EQ(nullptr, conn.getQueryValue("k20"));
}

TEST(QueryString, UnescapeDecodesAndStopsAtTheEnd) {
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"%41%62+c", "Ab c"},
      {"%3c%3E", "<>"},
      {"100%", "100%"},
      {"x%4", "x%4"},
      {"", ""},
      {"a%2Fb", "a/b"},
      // Malformed escapes are kept as sent; what follows them is read as usual.
      {"%zz", "%zz"},
      {"%!!", "%!!"},
      {"%", "%"},
      {"%4g+", "%4g "},
      {"%%41", "%A"},
      {"%+41", "% 41"},
      {"%\xff\xfe", "%\xff\xfe"},
      {"%-1%1-", "%-1%1-"},
  };
  for (const auto& c : kCases) {
    char text[32];
    // Decoding happens in place, so the literal is copied into a writable array. The result is
    // never longer than the input: three characters become one, and all others stay single.
    snprintf(text, sizeof text, "%s", c.in);
    EXPECT_EQ(0, WSQL_UnescapeURL(text)) << c.in;
    EXPECT_STREQ(c.out, text) << c.in;
  }
  EXPECT_EQ('\xff', x2c("ff"));
  EXPECT_EQ('Z', x2c("5a"));
  // Characters that are no digits still give a byte by the same rule, without a negative shift.
  EXPECT_EQ('\x01', x2c("!!"));
  // No digit check is made here. Counted like a hex letter, z is 35, and 35 * 16 + 35 = 595, whose
  // low byte 0x53 is S. In the same way "!" lies 15 below "0", and -15 * 16 - 15 = -255 has the
  // low byte 1.
  EXPECT_EQ('S', x2c("zz"));
}

// ---- through the daemon ----

// Answers each request the way the dispatchers do: a POST echoes its body in a SOAP envelope (or
// a fault for an empty one), a GET with a query answers the pairs, anything else an error page.
KDH1_stc_t serveConnection(KDH1_request_struct* request) {
  WSQL_KDHServer conn(request);
  conn.dump();
  if (strcmp(conn.getRequestMethod(), "POST") == 0) {
    char* body = nullptr;
    unsigned length = 0;
    // The body is handed over to this function, which frees it below on both paths; body starts as
    // null so that free is harmless when nothing was read.
    unsigned rc = conn.readClient(&body, &length);
    if (rc != 0 || body == nullptr) {
      conn.setRequestError(true, "Empty request", "no <body>", 0);
    } else {
      conn.append("<BODY>");
      conn.appendText(body);
      conn.append("</BODY>");
    }
    free(body);
    return conn.WriteSoapResponse();
  }
  if (conn.getQueryString()[0] != '\0') {
    conn.parseQueryString();
    // The plain-text branch writes its own headers before the buffer is sent; the SOAP and error
    // branches leave that to WriteSoapResponse and returnError.
    conn.writeHeaders(0, KDH1_MEDIA_TEXT, 0, 0, nullptr);
    for (int i = 0; i < conn.pairCount; i++) {
      conn.append(conn.pairs[i].name);
      conn.append("=");
      conn.append(conn.pairs[i].value);
      conn.append(";");
    }
    return conn.writeClientBuffer();
  }
  return conn.returnError(0x7C4C8016, conn.getPathInfo(), 0);
}

class ConnectionOverDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so the real one has to be asked for in url().
    ASSERT_EQ(0u, KDH1_SetListenAddress("127.0.0.1:0"));
    ASSERT_EQ(0u, KDH1_New(&handle_, "soap", serveConnection, nullptr, 0, 0));
    // KDH1_Listen occupies its thread while it serves, so it gets one of its own, started after
    // the handler is registered. The thread uses this object, so it must end before the fixture
    // does.
    listener_ = std::thread([this] { KDH1_Listen(handle_, 0); });
  }
  void TearDown() override {
    // The handle is deleted before the join, because join waits for KDH1_Listen to return.
    KDH1_Delete(handle_);
    listener_.join();
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(KDH1_ListenPort()) + path;
  }

  int handle_ = 0;
  std::thread listener_;
};

TEST_F(ConnectionOverDaemon, SoapPostGetsTheEnvelopeUncached) {
  HttpClient client;
  HttpReply reply = client.post(url("/soap"), "<CT_Get>a&b</CT_Get>");
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("text/xml; charset=UTF-8", reply.header("Content-Type"));
  EXPECT_EQ("no-cache", reply.header("Cache-Control"));
  EXPECT_EQ(std::to_string(reply.body.size()), reply.header("Content-Length"));
  EXPECT_EQ("", reply.header("Connection")) << "a SOAP post keeps its connection";
  EXPECT_NE(std::string::npos,
            reply.body.find("<BODY>&lt;CT_Get&gt;a&amp;b&lt;/CT_Get&gt;</BODY></SOAP-CHK:Success>"))
      << reply.body;
  EXPECT_EQ(0u, reply.body.find(kDeclaration));
}

TEST_F(ConnectionOverDaemon, EmptyPostGetsAClientFault) {
  HttpClient client;
  HttpReply reply = client.post(url("/soap"), "");
  // The HTTP status stays 200 for a fault; a client has to look at the body to see that the
  // request failed.
  EXPECT_EQ(200, reply.status);
  EXPECT_NE(std::string::npos, reply.body.find("<faultcode>SOAP-ENV:Client</faultcode>"))
      << reply.body;
  EXPECT_NE(std::string::npos, reply.body.find("<detail>no &lt;body&gt;</detail>")) << reply.body;
}

TEST_F(ConnectionOverDaemon, QueryPairsAndErrorPage) {
  HttpClient client;
  HttpReply pairs = client.get(url("/soap/?action=x&name=%41+b"));
  EXPECT_EQ("action=x;name=A b;", pairs.body);
  EXPECT_EQ("text/plain; charset=UTF-8", pairs.header("Content-Type"));

  // The path comes from the client and is shown in an HTML page, so its angle brackets must arrive
  // escaped or the browser would run it as a script.
  HttpReply page = client.get(url("/soap/<script>"));
  EXPECT_EQ(200, page.status);
  EXPECT_EQ("text/html; charset=UTF-8", page.header("Content-Type"));
  EXPECT_NE(std::string::npos, page.body.find("<TD>22</TD><TD>0</TD><TD>/soap/&lt;script&gt;"))
      << page.body;
  // The same client object made the earlier requests, so zero new connections means that it reused
  // the open one.
  EXPECT_EQ(0, client.get(url("/soap/again")).newConnections) << "GET replies keep alive";
}

}  // namespace
