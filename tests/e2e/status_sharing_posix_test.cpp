// Concurrent GET /api/status requests share detections, end to end: the recovery query of
// the fake tools waits until the test lets it end, while a crowd of requests arrives. Whether
// the service has read every request is seen in the kernel's socket table (/proc/net/tcp).
#include <fstream>
#include <sstream>

#include "e2e/status_fixture.h"

namespace orrelin::testing {
namespace {

// Bounds that only turn a hang into a failure; no test waits for them to pass.
constexpr auto kHang = 20s;

// True when the service on `port` holds at least `connections` accepted connections and has
// read everything their clients sent (no byte waits in its receive queues).
bool serviceReadEverything(std::uint16_t port, std::size_t connections) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::size_t accepted = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos || state != "01") continue;  // 01: established
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    ++accepted;
    // "tx_queue:rx_queue", in hexadecimal.
    if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0) return false;
  }
  return accepted >= connections;
}

int queriesRun(const TestInstall& install) {
  int n = 0;
  for (const auto& call : install.calls()) n += call.front() == "irecovery" ? 1 : 0;
  return n;
}

// A suite of its own: each file's StatusTest is its own class.
class StatusSharingTest : public StatusTest {};

// Every request that arrives while a detection runs joins the next one: a hundred and fifty
// of them cost one more detection, and get its answer.
TEST_F(StatusSharingTest, RequestsThatArriveTogetherShareTheNextDetection) {
  constexpr int kCrowd = 150;
  writeFileText(install.fakeDir() / "dfu.out", kDfuQuery);
  install.script("irecovery.q", "wait-for go\ncat dfu.out\n");
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n\r\n";
  RawConnection first(service.port());
  first.send(request);
  const auto until = std::chrono::steady_clock::now() + kHang;
  while (install.calls().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_EQ(queriesRun(install), 1) << "the first detection did not start";

  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<RawConnection>(service.port()));
    crowd.back()->send(request);
  }
  while (!serviceReadEverything(service.port(), kCrowd + 1) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(serviceReadEverything(service.port(), kCrowd + 1)) << "requests left unread";
  writeFileText(install.fakeDir() / "go", "");

  std::vector<RawConnection*> everyone{&first};
  for (const auto& conn : crowd) everyone.push_back(conn.get());
  for (std::size_t i = 0; i < everyone.size(); ++i) {
    const auto answer = everyone[i]->readAnswer(false, kHang);
    ASSERT_TRUE(answer) << "request " << i << " got no answer";
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(parseObject(answer->body)["hint"], "Recovery/DFU обнаружен") << answer->body;
  }
  EXPECT_EQ(queriesRun(install), 2) << "requests that arrived together each ran a detection";
}

}  // namespace
}  // namespace orrelin::testing
