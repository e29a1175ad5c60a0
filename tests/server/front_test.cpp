// tests/server/front_test.cpp: the daemon's front seen from raw sockets: strict framing, limits at
// their documented values, deadlines, the connection limit, pipelining, "100 Continue", HTTP/1.0
// keep-alive, and callbacks that wait without holding up other connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bss1.h"
#include "platform/kdh1.h"

namespace {

// Callbacks of /front/hold wait here until the test opens the gate.
std::mutex gGateMutex;
// One condition variable serves two kinds of waiters: callbacks waiting for gGateOpen and
// waitHolding() waiting for gHolding to grow. Both changes therefore use notify_all, since waking
// a single waiter could pick one whose condition is still false.
std::condition_variable gGateChanged;
// TearDown leaves this true, so SetUp has to close the gate again for the next test.
bool gGateOpen = false;
// Callbacks standing at the gate right now: raised before the wait and lowered after it, so it
// returns to 0 once they have all passed.
int gHolding = 0;

void put(KDH1_request_struct* r, const std::string& s) {
  KDH1_Put(r, s.data(), static_cast<unsigned>(s.size()));
}

// Answers "PATH BODYLENGTH" kept alive; /front/hold first waits for the gate.
KDH1_stc_t answer(KDH1_request_struct* r) {
  // The path still carries the service name, which is why the comparison below is with
  // "/front/hold" and not "/hold".
  std::string path = KDH1_GetHeader(r, KDH1_HDR_PATH_INFO);
  if (path == "/front/hold") {
    std::unique_lock<std::mutex> lock(gGateMutex);
    // Counted and announced before the wait, so that waitHolding() learns the callback has arrived
    // while it is still held.
    gHolding++;
    gGateChanged.notify_all();
    // The wait gives up the mutex, which lets several callbacks stand here together; with the gate
    // already open it returns at once.
    gGateChanged.wait(lock, [] { return gGateOpen; });
    gHolding--;
  }
  int id = 0, length = 0;
  // The length reported in the reply comes from here and the body itself is not read: a POST of
  // "ok" to /front/x is answered "/front/x 2".
  KDH1_OpenEntity(r, &id, &length);
  unsigned word = KDH1_ACTIVITY_PERSIST;
  KDH1_ActivityOptions(r, KDH1_OPTION_ACTIVITY, &word, nullptr, 0, 4);
  KDH1_Response(r, 0, 0, nullptr);
  KDH1_CreateEntity(r, KDH1_MEDIA_TEXT, 0);
  put(r, path + " " + std::to_string(length));
  return 0;
}

// Answers "PATH BODYLENGTH MUSTNOTWAIT TRIES" kept alive, where TRIES counts the calls for the
// request. Where it must not wait, /S/quick is answered, anything else handed back to a worker
// after the callback has read the body and changed the activity options (what the try leaves
// must not show); on a worker /S/hold waits for the gate.
std::mutex gTriesMutex;
std::map<std::string, int> gTries;  // calls per path since its last answer

// Locked because tries run on I/O threads and reruns on workers. The count is copied before the
// entry is erased, and erasing lets the next request for the same path start from 1. For
// /tried/slow the try counts 1, the worker's run counts 2 and erases the entry.
int countTry(const std::string& path, bool answered) {
  std::lock_guard<std::mutex> lock(gTriesMutex);
  int tries = ++gTries[path];
  if (answered) gTries.erase(path);
  return tries;
}

// The callback is shared by the services "tried" and "plain", so it looks for "/quick" and "/hold"
// anywhere in the path instead of comparing the whole of it.
KDH1_stc_t tried(KDH1_request_struct* r) {
  std::string path = KDH1_GetHeader(r, KDH1_HDR_PATH_INFO);
  int id = 0, length = 0;
  // Opened and read before the decision to hand back, so a rerun shows whether the body is there
  // again from its start: the length must still be 3 for "abc" on the second call.
  KDH1_OpenEntity(r, &id, &length);
  char body[64];
  int got = sizeof body;
  KDH1_Get(r, body, &got);
  int mustNotWait = KDH1_MustNotWait(r);
  // Handing back happens before any response is begun; the worker's call goes through the whole
  // callback again and makes the only reply.
  if (mustNotWait && path.find("/quick") == std::string::npos) {
    (void)countTry(path, false);
    unsigned word = KDH1_ACTIVITY_PERSIST;
    KDH1_ActivityOptions(r, KDH1_OPTION_ACTIVITY, &word, nullptr, 0, 4);
    return KDH1_RUN_ON_WORKER;
  }
  // For a path without "/quick" this point is reached only when waiting is allowed, so the gate
  // does not block an I/O thread.
  if (path.find("/hold") != std::string::npos) {
    std::unique_lock<std::mutex> lock(gGateMutex);
    gHolding++;
    gGateChanged.notify_all();
    gGateChanged.wait(lock, [] { return gGateOpen; });
    gHolding--;
  }
  // Kept alive only when the request asks (HTTP/1.1 without "Connection: close").
  unsigned word = KDH1_ACTIVITY_PERSIST;
  // The mere presence of a Connection header withholds the persist option; its value is not looked
  // at.
  if (KDH1_GetHeaderByName(r, "Connection") == nullptr)
    KDH1_ActivityOptions(r, KDH1_OPTION_ACTIVITY, &word, nullptr, 0, 4);
  KDH1_Response(r, 0, 0, nullptr);
  KDH1_CreateEntity(r, KDH1_MEDIA_TEXT, 0);
  // The last number is taken with answered set to true, which also clears the path's count. A
  // request for /tried/slow with three body bytes ends as "/tried/slow 3 0 2": length 3, waiting
  // allowed, second call.
  put(r, path + " " + std::to_string(length) + " " + std::to_string(mustNotWait) + " " +
             std::to_string(countTry(path, true)));
  return 0;
}

// A client socket on the daemon's port; every read waits at most 10 s.
class Client {
 public:
  // A failed connect is only remembered in connected_, because a constructor cannot use the ASSERT
  // macros; tests that care check connected().
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{10, 0};
    // Turns a server that neither answers nor closes into a failed recv after 10 s, so a test
    // reports it and does not hang.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Client() { close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor twice. This also rules
  // out moving, which is why tests keep several clients as pointers.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // True only if the whole text was taken. MSG_NOSIGNAL matters because the server may close while
  // a request is still being sent; the resulting SIGPIPE would otherwise end the test process.
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes (or 10 s pass: then "<timeout>" is appended).
  std::string readToEnd() {
    std::string out;
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return out;
      // Only an expired wait gets the marker. Another error, such as a reset, also means the
      // connection is over, so the text so far is returned as it is.
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? out + "<timeout>" : out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  // Reads until text has arrived count times, or the server closes, or 10 s pass.
  std::string readUntil(const std::string& text, int count = 1) {
    char buffer[65536];
    // Counts over everything received so far, not just the latest piece, so a text split between
    // two reads is still found.
    while (occurrences(received_, text) < count) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
    }
    std::string out;
    // Hands over all received bytes, including those after the match, and leaves received_ empty.
    // A following readToEnd() or readUntil() therefore sees only what arrives later.
    out.swap(received_);
    return out;
  }
  // The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  static int occurrences(const std::string& in, const std::string& text) {
    int count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) count++;
    return count;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// Counts the text wherever it stands, bodies included, so it equals the number of replies only
// while no body contains "HTTP/1.".
int statusLines(const std::string& reply) {
  return Client::occurrences(reply, "HTTP/1.");
}

// Runs the daemon inside the test process. A test first sets the environment variables it needs,
// then calls start() or startTried(), then opens clients on port_; TearDown undoes all of it, also
// after a test that stopped halfway.
class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which start() then asks for.
    ASSERT_EQ(0u, KDH1_SetListenAddress("127.0.0.1:0"));
    gGateOpen = false;
  }

  // The order matters. The gate opens first so that no callback stays blocked while its service is
  // deleted, and the services go before the join because KDH1_Listen returns only when its service
  // is deleted. The settings are cleared last, for the next test.
  void TearDown() override {
    openGate();
    if (tried_ != 0) KDH1_Delete(tried_);
    if (plain_ != 0) KDH1_Delete(plain_);
    if (handle_ != 0) KDH1_Delete(handle_);
    if (listener_.joinable()) listener_.join();
    for (const char* name : kSettings) BSS1_SetEnv(name, nullptr);
  }

  // KDH1_New already opens the listening socket, so the port can be read without waiting for the
  // listener thread to get going.
  void start() {
    ASSERT_EQ(0u, KDH1_New(&handle_, "front", answer, nullptr, 0, 0));
    // KDH1_Listen blocks until the service is deleted and so needs a thread of its own.
    listener_ = std::thread([this] { KDH1_Listen(handle_, 0); });
    port_ = KDH1_ListenPort();
    ASSERT_NE(0, port_);
  }

  // Also the services "tried" (tried on the I/O thread first) and "plain" (not), both on tried.
  void startTried() {
    start();
    // Both services share one callback, so a different reply can only come from the
    // KDH1_TryOnIoThread call made for the first.
    ASSERT_EQ(0u, KDH1_New(&tried_, "tried", tried, nullptr, 0, 0));
    ASSERT_EQ(0u, KDH1_TryOnIoThread(tried_));
    ASSERT_EQ(0u, KDH1_New(&plain_, "plain", tried, nullptr, 0, 0));
  }

  // The flag changes under the mutex, so a callback cannot miss the signal between testing the
  // flag and going to sleep. Opening an open gate does no harm; TearDown does so after tests that
  // opened it themselves.
  static void openGate() {
    std::lock_guard<std::mutex> lock(gGateMutex);
    gGateOpen = true;
    gGateChanged.notify_all();
  }

  // True once at least count callbacks stand at the gate at the same time, false if that has not
  // happened within 10 s.
  static bool waitHolding(int count) {
    std::unique_lock<std::mutex> lock(gGateMutex);
    return gGateChanged.wait_for(lock, std::chrono::seconds(10),
                                 [count] { return gHolding >= count; });
  }

  // TearDown clears exactly these names. A test that sets another variable must add it here, or
  // the value stays in force for later tests in the same process.
  static constexpr const char* kSettings[] = {"KSH_HTTP_MAX_BODY",        "KSH_HTTP_MAX_HEADER",
                                              "KSH_HTTP_MAX_CONNECTIONS", "KSH_HTTP_IDLE_SECONDS",
                                              "KSH_HTTP_HEADER_SECONDS",  "KSH_HTTP_BODY_SECONDS",
                                              "KSH_HTTP_THREADS",         "KSH_HTTP_MAX_WORKERS"};
  // In all three handles 0 means "not created", which tells TearDown what there is to delete.
  int handle_ = 0;
  int tried_ = 0;
  int plain_ = 0;
  int port_ = 0;
  std::thread listener_;
};

