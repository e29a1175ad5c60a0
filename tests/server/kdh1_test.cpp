// tests/server/kdh1_test.cpp: the HTTP daemon on 127.0.0.1 port 0, spoken to with libcurl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "platform/bss1.h"
#include "platform/kdh1.h"

namespace {

// Runs the HTTP daemon in the test process and checks routing, replies, limits and the life of
// services through a libcurl client. Most tests start services that share the callback echo(),
// which sends back what it was given, so a reply shows which service was chosen and what reached
// it. Each service has a listener thread that blocks until the service is deleted; the fixture
// deletes and joins those that are left and then expects the port to be gone.
std::string text(KDH1_request_struct* r, KDH1_hdr_t id) {
  const char* v = KDH1_GetHeader(r, id);
  return v != nullptr ? v : "(none)";
}

void put(KDH1_request_struct* r, const std::string& s) {
  KDH1_Put(r, s.data(), static_cast<unsigned>(s.size()));
}

// Answers "service=NAME method=M path=P query=Q body=B"; a few paths show other reply shapes.
KDH1_stc_t echo(KDH1_request_struct* r) {
  std::string path = text(r, KDH1_HDR_PATH_INFO);
  // What follows the service's segment: "/alpha/xml" gives "/xml", and "/alpha", having no second
  // slash, gives an empty tail.
  std::string tail =
      path.substr(path.find('/', 1) == std::string::npos ? path.size() : path.find('/', 1));
  // Returns without any response, which the daemon is expected to turn into a 500.
  if (tail == "/silent") return KDH1_INVALID;
  // Leaving out the persist option for this one path is what makes its reply end the connection.
  if (tail != "/close") {
    unsigned word = KDH1_ACTIVITY_PERSIST;
    KDH1_ActivityOptions(r, KDH1_OPTION_ACTIVITY, &word, nullptr, 0, 4);
  }
  if (tail == "/xml") {
    KDH1_sendhdr_struct headers[] = {
        {KDH1_SEND_NO, 5, "cache"}, {KDH1_SEND_LAST_MODIFIED, -1, "Tue, 01 Dec 2026 10:00:00 GMT"}};
    KDH1_Response(r, 0, 2, headers);
    KDH1_CreateEntity(r, KDH1_MEDIA_XML, 0);
    put(r, "<a/>");
    return 0;
  }
  if (tail == "/missing") {
    KDH1_Response(r, KDH1_HTTP(404), 0, nullptr);
    KDH1_CreateEntity(r, KDH1_MEDIA_HTML, 0);
    put(r, "gone");
    return 0;
  }
  if (tail == "/unsafe") {
    KDH1_sendhdr_struct bad = {KDH1_SEND_LOCATION, -1, "/x\r\nSet-Cookie: a=b"};
    // The line break in the value would start a header of its own, so the first call must be
    // refused. A second response without headers is then still possible, and the client gets
    // "refused" with no Set-Cookie.
    if (KDH1_Response(r, 0, 1, &bad) == KDH1_INVALID) KDH1_Response(r, 0, 0, nullptr);
    KDH1_CreateEntity(r, KDH1_MEDIA_TEXT, 0);
    put(r, "refused");
    return 0;
  }
  std::string body;
  int id = 0, length = 0;
  if (KDH1_OpenEntity(r, &id, &length) == 0 && length > 0) {
    body.resize(length);
    // Goes in as the room available and comes back as the bytes read, so the string is cut to what
    // really arrived.
    int got = length;
    KDH1_Get(r, &body[0], &got);
    body.resize(got);
  }
  KDH1_Response(r, 0, 0, nullptr);
  KDH1_CreateEntity(r, KDH1_MEDIA_TEXT, 0);
  // userData is the service name that start() handed to KDH1_New, so the reply names the service
  // as registered even when the URL spells it differently.
  put(r, "service=" + std::string(static_cast<const char*>(r->userData)) +
             " method=" + text(r, KDH1_HDR_METHOD) + " path=" + path +
             " query=" + text(r, KDH1_HDR_QUERY_STRING) + " body=" + body);
  return 0;
}

// Lives on the heap because the listener thread writes listenStatus through a pointer to it. The
// starting value differs from 0, so a 0 shows that KDH1_Listen returned successfully; read it only
// after the join.
struct RunningService {
  int handle = 0;
  std::thread listener;
  KDH1_stc_t listenStatus = 0xFFFFFFFFu;
};

class Kdh1Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, KDH1_SetListenAddress("127.0.0.1:0")); }

  // Deleting the service is what ends its listener, so it comes before the join. A test that
  // deletes a service itself sets the handle to 0 to keep it from being deleted again here.
  void TearDown() override {
    for (auto* s : services_) {
      if (s->handle != 0) KDH1_Delete(s->handle);
      if (s->listener.joinable()) s->listener.join();
      delete s;
    }
    EXPECT_EQ(0, KDH1_ListenPort()) << "the last deletion stops the listener";
    for (const char* name :
         {"KSH_HTTP_MAX_BODY", "KSH_HTTP_MAX_HEADER", "KSH_HTTP_MAX_CONNECTIONS"})
      BSS1_SetEnv(name, nullptr);
  }

  RunningService* start(const char* name, const char* title) {
    auto* s = new RunningService;
    // Recorded before anything can fail, so TearDown frees it in every case.
    services_.push_back(s);
    // The name doubles as the callback's user data and is used on each request, so it must outlive
    // the service; the tests pass string literals.
    EXPECT_EQ(0u, KDH1_New(&s->handle, name, echo, const_cast<char*>(name), 0, 0)) << name;
    EXPECT_EQ(0u, KDH1_PublishService(s->handle, 0, 0, title, 0, name, 0)) << name;
    s->listener = std::thread([s] { s->listenStatus = KDH1_Listen(s->handle, 0); });
    return s;
  }

  // Asks for the port on every call, because it changes when the listener restarts and is 0 after
  // the last service is gone.
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(KDH1_ListenPort()) + path;
  }

  std::vector<RunningService*> services_;
};

