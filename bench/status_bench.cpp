// Prints the cost of one GET /api/status that runs three fast fake tools (a failed recovery
// query, a one-watch USB listing, the device information) against the floor: the same three
// tools started one after the other by a minimal posix_spawn loop that reads their output.
//
// Usage: orrelin_status_bench [requests]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/raw_http.h"
#include "support/service_process.h"

// Compares a status request with the bare cost of the processes behind it. Each round first runs
// the three tools directly and then sends the same number of requests over one kept-alive
// connection, storing a mean time per iteration for both. The two vectors share the round as
// index, and the final ratios rely on that pairing.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using orrelin::testing::RawConnection;
using orrelin::testing::ServiceProcess;
using orrelin::testing::TestInstall;

// Runs one tool to its end and discards its output. args is taken by value because the path is
// inserted as argv[0], and the argv pointers are collected only after that insert, which may move
// the strings.
void runDirect(const std::string& path, std::vector<std::string> args, char** env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so the tool keeps the pipe as descriptors 1 and 2
  // while both original ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buf[4096];
  // Reads until end of file, which comes only because the parent has closed its own write end
  // above; otherwise this loop would wait forever.
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 700;
  TestInstall install;
  install.script("idevice_id.l", "out 00008301-001A2C3D4E5F602E\n");
  install.script("ideviceinfo.u",
                 "out ProductType: Watch6,1\nout ProductVersion: 10.6\nout BuildVersion: 21U580\n"
                 "out HardwareModel: N157sAP\nout UniqueChipID: 7366991213977646\n");

  // These strings back the pointers in env and must stay unchanged through the last runDirect()
  // call.
  std::vector<std::string> envWords = install.environment({});
  std::vector<char*> env;
  for (auto& w : envWords) env.push_back(w.data());
  env.push_back(nullptr);
  const std::string bin = install.bin().string();

  ServiceProcess service(install);
  if (!service.started()) return 1;
  RawConnection conn(service.port());
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n\r\n";
  conn.send(request);  // warm-up
  if (!conn.readAnswer()) return 1;

  // Rounds alternate between the two, so that drift in the machine's load hits both.
  constexpr int kRounds = 7;
  // Integer division: 700 requests give 100 per round, 705 also give 100, and 3 are raised to 1
  // per round, so 7 in all.
  const int perRound = std::max(1, requests / kRounds);
  std::vector<double> floorUs;
  std::vector<double> serviceUs;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < perRound; ++i) {
      runDirect(bin + "/irecovery", {"-q"}, env.data());
      runDirect(bin + "/idevice_id", {"-l"}, env.data());
      // The identifier matches the one the scripted idevice_id prints.
      runDirect(bin + "/ideviceinfo", {"-u", "00008301-001A2C3D4E5F602E", "-s"}, env.data());
    }
    floorUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                      perRound);
    start = Clock::now();
    for (int i = 0; i < perRound; ++i) {
      conn.send(request);
      const auto answer = conn.readAnswer();
      // Of the scripts set above, only ideviceinfo's contains this product, so finding it shows
      // that the third tool's output reached the answer.
      if (!answer || answer->body.find("Watch6,1") == std::string::npos) {
        std::fprintf(stderr, "unexpected answer\n");
        return 1;
      }
    }
    serviceUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                        perRound);
  }
  // Sorts a copy, so the caller's round order survives; for seven rounds it picks element 3, the
  // middle one.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> ratios;
  // Divides within a round, where both sides saw similar load: 5000 us over 4000 us gives 1.25.
  // The median of these can differ from the ratio of the two medians printed.
  for (int i = 0; i < kRounds; ++i) ratios.push_back(serviceUs[i] / floorUs[i]);
  std::printf("three tool runs, direct posix_spawn loop: %.0f us (median of %d rounds)\n",
              median(floorUs), kRounds);
  std::printf("GET /api/status (same three runs):        %.0f us\n", median(serviceUs));
  std::printf("ratio to the floor: median %.2fx, rounds from %.2fx to %.2fx, %d requests each\n",
              median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), perRound);
  return 0;
}