// Has no body and no Connection header, so the reply ends in "/front/x 0" and the connection stays
// open for another request.
const char kGet[] = "GET /front/x HTTP/1.1\r\nHost: a\r\n\r\n";

TEST_F(FrontTest, FramingFaultsGetOne400AndTheClose) {
  start();
  static const struct {
    const char* what;
    // A std::string and not a plain pointer, because one case contains zero bytes and has to carry
    // its length.
    std::string bytes;
  } kCases[] = {
      {"length and chunked",
       "POST /front/x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
       "\r\n0\r\n\r\n"},
      {"chunked and length",
       "POST /front/x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n"
       "\r\n0\r\n\r\n"},
      {"a coding that is not chunked",
       "POST /front/x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nabc"},
      {"two lengths",
       "POST /front/x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n"
       "Content-Length: 6\r\n\r\nhello!"},
      {"negative length", "POST /front/x HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n"},
      {"length not a number", "POST /front/x HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n"},
      {"control byte in a value", "GET /front/x HTTP/1.1\r\nHost: a\r\nX-A: a\x01z\r\n\r\n"},
      {"control byte in a name", "GET /front/x HTTP/1.1\r\nHost: a\r\nX\x01: az\r\n\r\n"},
      {"binary junk", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15)},
      {"not HTTP", "GET /front/x FOO/1.1\r\nHost: a\r\n\r\n"},
      {"an HTTP that is not 1.x", "GET /front/x HTTP/2.0\r\nHost: a\r\n\r\n"},
      {"HTTP/1.1 without Host", "GET /front/x HTTP/1.1\r\n\r\n"},
      {"space before the colon", "GET /front/x HTTP/1.1\r\nHost : a\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    // Each case needs a connection of its own, since the expected answer to the one before is a
    // close.
    Client client(port_);
    ASSERT_TRUE(client.connected());
    client.send(c.bytes);
    std::string reply = client.readToEnd();
    EXPECT_EQ(0u, reply.find("HTTP/1.1 400 Bad Request\r\n")) << c.what << ": " << reply;
    // Exactly one status line: bytes left over after the fault, such as the "0" chunk of the first
    // cases, must not be taken for another request and answered.
    EXPECT_EQ(1, statusLines(reply)) << c.what << ": " << reply;
    EXPECT_NE(std::string::npos, reply.find("\r\nConnection: close\r\n")) << c.what;
    EXPECT_EQ(std::string::npos, reply.find("<timeout>")) << c.what << ": the server closes";
  }
  Client after(port_);
  after.send(kGet);
  EXPECT_EQ(0u, after.readUntil("/front/x 0").find("HTTP/1.1 200 OK\r\n")) << "still serving";
}

