#include "service/http_server.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <system_error>
#include <thread>

#include "base/json/decode.h"
#include "service/session_guard.h"
#include "support/raw_http.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// Bounds that only turn a hang into a failure; no test waits for them to pass.
constexpr auto kHang = 10s;

struct EchoRequest {
  std::string productType;
};
BOOST_DESCRIBE_STRUCT(EchoRequest, (), (productType))
constexpr std::string_view jsonTypeName(const EchoRequest*) { return "downloadRequest"; }

// A server on a loopback port with test routes, served on its own thread. Derived fixtures
// change the limits or the worker pool.
class ServerFixture : public ::testing::Test {
 protected:
  static std::string bigBody() {
    std::string body(8 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    return body;
  }

  // The real limits: a short header time would close a connection whose first bytes a
  // starved server thread did not get to read in time (on a loaded machine).
  virtual ServerLimits limits() { return {}; }
  virtual WorkerPool::Options workers() { return {}; }

  void SetUp() override {
    server = std::make_unique<HttpServer>(limits(), workers());
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    const GuardConfig guard{"secret", server->port()};

    router.handle(
        "POST /echo",
        protect(
            Handler{[this](ResponseWriter& w, Request& r) {
                      ++served;
                      EchoRequest req;
                      if (Error e = json::decode(r.body, req)) {
                        respondError(w, e, 400);
                        return;
                      }
                      writeJSON(w, std::map<std::string, std::string>{{"got", req.productType}});
                    },
                    {}},
            guard),
        1024);
    // Runs until the client goes away (or the server stops).
    router.handle("GET /slow", checkHost(Handler{[this](ResponseWriter& w, Request& r) {
                                                   slowStarted.set_value();
                                                   std::mutex mu;
                                                   std::condition_variable_any stopped;
                                                   std::unique_lock lock(mu);
                                                   stopped.wait(lock, r.context.stopToken(),
                                                                [] { return false; });
                                                   slowStopped.set_value(r.context.done());
                                                   writeJSON(w, std::string("late"));
                                                 },
                                                 {}},
                                         guard));
    // Holds its worker until the client goes away (or the server stops); counted while it
    // runs.
    router.handle("GET /wait", checkHost(Handler{[this](ResponseWriter& w, Request& r) {
                                                   changeWaiting(+1);
                                                   std::mutex mu;
                                                   std::condition_variable_any stopped;
                                                   std::unique_lock lock(mu);
                                                   stopped.wait(lock, r.context.stopToken(),
                                                                [] { return false; });
                                                   changeWaiting(-1);
                                                   writeJSON(w, std::string("stopped"));
                                                 },
                                                 {}},
                                         guard));
    router.handle(
        "GET /fast",
        checkHost(
            Handler{[](ResponseWriter& w, Request&) { writeJSON(w, std::string("fast")); }, {}},
            guard));
    Handler where{
        [this](ResponseWriter& w, Request&) {
          writeJSON(w,
                    std::string(std::this_thread::get_id() == thread.get_id() ? "io" : "worker"));
        },
        {}};
    // Far more than a socket takes at once: most of it goes out asynchronously.
    Handler big{[](ResponseWriter& w, Request&) { w.write(bigBody()); }, {}};
    big.runsInline = true;
    router.handle("GET /big", checkHost(big, guard));
    router.handle("GET /where", checkHost(where, guard));
    where.runsInline = true;
    router.handle("GET /inline", checkHost(where, guard));
    thread = std::jthread([this] { served_ = server->serve(router); });
  }

  void TearDown() override {
    server->stop();
    thread.join();
    EXPECT_TRUE(served_.ok()) << served_.text();
    server.reset();  // waits for running handlers, which use the promises below
  }

  std::string hostLine() { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }
  // The start of a POST /echo that passes the guard, without its framing headers.
  std::string postHead() {
    return "POST /echo HTTP/1.1\r\n" + hostLine() +
           "X-Orrelin-Token: secret\r\nOrigin: http://127.0.0.1:" + std::to_string(server->port()) +
           "\r\n";
  }
  std::string post(const std::string& body, const std::string& extraHeaders = "") {
    return postHead() + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\n" + hostLine() + "\r\n";
  }
  // The server still serves a new connection.
  void expectStillServing() {
    RawConnection conn(server->port());
    conn.send(get("/fast"));
    const auto answer = conn.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << "the server no longer answers";
    EXPECT_EQ(answer->body, "\"fast\"\n");
  }

  void changeWaiting(int by) {
    std::lock_guard lock(waitMu);
    waiting += by;
    waitingChanged.notify_all();
  }
  // Waits until exactly `n` /wait handlers run.
  bool waitForWaiting(int n) {
    std::unique_lock lock(waitMu);
    return waitingChanged.wait_for(lock, kHang, [&] { return waiting == n; });
  }

  std::unique_ptr<HttpServer> server;
  Router router;
  std::mutex waitMu;
  std::condition_variable waitingChanged;
  int waiting = 0;
  std::jthread thread;
  Error served_;
  std::atomic<int> served{0};
  std::promise<void> slowStarted;
  std::promise<bool> slowStopped;
};

TEST_F(ServerFixture, BodyIsReadThroughTheRouteLimit) {
  const std::string padded = R"({"productType":"Watch6,1")" + std::string(1200, ' ') + "}";
  const std::pair<std::string, std::string> cases[] = {
      {"", "{\"error\":\"EOF\"}\n"},
      {"   ", "{\"error\":\"EOF\"}\n"},
      {R"({"productType":"Watch6,1")", "{\"error\":\"unexpected EOF\"}\n"},
      // The object closes only after byte 1024: cut by the limit.
      {padded, "{\"error\":\"unexpected EOF\"}\n"},
      {R"({"productType":"Watch6,1"} and then <anything>)", "{\"got\":\"Watch6,1\"}\n"},
      {R"({"PRODUCTTYPE":"Watch7,1"})", "{\"got\":\"Watch7,1\"}\n"},
      {R"({"productType":"<b>"})", "{\"got\":\"\\u003cb\\u003e\"}\n"},
  };
  RawConnection conn(server->port());  // all on one kept-alive connection
  for (const auto& [body, want] : cases) {
    conn.send(post(body));
    const auto answer = conn.readAnswer();
    ASSERT_TRUE(answer) << body;
    EXPECT_EQ(answer->body, want) << body;
    EXPECT_EQ(answer->header("Content-Type"), kJsonContentType);
    EXPECT_TRUE(answer->keepAlive);
  }
}

TEST_F(ServerFixture, LargeUnreadBodyClosesTheConnectionSmallOneIsDrained) {
  RawConnection conn(server->port());
  conn.send(post(R"({"productType":"A"})" + std::string(100 * 1024, ' ')));
  auto answer = conn.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{\"got\":\"A\"}\n");
  EXPECT_TRUE(answer->keepAlive);
  conn.send(get("/fast"));
  answer = conn.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"fast\"\n");

