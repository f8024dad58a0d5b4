// Answer times of GET /api/status and POST /api/choose while catalogue requests wait on a
// catalogue server that never answers, against the same requests on an idle service. The
// goal: under 100 ms with 100 catalogue requests waiting.
//
// Usage: orrelin_control_routes_bench [waiting catalogue requests] [requests per route]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/https_test_server.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using orrelin::testing::HttpsTestServer;
using orrelin::testing::RawConnection;
using orrelin::testing::ScriptedAnswer;
using orrelin::testing::ServiceProcess;
using orrelin::testing::TestInstall;

constexpr char kCataloguePath[] = "/ios/watchOS/main.json";

struct Route {
  const char* name;
  std::string request;
};

// Milliseconds of each request, sent one after another on one kept-alive connection; empty
// when an answer failed to come.
std::vector<double> answerTimes(const ServiceProcess& service, const std::string& request,
                                int count) {
  std::vector<double> ms;
  RawConnection conn(service.port());
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    conn.send(request);
    const auto answer = conn.readAnswer(false, std::chrono::seconds(60));
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "no answer or not 200: %s\n", answer ? answer->body.c_str() : "");
      return {};
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

void printRow(const char* name, const char* state, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-18s %-34s failed\n", name, state);
    return;
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("%-18s %-34s median %7.2f ms  p95 %7.2f ms  max %7.2f ms  (%zu requests)\n", name,
              state, at(0.5), at(0.95), ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int waitingCount = argc > 1 ? std::atoi(argv[1]) : 100;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 15;
  constexpr int kRounds = 4;

  HttpsTestServer catalogue;
  catalogue.answer(kCataloguePath, ScriptedAnswer{.neverAnswer = true});
  TestInstall install;
  orrelin::testing::writeFileText(install.root() / "watch.ipsw", "ipsw");
  ServiceProcess service(install, {"-native"},
                         {{"ORRELIN_CATALOG_URL", catalogue.url(kCataloguePath)},
                          {"ORRELIN_CA_BUNDLE", catalogue.caFile().string()}});
  if (!service.started()) return 1;

  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  const std::string chooseBody = R"({"path":"watch.ipsw"})";
  const Route routes[] = {
      {"GET /api/status", "GET /api/status HTTP/1.1\r\n" + host + "\r\n"},
      {"POST /api/choose",
       "POST /api/choose HTTP/1.1\r\n" + host + "X-Orrelin-Token: " + service.token() +
           "\r\nOrigin: http://127.0.0.1:" + std::to_string(service.port()) +
           "\r\nContent-Length: " + std::to_string(chooseBody.size()) + "\r\n\r\n" + chooseBody},
  };

  // Rounds alternate between an idle service and one with the catalogue requests waiting
  // (each round a stalled fetch of its own), so that drift in the machine's load hits both.
  std::vector<double> times[2][std::size(routes)];
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t r = 0; r < std::size(routes); ++r) {
      for (double ms : answerTimes(service, routes[r].request, perRound)) times[0][r].push_back(ms);
    }
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < waitingCount; ++i) {
      waiting.push_back(std::make_unique<RawConnection>(service.port()));
      waiting.back()->send("GET /api/catalog HTTP/1.1\r\n" + host + "\r\n");
    }
    if (!catalogue.waitForRequests(static_cast<std::size_t>(round) + 1)) return 1;
    for (std::size_t r = 0; r < std::size(routes); ++r) {
      for (double ms : answerTimes(service, routes[r].request, perRound)) times[1][r].push_back(ms);
    }
    waiting.clear();  // the fetch ends with its last waiter
    if (!catalogue.waitForHangUps(round + 1)) return 1;
  }
  const std::string state = std::to_string(waitingCount) + " catalogue requests waiting";
  for (std::size_t r = 0; r < std::size(routes); ++r) {
    printRow(routes[r].name, "idle service", times[0][r]);
    printRow(routes[r].name, state.c_str(), times[1][r]);
  }
  std::printf("catalogue fetches: %d (one per round)\n", catalogue.count(kCataloguePath));
  return 0;
}