TEST_F(FrontTest, LimitsHoldAtTheirDocumentedValues) {
  start();
  const size_t kLimit = 24u << 10;
  // Request line and header of exactly kLimit bytes (the blank line included), then one more.
  std::string head = "GET /front/x HTTP/1.1\r\nHost: a\r\nX-Fill: ";
  // The head is 40 bytes and the closing line ends are 4, so 24576 - 40 - 4 = 24532 fill bytes
  // reach the limit exactly. Subtracting 3 for the next case gives 24577 bytes in all.
  std::string fits = head + std::string(kLimit - head.size() - 4, 'f') + "\r\n\r\n";
  ASSERT_EQ(kLimit, fits.size());
  std::string over = head + std::string(kLimit - head.size() - 3, 'f') + "\r\n\r\n";
  // The target alone is longer than the limit, so the fault lies in the request line and 414 is
  // expected, not 431.
  std::string longLine = "GET /front/" + std::string(kLimit, 'u') + " HTTP/1.1\r\nHost: a\r\n\r\n";
  const size_t kBody = 16u << 20;
  std::string bodyHead = "POST /front/x HTTP/1.1\r\nHost: a\r\nContent-Length: ";
  static const struct {
    const char* what;
    std::string bytes;
    const char* statusLine;
    // Tells readUntil() when to stop. Reading to the end would not do, because the connection
    // stays open after a 200.
    const char* last;  // the end of the reply
  } kCases[] = {
      {"header at the limit", fits, "HTTP/1.1 200 OK\r\n", "/front/x 0"},
      {"header one byte over", over, "HTTP/1.1 431 Request Header Fields Too Large\r\n",
       "</html>\n"},
      {"request line over", longLine, "HTTP/1.1 414 URI Too Long\r\n", "</html>\n"},
      {"body at the limit", bodyHead + std::to_string(kBody) + "\r\n\r\n" + std::string(kBody, 'b'),
       "HTTP/1.1 200 OK\r\n", "/front/x 16777216"},
      {"body one byte over",
       bodyHead + std::to_string(kBody + 1) + "\r\n\r\n" + std::string(kBody + 1, 'b'),
       "HTTP/1.1 413 Payload Too Large\r\n", "</html>\n"},
  };
  for (const auto& c : kCases) {
    Client client(port_);
    // Sent from a second thread so that the reply can be read while up to 16 MiB are still on
    // their way; the server may answer before it has taken them all. The join must come before
    // client goes out of scope, as the thread uses it.
    std::thread sender([&] { client.send(c.bytes); });
    std::string reply = client.readUntil(c.last);
    sender.join();
    EXPECT_EQ(0u, reply.find(c.statusLine)) << c.what << ": " << reply.substr(0, 200);
  }
}

