// Answer times of a front-end's GET /api/status polls over its kept-alive connection while a
// crowd of status requests waits (each asks again as soon as it is answered, so the crowd
// never thins, and detections run back to back), against the same polls on an idle service.
// The stand-in recovery tool takes a fixed time, so a detection does too. Like a front-end's,
// the polls come at no particular moment: a pause of up to one detection's time goes before
// each. A poll waits for the detection that starts after it arrived, so for the rest of the
// running one and then its own. The goal: the polls answered within twice their time alone,
// whatever the crowd.
//
// Usage: orrelin_status_flood_bench [waiting requests] [polls per round] [detection ms]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using orrelin::testing::RawConnection;
using orrelin::testing::ServiceProcess;
using orrelin::testing::TestInstall;

const char kDfuQuery[] = "ECID: 0x1A2B\nMODE: DFU\nPRODUCT: Watch6,1\nMODEL: n157sap\n";

// Milliseconds of each poll, one after another on one kept-alive connection, each after a
// pause of up to `spreadMs`; empty when an answer failed to come.
std::vector<double> pollTimes(RawConnection& conn, const std::string& request, int count,
                              int spreadMs, std::mt19937& random) {
  std::vector<double> ms;
  std::uniform_int_distribution<int> pause(0, std::max(spreadMs - 1, 0));
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    const auto start = Clock::now();
    conn.send(request);
    const auto answer = conn.readAnswer(false, std::chrono::seconds(60));
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "poll %d: no answer or not 200\n", i);
      return {};
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

double at(std::vector<double> ms, double q) {
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
}

void printRow(const char* state, const std::vector<double>& ms) {
  if (ms.empty()) {
    std::printf("%-40s failed\n", state);
    return;
  }
  std::printf("%-40s median %7.1f ms  p95 %7.1f ms  max %7.1f ms  (%zu polls)\n", state,
              at(ms, 0.5), at(ms, 0.95), at(ms, 1.0), ms.size());
}

int toolRuns(const TestInstall& install) {
  int n = 0;
  for (const auto& call : install.calls()) n += call.front() == "irecovery" ? 1 : 0;
  return n;
}

// Keeps `size` status requests waiting: each connection asks again once it is answered.
class Crowd {
 public:
  Crowd(std::uint16_t port, const std::string& request, int size) : request_(request) {
    for (int i = 0; i < size; ++i) {
      conns_.push_back(std::make_unique<RawConnection>(port));
      conns_.back()->send(request_);
    }
    thread_ = std::thread([this] { run(); });
  }
  // Stops asking again and reads the last answers.
  ~Crowd() {
    stop_ = true;
    thread_.join();
  }
  long answered() const { return answered_; }

 private:
  void run() {
    while (!stop_) {
      for (const auto& conn : conns_) {
        if (!conn->readAnswer(false, std::chrono::seconds(60))) {
          std::fprintf(stderr, "a crowd request got no answer\n");
          return;
        }
        ++answered_;
        if (!stop_) conn->send(request_);
        if (stop_) break;
      }
    }
  }

  const std::string request_;
  std::vector<std::unique_ptr<RawConnection>> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<long> answered_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int crowdSize = argc > 1 ? std::atoi(argv[1]) : 150;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 10;
  const int detectionMs = argc > 3 ? std::atoi(argv[3]) : 300;
  constexpr int kRounds = 3;

  TestInstall install;
  orrelin::testing::writeFileText(install.fakeDir() / "dfu.out", kDfuQuery);
  install.script("irecovery.q", "sleep " + std::to_string(detectionMs) + "\ncat dfu.out\n");
  ServiceProcess service(install);
  if (!service.started()) return 1;
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n\r\n";

  // Rounds alternate between an idle service and one with the crowd waiting, so that drift
  // in the machine's load hits both.
  RawConnection poller(service.port());
  std::mt19937 random(27);
  std::vector<double> alone;
  std::vector<double> crowded;
  long crowdAnswers = 0;
  int crowdedRuns = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (double ms : pollTimes(poller, request, perRound, detectionMs, random)) {
      alone.push_back(ms);
    }
    const int before = toolRuns(install);
    {
      Crowd crowd(service.port(), request, crowdSize);
      for (double ms : pollTimes(poller, request, perRound, detectionMs, random)) {
        crowded.push_back(ms);
      }
      crowdedRuns += toolRuns(install) - before;
      crowdAnswers += crowd.answered();
    }
  }
  std::printf("detection with the stand-in tool: %d ms\n", detectionMs);
  printRow("poller alone", alone);
  const std::string state = "poller, " + std::to_string(crowdSize) + " status requests waiting";
  printRow(state.c_str(), crowded);
  if (!alone.empty() && !crowded.empty()) {
    std::printf(
        "under the crowd / alone: median %.2f, max %.2f of the median alone (goal: at "
        "most 2)\n",
        at(crowded, 0.5) / at(alone, 0.5), at(crowded, 1.0) / at(alone, 0.5));
  }
  std::printf("with the crowd: %d detections for %zu polls and %ld crowd answers\n", crowdedRuns,
              crowded.size(), crowdAnswers);
  return 0;
}