TEST_F(Kdh1Test, RoutesByFirstSegmentIgnoringCase) {
  start("alpha", "First");
  start("Beta", "Second");
  ASSERT_NE(0, KDH1_ListenPort());
  // The whole first segment must match, so "/alphabet/" does not reach "alpha". Paths and queries
  // arrive as they were sent: "%2e%2e" and "%41+1" stay undecoded. A null bodyStart leaves the
  // body unchecked.
  static const struct {
    const char* path;
    long status;
    const char* bodyStart;
  } kCases[] = {
      {"/alpha/x.htm", 200, "service=alpha method=GET path=/alpha/x.htm query= "},
      {"/ALPHA/", 200, "service=alpha method=GET path=/ALPHA/ query= "},
      // The bare service path is sent to the service's folder, where relative links resolve.
      {"/ALPHA", 301, "<!DOCTYPE html>"},
      {"/beta/a/b?x=%41+1&y", 200, "service=Beta method=GET path=/beta/a/b query=x=%41+1&y "},
      {"/bEtA/%2e%2e/x", 200, "service=Beta method=GET path=/bEtA/%2e%2e/x "},
      {"/alphabet/", 404, nullptr},
      {"/gamma", 404, nullptr},
  };
  HttpClient client;
  for (const auto& c : kCases) {
    // curl does not follow redirects unless told to, so the 301 itself is seen here.
    HttpReply reply = client.get(url(c.path));
    ASSERT_EQ(CURLE_OK, reply.code) << c.path;
    EXPECT_EQ(c.status, reply.status) << c.path;
    if (c.bodyStart != nullptr) {
      EXPECT_EQ(0u, reply.body.find(c.bodyStart)) << c.path << ": " << reply.body;
    }
  }
}

TEST_F(Kdh1Test, EmptyNameTakesWhatNoOtherMatches) {
  start("alpha", nullptr);
  start("", "Default");
  HttpClient client;
  EXPECT_EQ(0u, client.get(url("/alpha/x")).body.find("service=alpha "));
  // The blank right after "service=" is the empty name of the default service.
  EXPECT_EQ(0u, client.get(url("/other/x")).body.find("service= "));
  EXPECT_EQ(0u, client.get(url("/x.htm")).body.find("service= "));
}