TEST_F(FrontTest, HeaderAndBodyDeadlinesAnswer408AndClose) {
  // One second is far below the client's own 10 s, so a missing deadline shows up as "<timeout>"
  // and not as a late 408.
  BSS1_SetEnv("KSH_HTTP_HEADER_SECONDS", "1");
  BSS1_SetEnv("KSH_HTTP_BODY_SECONDS", "1");
  start();
  static const struct {
    const char* what;
    const char* bytes;
  } kCases[] = {
      {"header never finished", "GET /front/x HTTP/1.1\r\nHost: a\r\nX-Slow: trick"},
      {"body never finished", "POST /front/x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nab"},
  };
  for (const auto& c : kCases) {
    Client client(port_);
    client.send(c.bytes);
    std::string reply = client.readToEnd();
    EXPECT_EQ(0u, reply.find("HTTP/1.1 408 Request Timeout\r\n")) << c.what << ": " << reply;
    EXPECT_EQ(std::string::npos, reply.find("<timeout>")) << c.what << ": the server closes";
  }
}

TEST_F(FrontTest, IdleKeptAliveConnectionIsClosedQuietly) {
  BSS1_SetEnv("KSH_HTTP_IDLE_SECONDS", "1");
  start();
  Client client(port_);
  client.send(kGet);
  std::string reply = client.readUntil("/front/x 0");
  EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n"));
  // The empty text proves two things: no 408 or other reply was sent, and the server closed before
  // the client's 10 s ran out, since "<timeout>" would otherwise be here.
  EXPECT_EQ("", client.readToEnd()) << "closed without another reply";
}