  // The client is still sending when the answer comes and the connection closes: the
  // answer still arrives whole.
  RawConnection big(server->port());
  big.send(post(R"({"productType":"B"})" + std::string(8 * 1024 * 1024, ' ')));
  answer = big.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{\"got\":\"B\"}\n");
  EXPECT_FALSE(answer->keepAlive);
  EXPECT_TRUE(big.waitClosed(kHang));
}

TEST_F(ServerFixture, ExpectContinueOnlyWhenTheBodyWillBeRead) {
  RawConnection conn(server->port());
  const std::string body = R"({"productType":"Watch6,1"})";
  std::string head = post(body, "Expect: 100-continue\r\n");
  head.resize(head.size() - body.size());
  conn.send(head);
  auto interim = conn.readAnswer(false, kHang);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  conn.send(body);
  auto answer = conn.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{\"got\":\"Watch6,1\"}\n");

  // A refused guard answers at once, without 100 and without reading the body.
  RawConnection refused(server->port());
  refused.send("POST /echo HTTP/1.1\r\n" + hostLine() +
               "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  answer = refused.readAnswer(false, kHang);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_EQ(answer->body, "invalid local session\n");
  EXPECT_FALSE(answer->keepAlive);
  EXPECT_EQ(served.load(), 1);
}

TEST_F(ServerFixture, DisconnectStopsTheRequestContext) {
  auto conn = std::make_unique<RawConnection>(server->port());
  conn->send(get("/slow"));
  slowStarted.get_future().wait();
  conn.reset();
  auto stopped = slowStopped.get_future();
  ASSERT_EQ(stopped.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
}

TEST_F(ServerFixture, SlowHandlerDoesNotBlockOtherConnections) {
  RawConnection slow(server->port());
  slow.send(get("/slow"));
  slowStarted.get_future().wait();
  RawConnection fast(server->port());
  fast.send(get("/fast"));
  const auto answer = fast.readAnswer(false, kHang);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"fast\"\n");
  slow.close();
}

class ShortHeaderTimeFixture : public ServerFixture {
 protected:
  ServerLimits limits() override {
    ServerLimits l;
    l.headerTimeout = 500ms;
    return l;
  }
};

TEST_F(ShortHeaderTimeFixture, HeaderTimeoutOnlyWhileAHeaderIsIncomplete) {
  // Kept-alive and idle from here on.
  RawConnection idle(server->port());
  idle.send(get("/fast"));
  ASSERT_TRUE(idle.readAnswer());

  // Half a header: closed once the header time runs out.
  RawConnection half(server->port());
  half.send("GET /fast HTTP/1.1\r\n" + hostLine());
  EXPECT_TRUE(half.waitClosed(kHang));

  // The idle connection has been idle longer than the header time: still served.
  idle.send(get("/fast"));
  const auto answer = idle.readAnswer(false, kHang);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(ServerFixture, HeadAnswersHeadersWithTheGetLength) {
  RawConnection conn(server->port());
  conn.send("HEAD /fast HTTP/1.1\r\n" + hostLine() + "\r\n");
  auto answer = conn.readAnswer(true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("Content-Length"), "7");
  EXPECT_EQ(answer->body, "");
  // The connection is still usable: no stray body bytes were sent.
  conn.send(get("/fast"));
  answer = conn.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"fast\"\n");
}

TEST_F(ServerFixture, OversizedFieldEndsOnlyItsRequest) {
  const std::string big(70 * 1000, 'a');  // beyond what Beast's field store holds (64 KiB)
  struct Case {
    std::string name, request;
    int status;
  };
  const Case cases[] = {
      {"long value", "GET /fast HTTP/1.1\r\n" + hostLine() + "X-Big: " + big + "\r\n\r\n", 431},
      {"long name", "GET /fast HTTP/1.1\r\n" + hostLine() + "X-" + big + ": 1\r\n\r\n", 431},
      {"long trailer",
       postHead() + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Big: " + big +
           "\r\n\r\n",
       400},
  };
  for (const Case& c : cases) {
    RawConnection conn(server->port());
    conn.send(c.request);
    const auto answer = conn.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_FALSE(answer->keepAlive) << c.name;
    EXPECT_TRUE(conn.waitClosed(kHang)) << c.name;
    expectStillServing();
  }
}

TEST_F(ServerFixture, MalformedBodyFramingAnswers400AndCloses) {
  const std::string head = postHead();
  struct Case {
    std::string name, request;
    bool halfClose;
    std::string text;  // what the answer's text says
  };
  const Case cases[] = {
      {"chunk size overflows",
       head + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\nxx\r\n", false,
       "bad chunk"},
      {"chunk size not a number", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n", false,
       "bad chunk"},
      {"body cut short, then half-closed", head + "Content-Length: 100\r\n\r\n{\"product", true,
       "partial message"},
  };
  for (const Case& c : cases) {
    RawConnection conn(server->port());
    conn.send(c.request);
    if (c.halfClose) conn.shutdownWrite();
    const auto answer = conn.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, 400) << c.name;
    EXPECT_NE(answer->body.find(c.text), std::string::npos) << c.name << ": " << answer->body;
    EXPECT_FALSE(answer->keepAlive) << c.name;
    EXPECT_TRUE(conn.waitClosed(kHang)) << c.name;
  }
  EXPECT_EQ(served.load(), 0);
}

