#include "service/http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/json_decode.h"
#include "service/session_guard.h"
#include "support/raw_http.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

struct EchoRequest {
  std::string productType;
};
BOOST_DESCRIBE_STRUCT(EchoRequest, (), (productType))
constexpr std::string_view jsonTypeName(const EchoRequest*) { return "downloadRequest"; }

// A server on a loopback port with test routes, served on its own thread.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerLimits limits;
    limits.headerTimeout = 500ms;
    server = std::make_unique<HttpServer>(limits);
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
    router.handle("GET /slow",
                  checkHost(Handler{[this](ResponseWriter& w, Request& r) {
                                      slowStarted.set_value();
                                      const auto until = SteadyClock::now() + 20s;
                                      while (!r.context.done() && SteadyClock::now() < until) {
                                        std::this_thread::sleep_for(1ms);
                                      }
                                      slowStopped.set_value(r.context.done());
                                      writeJSON(w, std::string("late"));
                                    },
                                    {}},
                            guard));
    router.handle(
        "GET /fast",
        checkHost(
            Handler{[](ResponseWriter& w, Request&) { writeJSON(w, std::string("fast")); }, {}},
            guard));
    thread = std::jthread([this] { served_ = server->serve(router); });
  }

  void TearDown() override {
    server->stop();
    thread.join();
    EXPECT_TRUE(served_.ok()) << served_.text();
    server.reset();  // waits for running handlers, which use the promises below
  }

  std::string post(const std::string& body, const std::string& extraHeaders = "") {
    const std::string port = std::to_string(server->port());
    return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nX-Orrelin-Token: secret\r\nOrigin: http://127.0.0.1:" + port + "\r\n" +
           extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
           "\r\n\r\n";
  }

  std::unique_ptr<HttpServer> server;
  Router router;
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
  EXPECT_TRUE(big.waitClosed(5s));
}

TEST_F(ServerFixture, ExpectContinueOnlyWhenTheBodyWillBeRead) {
  RawConnection conn(server->port());
  const std::string body = R"({"productType":"Watch6,1"})";
  std::string head = post(body, "Expect: 100-continue\r\n");
  head.resize(head.size() - body.size());
  conn.send(head);
  auto interim = conn.readAnswer(false, 5s);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  conn.send(body);
  auto answer = conn.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{\"got\":\"Watch6,1\"}\n");

  // A refused guard answers at once, without 100 and without reading the body.
  RawConnection refused(server->port());
  refused.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
               "\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  answer = refused.readAnswer(false, 5s);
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
  const auto closedAt = SteadyClock::now();
  conn.reset();
  auto stopped = slowStopped.get_future();
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_LT(SteadyClock::now() - closedAt, 2s);
}

TEST_F(ServerFixture, SlowHandlerDoesNotBlockOtherConnections) {
  RawConnection slow(server->port());
  slow.send(get("/slow"));
  slowStarted.get_future().wait();
  RawConnection fast(server->port());
  fast.send(get("/fast"));
  const auto answer = fast.readAnswer(false, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"fast\"\n");
  slow.close();
}

TEST_F(ServerFixture, HeaderTimeoutOnlyWhileAHeaderIsIncomplete) {
  // Half a header: closed once the header time runs out.
  RawConnection half(server->port());
  half.send("GET /fast HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(half.waitClosed(5s));

  // Idle on a kept-alive connection: no limit.
  RawConnection idle(server->port());
  idle.send(get("/fast"));
  ASSERT_TRUE(idle.readAnswer());
  std::this_thread::sleep_for(900ms);
  idle.send(get("/fast"));
  const auto answer = idle.readAnswer(false, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(ServerFixture, HeadAnswersHeadersWithTheGetLength) {
  RawConnection conn(server->port());
  conn.send("HEAD /fast HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
            "\r\n\r\n");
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

}  // namespace
}  // namespace orrelin