TEST_F(FrontTest, OnlyTheConnectionPastTheLimitIsRefused) {
  BSS1_SetEnv("KSH_HTTP_MAX_CONNECTIONS", "3");
  start();
  std::vector<Client*> served;
  for (int i = 0; i < 3; i++) {
    served.push_back(new Client(port_));
    served.back()->send(kGet);
    // Waiting for the reply makes sure this connection is established on the server before the
    // next one opens, so the extra one really is the fourth.
    EXPECT_NE(std::string::npos, served.back()->readUntil("/front/x 0").find("200 OK")) << i;
  }
  // The extra connection exists before the established ones ask again, and is refused alone.
  Client extra(port_);
  for (size_t i = 0; i < served.size(); i++) {
    served[i]->send(kGet);
    EXPECT_NE(std::string::npos, served[i]->readUntil("/front/x 0").find("200 OK"))
        << "established connection " << i << " is still served";
  }
  extra.send(kGet);
  std::string refused = extra.readToEnd();
  EXPECT_EQ(0u, refused.find("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
  EXPECT_NE(std::string::npos, refused.find("\r\nConnection: close\r\n"));
  for (Client* c : served) delete c;  // only now: the extra one met all three open
}

TEST_F(FrontTest, PipelinedRequestsAreAnsweredInOrder) {
  start();
  Client client(port_);
  client.send(
      "GET /front/a HTTP/1.1\r\nHost: a\r\n\r\n"
      "POST /front/b HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nxyz"
      "GET /front/c HTTP/1.1\r\nHost: a\r\n\r\n");
  // With replies in order the one for /front/c comes last, so waiting for it collects all three.
  // The three body bytes of /front/b must be used up exactly, or the request behind them would be
  // read from the wrong place.
  std::string replies = client.readUntil("/front/c 0");
  size_t a = replies.find("/front/a 0"), b = replies.find("/front/b 3"),
         c = replies.find("/front/c 0");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos)
      << replies;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(3, statusLines(replies));
}

TEST_F(FrontTest, ExpectContinueIsAnsweredBeforeTheBody) {
  start();
  Client client(port_);
  client.send(
      "POST /front/x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n"
      "Expect: 100-continue\r\n\r\n");
  // Compares everything received, so a final reply sent too early, before the body, fails here as
  // well.
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", client.readUntil("\r\n\r\n"));
  client.send("body");
  EXPECT_NE(std::string::npos, client.readUntil("/front/x 4").find("HTTP/1.1 200 OK\r\n"));
}

TEST_F(FrontTest, Http10KeepsAliveOnlyWhenAsked) {
  start();
  Client asking(port_);
  // The callback asks for persistence in both halves of this test, so the difference between them
  // comes from the client's header alone.
  asking.send("GET /front/x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  std::string kept = asking.readUntil("/front/x 0");
  EXPECT_NE(std::string::npos, kept.find("\r\nConnection: keep-alive\r\n")) << kept;
  // A second answer on the same socket is the real proof that it was kept open.
  asking.send("GET /front/y HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_NE(std::string::npos, asking.readUntil("/front/y 0").find("200 OK"));

  Client plain(port_);
  plain.send("GET /front/x HTTP/1.0\r\n\r\n");
  std::string closed = plain.readToEnd();
  EXPECT_NE(std::string::npos, closed.find("\r\nConnection: close\r\n")) << closed;
  EXPECT_EQ(std::string::npos, closed.find("<timeout>"));
}

TEST_F(FrontTest, WaitingCallbacksHoldUpNoOtherConnection) {
  BSS1_SetEnv("KSH_HTTP_THREADS", "2");
  start();
  // More waiting requests than there are I/O threads and runnable workers together.
  const int kWaiting = 6;
  std::vector<Client*> waiting;
  for (int i = 0; i < kWaiting; i++) {
    waiting.push_back(new Client(port_));
    waiting.back()->send("POST /front/hold HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nw");
  }
  // Six callbacks are inside the gate at once from here until openGate(), so the two requests that
  // follow are served while the others wait.
  ASSERT_TRUE(waitHolding(kWaiting)) << "every waiting request reached its callback";
  Client page(port_);
  page.send(kGet);
  EXPECT_NE(std::string::npos, page.readUntil("/front/x 0").find("200 OK")) << "a page";
  Client work(port_);
  work.send("POST /front/x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_NE(std::string::npos, work.readUntil("/front/x 2").find("200 OK")) << "more work";
  openGate();
  for (Client* c : waiting) {
    EXPECT_NE(std::string::npos, c->readUntil("/front/hold 1").find("200 OK"));
    delete c;
  }
}

// A request of a service that asks for it is tried on the I/O thread; one its callback hands back
// runs again on a worker from the start, with what the try did forgotten, and the same reply.
TEST_F(FrontTest, TriedRequestsAreAnsweredHereOrRunAgainOnAWorker) {
  startTried();
  static const struct {
    // The traced cases: /tried/slow is called twice, the second time on a worker, hence "0 2", and
    // /plain/quick goes to a worker straight away, hence "0 1". The GET for /tried/page expects "0
    // 1" too, so it is not tried first, whereas the GET with a query is. The query is not part of
    // the path in the reply.
    const char* request;
    const char* reply;  // the body: path, body length, KDH1_MustNotWait, calls
  } kCases[] = {
      {"POST /tried/quick HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc",
       "/tried/quick 3 1 1"},
      {"POST /tried/slow HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", "/tried/slow 3 0 2"},
      {"GET /tried/slow?q=1 HTTP/1.1\r\nHost: a\r\n\r\n", "/tried/slow 0 0 2"},
      {"POST /plain/quick HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc",
       "/plain/quick 3 0 1"},
      {"GET /tried/page HTTP/1.1\r\nHost: a\r\n\r\n", "/tried/page 0 0 1"},
  };
  for (const auto& c : kCases) {
    Client client(port_);
    // The second request travels in the same send and asks for the close, which lets readToEnd()
    // finish and shows that the connection is still in step after a rerun.
    ASSERT_TRUE(client.send(std::string(c.request) + "GET /front/x HTTP/1.1\r\nHost: a\r\n"
                                                     "Connection: close\r\n\r\n"));
    std::string reply = client.readToEnd();
    EXPECT_EQ(2, statusLines(reply)) << c.request;
    // Ties the body to the blank line before it and to the next reply after it, so extra output
    // left by the try would break the match.
    EXPECT_NE(std::string::npos, reply.find(std::string("\r\n\r\n") + c.reply + "HTTP/1.1"))
        << c.request << " got " << reply;
  }
}

// A handed-back request that waits holds up no one, even with a single I/O thread.
TEST_F(FrontTest, HandedBackRequestsWaitOnAWorker) {
  // With one I/O thread, a held request that waited there would keep the quick one from being
  // answered at all.
  BSS1_SetEnv("KSH_HTTP_THREADS", "1");
  startTried();
  Client held(port_);
  held.send("POST /tried/hold HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nw");
  ASSERT_TRUE(waitHolding(1));
  Client quick(port_);
  quick.send("POST /tried/quick HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nq");
  // The middle 1 says this was answered on the I/O thread itself, while the held request is still
  // at the gate.
  EXPECT_NE(std::string::npos, quick.readUntil("/tried/quick 1 1 1").find("200 OK"));
  openGate();
  EXPECT_NE(std::string::npos, held.readUntil("/tried/hold 1 0 2").find("200 OK"));
}

}  // namespace