TEST_F(ServerFixture, DuplicateHostAnswers400) {
  const std::string port = std::to_string(server->port());
  const std::string cases[] = {
      "Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n",
      "Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n",
      "host: evil.example\r\nHOST: 127.0.0.1:" + port + "\r\n",
  };
  for (const std::string& hosts : cases) {
    RawConnection conn(server->port());
    conn.send("GET /fast HTTP/1.1\r\n" + hosts + "\r\n");
    const auto answer = conn.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << hosts;
    EXPECT_EQ(answer->status, 400) << hosts;
    EXPECT_FALSE(answer->keepAlive) << hosts;
  }
}

TEST_F(ServerFixture, InlineHandlerRunsOnTheIoThread) {
  RawConnection conn(server->port());
  const std::pair<std::string, std::string> cases[] = {{"/inline", "\"io\"\n"},
                                                       {"/where", "\"worker\"\n"}};
  for (const auto& [path, want] : cases) {
    conn.send(get(path));
    const auto answer = conn.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->body, want) << path;
  }
}

TEST_F(ServerFixture, AnswerLargerThanTheSocketTakesArrivesWholeAndTheConnectionGoesOn) {
  RawConnection conn(server->port());
  conn.send(get("/big"));
  const auto big = conn.readAnswer(false, kHang);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  EXPECT_TRUE(big->body == bigBody()) << "a body of " << big->body.size() << " bytes";
  conn.send(get("/fast"));
  const auto next = conn.readAnswer(false, kHang);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "\"fast\"\n");
}

