// The real binary against local clients that misbehave: each one may cost its own
// connection, never the service or another client.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/raw_http.h"
#include "support/service_process.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds that only turn a hang into a failure; no test waits for them to pass.
constexpr auto kHang = 10s;

class HostileClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(processRuns(service.pid())) << "the service ended";
    // Sanitizer reports of the service land here.
    if (std::filesystem::exists(install.serviceStderr())) {
      EXPECT_EQ(readFileText(install.serviceStderr()), "");
    }
  }

  std::string hostLine() const {
    return "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  }
  std::string getJob() const { return "GET /api/job HTTP/1.1\r\n" + hostLine() + "\r\n"; }

  // A front-end's request on a new connection is answered.
  void expectFrontEndServed() {
    RawConnection conn(service.port());
    conn.send(getJob());
    const auto answer = conn.readAnswer(false, kHang);
    ASSERT_TRUE(answer) << "the front-end got no answer";
    EXPECT_EQ(answer->status, 200);
  }

  TestInstall install;
  ServiceProcess service{install};
};

TEST_F(HostileClientTest, OversizedHeaderFieldCostsOnlyItsRequest) {
  const std::string big(70 * 1000, 'a');
  const std::string requests[] = {
      "GET /api/job HTTP/1.1\r\n" + hostLine() + "X-Big: " + big + "\r\n\r\n",
      "POST /api/cancel HTTP/1.1\r\n" + hostLine() + "X-" + big + ": 1\r\n\r\n",
  };
  for (const std::string& request : requests) {
    RawConnection conn(service.port());
    conn.send(request);
    const auto answer = conn.readAnswer(false, kHang);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 431);
    expectFrontEndServed();
  }
}

TEST_F(HostileClientTest, IdleFloodDoesNotLockTheFrontEndOut) {
  constexpr int kEach = 300;  // kept-alive after one answer, and fresh and silent
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < kEach; ++i) {
    held.push_back(std::make_unique<RawConnection>(service.port()));
    held.back()->send(getJob());
    ASSERT_TRUE(held.back()->readAnswer(false, kHang));
  }
  for (int i = 0; i < kEach; ++i) held.push_back(std::make_unique<RawConnection>(service.port()));
  // Every flood connection is still held while the front-end asks.
  expectFrontEndServed();
}

// A front-end that polls over its kept-alive connection keeps it through a flood of silent
// connections beyond the cap: those are closed for room first, though it has been idle
// longer than any of them.
TEST_F(HostileClientTest, AKeptAlivePollerOutlastsAFloodOfSilentConnections) {
  constexpr int kFlood = 600;  // above the service's cap of 512 connections
  constexpr int kOverCap = kFlood + 1 - 512;
  const std::string poll = "GET /api/status HTTP/1.1\r\n" + hostLine() + "\r\n";
  RawConnection poller(service.port());
  poller.send(poll);
  const auto first = poller.readAnswer(false, kHang);
  ASSERT_TRUE(first) << "the first poll got no answer";
  EXPECT_EQ(first->status, 200);
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<RawConnection>(service.port()));
  // The oldest silent ones make room for the newest (all but one of them before the poller
  // would, when the poller is the one closed).
  for (int i = 0; i + 1 < kOverCap; ++i) {
    ASSERT_TRUE(flood[static_cast<std::size_t>(i)]->waitClosed(kHang)) << "flood connection " << i;
  }
  poller.send(poll);
  const auto again = poller.readAnswer(false, kHang);
  ASSERT_TRUE(again) << "the poller's connection was closed";
  EXPECT_EQ(again->status, 200);
}

TEST_F(HostileClientTest, AnswerDoesNotWaitForAnAnnouncedBody) {
  const std::pair<std::string, int> cases[] = {
      {"POST /api/cancel HTTP/1.1\r\n" + hostLine(), 403},
      {"POST /api/nothing HTTP/1.1\r\n" + hostLine(), 404},
      {"PUT /api/job HTTP/1.1\r\n" + hostLine(), 405},
  };
  // All at once: each is closed only after the service's drain time.
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (const auto& c : cases) {
    conns.push_back(std::make_unique<RawConnection>(service.port()));
    conns.back()->send(c.first + "Content-Length: 1000\r\n\r\n");  // and no body, ever
  }
  for (std::size_t i = 0; i < conns.size(); ++i) {
    const auto answer = conns[i]->readAnswer(false, kHang);
    ASSERT_TRUE(answer) << cases[i].first;
    EXPECT_EQ(answer->status, cases[i].second) << cases[i].first;
  }
  for (std::size_t i = 0; i < conns.size(); ++i) {
    EXPECT_TRUE(conns[i]->waitClosed(kHang)) << cases[i].first;
  }
}

TEST_F(HostileClientTest, DuplicateHostIsRefused) {
  const std::string port = std::to_string(service.port());
  RawConnection conn(service.port());
  conn.send("GET /api/job HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example:" + port +
            "\r\n\r\n");
  const auto answer = conn.readAnswer(false, kHang);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  expectFrontEndServed();
}

TEST_F(HostileClientTest, MalformedChunkIsAnswered) {
  RawConnection conn(service.port());
  conn.send("POST /api/choose HTTP/1.1\r\n" + hostLine() + "X-Orrelin-Token: " + service.token() +
            "\r\nOrigin: http://127.0.0.1:" + std::to_string(service.port()) +
            "\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\n");
  const auto answer = conn.readAnswer(false, kHang);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_TRUE(conn.waitClosed(kHang));
  expectFrontEndServed();
}

}  // namespace
}  // namespace orrelin::testing
