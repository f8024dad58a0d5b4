// Handlers that reply later (Handler::start): their requests wait without a worker, a client
// that leaves stops the request's context, and a reply that comes after the server has gone
// reaches nothing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "service/http_server.h"
#include "service/session_guard.h"
#include "support/raw_http.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// Bounds that only turn a hang into a failure; no test waits for them to pass.
constexpr auto kHang = 10s;

// The replies that GET /later holds, and the requests whose context stopped.
class HeldReplies {
 public:
  void hold(const Handler::Reply& reply, const Context& context) {
    // The handler's duty: a request whose context stops is answered at once (here, when it
    // has stopped already).
    auto stopped = std::make_shared<std::stop_callback<std::function<void()>>>(
        context.stopToken(), std::function<void()>([this, reply] {
          answer(reply, "stopped");
          std::lock_guard lock(mu_);
          ++stopped_;
          changed_.notify_all();
        }));
    std::lock_guard lock(mu_);
    replies_.push_back(reply);
    watches_.push_back(std::move(stopped));
    changed_.notify_all();
  }
  bool waitForHeld(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return replies_.size() >= n; });
  }
  bool waitForStopped(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return stopped_ >= n; });
  }
  std::vector<Handler::Reply> replies() {
    std::lock_guard lock(mu_);
    return replies_;
  }
  static void answer(const Handler::Reply& reply, const std::string& text) {
    ResponseWriter w;
    writeJSON(w, text);
    reply(std::move(w));
  }
  // Calls off the stop watches (the contexts may outlive the test's server).
  void forget() {
    std::vector<std::shared_ptr<std::stop_callback<std::function<void()>>>> watches;
    {
      std::lock_guard lock(mu_);
      watches.swap(watches_);
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Handler::Reply> replies_;
  std::vector<std::shared_ptr<std::stop_callback<std::function<void()>>>> watches_;
  int stopped_ = 0;
};

class LaterReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One worker: a request that held one would keep every other worker route waiting.
    server = std::make_unique<HttpServer>(ServerLimits{}, WorkerPool::Options{.maxThreads = 1});
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    const GuardConfig guard{"secret", server->port()};
    Handler later;
    later.start = [this](const Request& r, Handler::Reply reply) { held.hold(reply, r.context); };
    router.handle("GET /later", checkHost(later, guard));
    Handler now;
    now.start = [](const Request&, Handler::Reply reply) { HeldReplies::answer(reply, "now"); };
    router.handle("GET /now", checkHost(now, guard));
    Handler throws;
    throws.start = [](const Request&, Handler::Reply) { throw std::runtime_error("broken"); };
    router.handle("GET /throws", checkHost(throws, guard));
    router.handle(
        "GET /worker",
        checkHost(
            Handler{[](ResponseWriter& w, Request&) { writeJSON(w, std::string("worker")); }, {}},
            guard));
    thread = std::jthread([this] { served = server->serve(router); });
  }

  void TearDown() override {
    stopServer();
    held.forget();
  }
  void stopServer() {
    if (!server) return;
    server->stop();
    thread.join();
    EXPECT_TRUE(served.ok()) << served.text();
    server.reset();
  }

  std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
           "\r\n\r\n";
  }
  std::string bodyOf(RawConnection& conn) {
    const auto answer = conn.readAnswer(false, kHang);
    if (!answer) return "<no answer>";
    return std::to_string(answer->status) + " " + answer->body;
  }

  HeldReplies held;
  std::unique_ptr<HttpServer> server;
  Router router;
  std::jthread thread;
  Error served;
};

TEST_F(LaterReplyTest, WaitingRequestsHoldNoWorker) {
  constexpr std::size_t kWaiting = 40;
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (std::size_t i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(server->port()));
    waiting.back()->send(get("/later"));
  }
  ASSERT_TRUE(held.waitForHeld(kWaiting));
  RawConnection other(server->port());
  other.send(get("/worker"));
  EXPECT_EQ(bodyOf(other), "200 \"worker\"\n") << "the one worker is held";

  // Replies from another thread, each once; a second reply is dropped.
  const std::vector<Handler::Reply> replies = held.replies();
  std::jthread replier([&replies] {
    for (std::size_t i = 0; i < replies.size(); ++i) {
      HeldReplies::answer(replies[i], "reply " + std::to_string(i));
      HeldReplies::answer(replies[i], "again");
    }
  });
  replier.join();
  for (std::size_t i = 0; i < kWaiting; ++i) {
    EXPECT_EQ(bodyOf(*waiting[i]), "200 \"reply " + std::to_string(i) + "\"\n");
  }
  // The connections are kept alive for the next request.
  waiting.front()->send(get("/now"));
  EXPECT_EQ(bodyOf(*waiting.front()), "200 \"now\"\n");
}

TEST_F(LaterReplyTest, AReplyWithinStartOrAThrowAnswersAtOnce) {
  RawConnection conn(server->port());
  conn.send(get("/now"));
  EXPECT_EQ(bodyOf(conn), "200 \"now\"\n");
  conn.send(get("/throws"));
  EXPECT_EQ(bodyOf(conn), "500 {\"error\":\"internal error: broken\"}\n");
}

TEST_F(LaterReplyTest, AClientThatLeavesStopsItsRequest) {
  {
    RawConnection conn(server->port());
    conn.send(get("/later"));
    ASSERT_TRUE(held.waitForHeld(1));
  }  // the client goes away
  EXPECT_TRUE(held.waitForStopped(1));
  RawConnection next(server->port());
  next.send(get("/worker"));
  EXPECT_EQ(bodyOf(next), "200 \"worker\"\n");
}

// Replies that come after the server has gone, whose waiting connections went with it,
// reach nothing (the sanitizer builds would see a reply written into a frame that is gone).
TEST_F(LaterReplyTest, AReplyAfterTheServerHasGoneIsDropped) {
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(server->port()));
    waiting.back()->send(get("/later"));
  }
  ASSERT_TRUE(held.waitForHeld(3));
  held.forget();  // so that stopping the server does not answer them itself
  stopServer();
  for (const Handler::Reply& reply : held.replies()) HeldReplies::answer(reply, "too late");
  for (const auto& conn : waiting) EXPECT_EQ(bodyOf(*conn), "<no answer>");
}

}  // namespace
}  // namespace orrelin