#if defined(__GLIBC__)
TEST_F(ServerFixture, IdleConnectionKeepsNoReadBuffer) {
  constexpr int kConnections = 20;
  const std::string bigHeader = "X-Pad: " + std::string(60 * 1000, 'p') + "\r\n";
  std::string bigRequest = "GET /fast HTTP/1.1\r\n" + hostLine();
  for (int i = 0; i < 14; ++i) bigRequest += bigHeader;  // about 840 KB of header
  bigRequest += "\r\n";

  auto heldBytes = [] {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;  // in use, from the heap and from mmap
  };
  const std::size_t before = heldBytes();
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < kConnections; ++i) {
    conns.push_back(std::make_unique<RawConnection>(server->port()));
    conns.back()->send(bigRequest);
    ASSERT_TRUE(conns.back()->readAnswer(false, kHang));
    // The second answer means the server is done with the first request's buffer.
    conns.back()->send(get("/fast"));
    ASSERT_TRUE(conns.back()->readAnswer(false, kHang));
  }
  const std::size_t after = heldBytes();
  const std::size_t perConnection = (after > before ? after - before : 0) / kConnections;
  EXPECT_LT(perConnection, 16u * 1024) << "bytes held per idle connection";
}
#endif

class WorkersFailFixture : public ServerFixture {
 protected:
  WorkerPool::Options workers() override {
    WorkerPool::Options o;
    o.startThread = [](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    return o;
  }
};

TEST_F(WorkersFailFixture, RequestIsAnsweredWhenNoWorkerCanStart) {
  RawConnection conn(server->port());
  for (int i = 0; i < 3; ++i) {
    conn.send(get("/where"));
    const auto answer = conn.readAnswer(false, kHang);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_NE(answer->body.find("cannot start a worker thread"), std::string::npos) << answer->body;
  }
  // Handlers that run inline do not need a worker.
  conn.send(get("/inline"));
  const auto answer = conn.readAnswer(false, kHang);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"io\"\n");
}

class OneWorkerFixture : public ServerFixture {
 protected:
  WorkerPool::Options workers() override {
    WorkerPool::Options o;
    o.maxThreads = 1;
    return o;
  }
};

TEST_F(OneWorkerFixture, BusyWorkersNeverHoldInlineHandlersBack) {
  RawConnection slow(server->port());
  slow.send(get("/slow"));
  slowStarted.get_future().wait();
  RawConnection other(server->port());
  other.send(get("/inline"));
  const auto answer = other.readAnswer(false, kHang);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"io\"\n");
  slow.close();
}

class FourWorkersFixture : public ServerFixture {
 protected:
  WorkerPool::Options workers() override {
    WorkerPool::Options o;
    o.maxThreads = 4;  // five routes run on workers: a share of one each
    return o;
  }
};