TEST_F(Kdh1Test, DuplicateNamesAndBadArgumentsAreRefused) {
  start("alpha", nullptr);
  // Starts at 7 so that the 0 expected below proves a failed creation overwrites the handle.
  int handle = 7;
  // Names are compared without regard to case here as well, as in routing.
  EXPECT_EQ(KDH1_EXISTS, KDH1_New(&handle, "ALPHA", echo, nullptr, 0, 0));
  EXPECT_EQ(0, handle);
  EXPECT_EQ(KDH1_INVALID, KDH1_New(&handle, "a/b", echo, nullptr, 0, 0));
  EXPECT_EQ(KDH1_INVALID, KDH1_New(&handle, "x", nullptr, nullptr, 0, 0));
  EXPECT_EQ(KDH1_BAD_HANDLE, KDH1_PublishService(9999, 0, 0, nullptr, 0, "x", 0));
  EXPECT_EQ(KDH1_BAD_HANDLE, KDH1_Delete(9999));
  EXPECT_EQ(KDH1_BAD_HANDLE, KDH1_Listen(9999, 0));
  EXPECT_EQ(KDH1_INVALID, KDH1_SetListenAddress("localhost"));
  // Ports end at 65535.
  EXPECT_EQ(KDH1_INVALID, KDH1_SetListenAddress("127.0.0.1:99999"));
}

TEST_F(Kdh1Test, RootListsPublishedServicesEscaped) {
  start("soap", "Hub <one> & \"more\"");
  start("beta", nullptr);
  int unpublished = 0;
  // Created without start(), so TearDown does not know it. The test must delete it itself, or the
  // listener would still be running at the final port check.
  ASSERT_EQ(0u, KDH1_New(&unpublished, "hidden", echo, nullptr, 0, 0));
  HttpClient client;
  HttpReply reply = client.get(url("/"));
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("text/html; charset=UTF-8", reply.header("Content-Type"));
  EXPECT_NE(std::string::npos, reply.body.find("<a href=\"/soap/\">soap</a>")) << reply.body;
  // The title contains all four characters that have to be escaped in the page: <, >, & and the
  // double quote.
  EXPECT_NE(std::string::npos, reply.body.find("Hub &lt;one&gt; &amp; &quot;more&quot;"))
      << reply.body;
  EXPECT_NE(std::string::npos, reply.body.find("<a href=\"/beta/\">beta</a>")) << reply.body;
  EXPECT_EQ(std::string::npos, reply.body.find("hidden")) << reply.body;
  EXPECT_EQ(0u, KDH1_Delete(unpublished));
}

TEST_F(Kdh1Test, RepliesAreWellFormedHttp11) {
  start("alpha", nullptr);
  HttpClient client;
  HttpReply xml = client.get(url("/alpha/xml"));
  EXPECT_EQ(0u, xml.headers.find("HTTP/1.1 200 OK\r\n")) << xml.headers;
  EXPECT_EQ("text/xml; charset=UTF-8", xml.header("Content-Type"));
  EXPECT_EQ("4", xml.header("Content-Length"));
  EXPECT_EQ("no-cache", xml.header("Cache-Control"));
  EXPECT_EQ("no-cache", xml.header("Pragma"));
  EXPECT_EQ("Tue, 01 Dec 2026 10:00:00 GMT", xml.header("Last-Modified"));
  EXPECT_EQ("<a/>", xml.body);

  HttpReply missing = client.get(url("/alpha/missing"));
  EXPECT_EQ(404, missing.status);
  EXPECT_EQ("gone", missing.body);

  HttpReply silent = client.get(url("/alpha/silent"));
  EXPECT_EQ(500, silent.status) << "a callback that answers nothing";

  HttpReply unsafe = client.get(url("/alpha/unsafe"));
  EXPECT_EQ("refused", unsafe.body);
  EXPECT_EQ("", unsafe.header("Set-Cookie")) << unsafe.headers;

  // The callback writes "<a/>" for this request too; the daemon is expected to hold it back and
  // send the header alone.
  HttpReply head = client.request("HEAD", url("/alpha/xml"), nullptr, {});
  EXPECT_EQ(200, head.status);
  EXPECT_EQ("", head.body);
}