TEST_F(FourWorkersFixture, SlowRequestsToOneRouteNeverHoldBackAnother) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server->port()));
    slow.back()->send(get("/wait"));
  }
  ASSERT_TRUE(waitForWaiting(1));
  RawConnection other(server->port());
  other.send(get("/fast"));
  const auto answer = other.readAnswer(false, kHang);
  ASSERT_TRUE(answer) << "held back by requests to another route";
  EXPECT_EQ(answer->body, "\"fast\"\n");

  {
    std::lock_guard lock(waitMu);
    EXPECT_EQ(waiting, 1) << "the route holds more workers than its share";
  }
  // The clients go; the requests that waited for a worker end as soon as they get one.
  slow.clear();
  EXPECT_TRUE(waitForWaiting(0));
}

// A small connection cap, a header time far beyond the test's patience and a short drain.
class SmallServerFixture : public ServerFixture {
 protected:
  static constexpr std::size_t kCap = 8;
  ServerLimits limits() override {
    ServerLimits l;
    l.headerTimeout = 1h;
    l.maxConnections = kCap;
    l.drainTime = 1s;
    return l;
  }
  void expectIdleConnectionsMakeRoom(std::size_t keptAlive);
};

// Fills the cap with idle connections, the first `keptAlive` of them after an answered
// request and the rest fresh and silent; then a new client must be served, and the oldest
// fresh one is closed for it, or, with none fresh, the oldest kept-alive one: a client that
// polls over its connection keeps it while silent ones go.
void SmallServerFixture::expectIdleConnectionsMakeRoom(std::size_t keptAlive) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i < kCap; ++i) {
    held.push_back(std::make_unique<RawConnection>(server->port()));
    if (i < keptAlive) {
      held.back()->send(get("/fast"));
      ASSERT_TRUE(held.back()->readAnswer(false, kHang));
    }
  }
  RawConnection client(server->port());
  client.send(get("/fast"));
  const auto answer = client.readAnswer(false, kHang);
  ASSERT_TRUE(answer) << "locked out by idle connections";
  EXPECT_EQ(answer->body, "\"fast\"\n");
  const std::size_t closed = keptAlive < kCap ? keptAlive : 0;
  EXPECT_TRUE(held[closed]->waitClosed(kHang)) << "connection " << closed;
  if (closed != 0) {
    // The kept-alive connection idle longest is still served.
    held.front()->send(get("/fast"));
    const auto again = held.front()->readAnswer(false, kHang);
    ASSERT_TRUE(again) << "a kept-alive connection was closed while silent ones were left";
    EXPECT_EQ(again->body, "\"fast\"\n");
  }
}

TEST_F(SmallServerFixture, KeptAliveIdleConnectionsMakeRoom) {
  expectIdleConnectionsMakeRoom(kCap);
}
TEST_F(SmallServerFixture, FreshSilentConnectionsMakeRoom) { expectIdleConnectionsMakeRoom(0); }
TEST_F(SmallServerFixture, MixedIdleConnectionsMakeRoom) {
  expectIdleConnectionsMakeRoom(kCap / 2);
}

// Lowers this process's soft limit on descriptors so that exactly one more can be opened;
// the limit is restored when the object goes.
class OneDescriptorLeft {
 public:
  OneDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // The two lowest free numbers: the first may be opened, the second not.
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(first);
    ::close(second);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(second);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~OneDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OneDescriptorLeft(const OneDescriptorLeft&) = delete;
  OneDescriptorLeft& operator=(const OneDescriptorLeft&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(ServerFixture, OutOfDescriptorsTheConnectionIdleLongestMakesRoom) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(server->port()));
    held.back()->send(get("/fast"));
    ASSERT_TRUE(held.back()->readAnswer(false, kHang));
  }
  // Closed only once the limit is restored: the sanitizers' checks when the server reads
  // the client's end need descriptors of their own.
  std::optional<RawConnection> client;
  std::optional<testing::HttpAnswer> answer;
  {
    // The client's socket takes the last descriptor: the server cannot accept it unless it
    // closes one of its own.
    OneDescriptorLeft limit;
    client.emplace(server->port());
    ASSERT_TRUE(client->connected());
    client->send(get("/fast"));
    answer = client->readAnswer(false, kHang);
  }
  ASSERT_TRUE(answer) << "locked out for want of descriptors";
  EXPECT_EQ(answer->body, "\"fast\"\n");
  EXPECT_TRUE(held.front()->waitClosed(kHang));
  for (std::size_t i = 1; i < held.size(); ++i) {
    held[i]->send(get("/fast"));
    EXPECT_TRUE(held[i]->readAnswer(false, kHang)) << i;
  }
}

TEST_F(SmallServerFixture, ConnectionInARequestIsNotClosedForRoom) {
  RawConnection busy(server->port());
  busy.send(get("/slow"));
  slowStarted.get_future().wait();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i + 1 < kCap; ++i) {
    held.push_back(std::make_unique<RawConnection>(server->port()));
  }
  RawConnection client(server->port());
  client.send(get("/fast"));
  ASSERT_TRUE(client.readAnswer(false, kHang));
  // The running request still has its connection: its context was not stopped.
  EXPECT_EQ(slowStopped.get_future().wait_for(0s), std::future_status::timeout);
  busy.close();
}

// Room for two connections, and one worker per route (five routes run on workers).
class TwoConnectionsFewWorkersFixture : public ServerFixture {
 protected:
  ServerLimits limits() override {
    ServerLimits l;
    l.headerTimeout = 1h;
    l.maxConnections = 2;
    return l;
  }
  WorkerPool::Options workers() override {
    WorkerPool::Options o;
    o.maxThreads = 4;
    return o;
  }
};

TEST_F(TwoConnectionsFewWorkersFixture, ARequestWaitingForAWorkerIsShedForANewClient) {
  RawConnection running(server->port());
  running.send(get("/wait"));
  ASSERT_TRUE(waitForWaiting(1));
  RawConnection waitingForWorker(server->port());
  waitingForWorker.send(get("/wait"));

  // At the cap, with no connection idle and one request waiting for its route's worker:
  // that request makes room, and the new client is served.
  RawConnection client(server->port());
  client.send(get("/fast"));
  const auto answer = client.readAnswer(false, kHang);
  ASSERT_TRUE(answer) << "locked out by a request that waits for a worker";
  EXPECT_EQ(answer->body, "\"fast\"\n");

  const auto shed = waitingForWorker.readAnswer(false, kHang);
  ASSERT_TRUE(shed);
  EXPECT_EQ(shed->status, 503);
  EXPECT_EQ(shed->body, "503 Service Unavailable: too many requests wait\n");
  EXPECT_FALSE(shed->keepAlive);
  EXPECT_TRUE(waitingForWorker.waitClosed(kHang));
  // The request that runs was left alone.
  std::lock_guard lock(waitMu);
  EXPECT_EQ(waiting, 1);
}

TEST_F(SmallServerFixture, AnswerComesBeforeAnAnnouncedBody) {
  struct Case {
    std::string name, head;
    int status;
  };
  const Case cases[] = {
      {"refused by the guard", "POST /echo HTTP/1.1\r\n" + hostLine(), 403},
      {"no such path", "POST /nothing HTTP/1.1\r\n" + hostLine(), 404},
      {"wrong method", "PUT /echo HTTP/1.1\r\n" + hostLine(), 405},
      {"route reads no body", "GET /fast HTTP/1.1\r\n" + hostLine(), 200},
  };
  // The body never comes: answered anyway, then closed after the drain time.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (const Case& c : cases) {
    silent.push_back(std::make_unique<RawConnection>(server->port()));
    silent.back()->send(c.head + "Content-Length: 1000\r\n\r\n");
  }
  for (std::size_t i = 0; i < silent.size(); ++i) {
    const auto answer = silent[i]->readAnswer(false, kHang);
    ASSERT_TRUE(answer) << cases[i].name;
    EXPECT_EQ(answer->status, cases[i].status) << cases[i].name;
  }
  for (std::size_t i = 0; i < silent.size(); ++i) {
    EXPECT_TRUE(silent[i]->waitClosed(kHang)) << cases[i].name;
  }

  // The body comes after the answer: dropped, and the connection serves the next request.
  for (const Case& c : cases) {
    RawConnection late(server->port());
    late.send(c.head + "Content-Length: 1000\r\n\r\n");
    auto answer = late.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_TRUE(answer->keepAlive) << c.name;
    late.send(std::string(1000, 'x') + get("/fast"));
    answer = late.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->body, "\"fast\"\n") << c.name;
  }
}

}  // namespace
}  // namespace orrelin