TEST_F(Kdh1Test, KeepsTheConnectionAliveBetweenRequests) {
  start("alpha", nullptr);
  HttpClient client;
  HttpReply first = client.get(url("/alpha/one"));
  HttpReply second = client.post(url("/alpha/two"), "payload");
  EXPECT_EQ(1, first.newConnections);
  // curl counts the connections it had to open for a transfer, so 0 means the one from the first
  // request was used again.
  EXPECT_EQ(0, second.newConnections) << "the second request reuses the connection";
  EXPECT_NE(std::string::npos, second.body.find("method=POST path=/alpha/two query= body=payload"))
      << second.body;

  HttpReply closing = client.get(url("/alpha/close"));
  EXPECT_EQ("close", closing.header("Connection")) << "without the persist option";
  // The previous reply closed the connection, so a new one is needed.
  EXPECT_EQ(1, client.get(url("/alpha/three")).newConnections);
}

TEST_F(Kdh1Test, ConcurrentClientsGetTheirOwnReplies) {
  start("alpha", nullptr);
  const int kClients = 16, kRequests = 40;
  // Each thread changes only its own element and the results are read after the joins, so no lock
  // is needed.
  std::vector<int> wrong(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; c++) {
    // c is captured by value because the loop goes on changing it while the threads run.
    clients.emplace_back([&, c] {
      HttpClient client;
      for (int i = 0; i < kRequests; i++) {
        std::string path = "/alpha/c" + std::to_string(c);
        std::string query = "i=" + std::to_string(i);
        // Length and letter vary with client and request, so a mixed-up reply is noticed. Client
        // 15 sends the letter 'p', and its last body has 100 + 39 * 15 = 685 bytes.
        std::string body(100 + i * c, 'a' + c % 26);
        HttpReply reply = client.post(url(path + "?" + query), body);
        std::string expected = "path=" + path + " query=" + query + " body=" + body;
        if (reply.status != 200 || reply.body.find(expected) == std::string::npos) wrong[c]++;
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int c = 0; c < kClients; c++) EXPECT_EQ(0, wrong[c]) << "client " << c;
}

TEST_F(Kdh1Test, OversizedBodyGets413) {
  BSS1_SetEnv("KSH_HTTP_MAX_BODY", "1024");
  start("alpha", nullptr);
  HttpClient client;
  std::string fits(1024, 'a');
  EXPECT_EQ(200, client.post(url("/alpha/x"), fits).status);
  static const struct {
    size_t size;
    bool expectContinue;
  } kCases[] = {{1025, false}, {8000, false}, {5000, true}};
  for (const auto& c : kCases) {
    std::vector<std::string> headers;
    // An "Expect:" without a value makes curl leave the header out, so the body is sent without
    // waiting for permission. The other form covers a refusal that can come before the body.
    headers.push_back(c.expectContinue ? "Expect: 100-continue" : "Expect:");
    HttpReply reply = client.post(url("/alpha/x"), std::string(c.size, 'b'), headers);
    // The client must get the reply whole, not a broken connection, although its body was refused.
    EXPECT_EQ(CURLE_OK, reply.code) << c.size;
    EXPECT_EQ(413, reply.status) << c.size;
    EXPECT_NE(std::string::npos, reply.body.find("1024")) << reply.body;
  }
  EXPECT_EQ(200, client.post(url("/alpha/x"), fits).status) << "the daemon still serves";
}

TEST_F(Kdh1Test, OversizedHeaderGets4xx) {
  BSS1_SetEnv("KSH_HTTP_MAX_HEADER", "2048");
  start("alpha", nullptr);
  HttpClient client;
  // 20000 bytes against a limit of 2048; any 4xx status is accepted, and the daemon must go on
  // serving afterwards.
  HttpReply reply = client.get(url("/alpha/x"), {"X-Big: " + std::string(20000, 'h')});
  EXPECT_GE(reply.status, 400);
  EXPECT_LT(reply.status, 500);
  EXPECT_EQ(200, client.get(url("/alpha/x")).status);
}

TEST_F(Kdh1Test, ConnectionsOverTheLimitGet503) {
  BSS1_SetEnv("KSH_HTTP_MAX_CONNECTIONS", "1");
  start("alpha", nullptr);
  HttpClient first;
  // first stays in scope to the end of the test and so keeps holding the only connection allowed.
  ASSERT_EQ(200, first.get(url("/alpha/x")).status);  // stays open (kept alive)
  HttpClient second;
  HttpReply refused = second.get(url("/alpha/x"));
  EXPECT_EQ(503, refused.status);
  EXPECT_EQ("close", refused.header("Connection"));
}

TEST_F(Kdh1Test, DeletingAServiceWakesItsListener) {
  RunningService* alpha = start("alpha", nullptr);
  RunningService* beta = start("beta", nullptr);
  ASSERT_EQ(0u, KDH1_WaitListening("alpha", 10000, nullptr));
  int port = KDH1_ListenPort();
  // Copied because the field is set to 0 below, while the old number is still needed for the late
  // KDH1_Listen call.
  int deleted = alpha->handle;
  ASSERT_EQ(0u, KDH1_Delete(deleted));
  // Returns only if the deletion woke the blocked KDH1_Listen; otherwise the test would hang here.
  alpha->listener.join();
  alpha->handle = 0;
  EXPECT_EQ(0u, alpha->listenStatus);
  EXPECT_EQ(0u, KDH1_Listen(deleted, 0)) << "a deleted service's listen returns at once";

  HttpClient client;
  EXPECT_EQ(404, client.get(url("/alpha/x")).status) << "deleted services get nothing";
  EXPECT_EQ(200, client.get(url("/beta/x")).status);
  EXPECT_EQ(port, KDH1_ListenPort()) << "the listener runs while a service remains";

  ASSERT_EQ(0u, KDH1_Delete(beta->handle));
  beta->listener.join();
  beta->handle = 0;
  EXPECT_EQ(0, KDH1_ListenPort());
  // The URL is built from the saved port, as url() would now use 0. A failing transfer shows that
  // nothing listens there any more.
  EXPECT_NE(CURLE_OK, client.get("http://127.0.0.1:" + std::to_string(port) + "/beta/x").code);
}

TEST_F(Kdh1Test, ListenerRestartsForANewService) {
  RunningService* first = start("alpha", nullptr);
  KDH1_Delete(first->handle);
  first->listener.join();
  first->handle = 0;
  start("alpha", nullptr);
  HttpClient client;
  EXPECT_EQ(200, client.get(url("/alpha/x")).status);
}

TEST_F(Kdh1Test, ListenAddressComesFromTheEnvironmentWithoutAnOverride) {
  // Drops the address that SetUp put in force, so that the environment variable counts.
  ASSERT_EQ(0u, KDH1_SetListenAddress(nullptr));
  BSS1_SetEnv("KSH_LISTEN", "127.0.0.1:0");
  start("alpha", nullptr);
  int port = 0;
  // Waits by name, here in another case than the service was created with.
  ASSERT_EQ(0u, KDH1_WaitListening("ALPHA", 10000, &port));
  EXPECT_NE(0, port);
  HttpClient client;
  EXPECT_EQ(200, client.get(url("/alpha/x")).status);
  // Cleared here because TearDown's list does not contain this name.
  BSS1_SetEnv("KSH_LISTEN", nullptr);
  EXPECT_EQ(KDH1_TIMED_OUT, KDH1_WaitListening("nobody", 0, nullptr));
}

TEST_F(Kdh1Test, ListenAddressInUseFailsTheCreation) {
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 at this point, so the system picks one; getsockname() below tells which,
  // and the daemon is then pointed at it.
  ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(blocker, 1));
  socklen_t length = sizeof address;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ASSERT_EQ(0u, KDH1_SetListenAddress(taken.c_str()));
  int handle = 5;
  // The failure is reported by the creation and not later by KDH1_Listen, so a caller learns of it
  // before starting a listener thread.
  EXPECT_EQ(KDH1_LISTEN_FAILED, KDH1_New(&handle, "alpha", echo, nullptr, 0, 0)) << taken;
  EXPECT_EQ(0, handle);
  close(blocker);
}

}  // namespace
