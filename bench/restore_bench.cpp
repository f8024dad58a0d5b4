// Prints how fast the restore run takes in a tool's output: a fake tool prints 1 000 000
// progress lines as fast as it can, once straight into a file (the floor) and once through
// the service (log file plus job tail), while another connection polls GET /api/job and
// its answer times are recorded.
//
// Start costs (the tool's start, the worker and the log file) are measured with an empty run
// and shown apart.
//
// Usage: orrelin_restore_bench [lines]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/raw_http.h"
#include "support/service_process.h"

// Times the same fake tool output along two paths and compares them. main sets up an install,
// starts the service and has it choose a firmware file, which must succeed before any timing. It
// then takes the best of five runs of each path, first with no progress lines and then with the
// full count, so that start costs can be subtracted. Both paths rewrite the tool's script in the
// shared install just before they run it, so runs must follow one another and not overlap.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace orrelin::testing;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Bench {
  // Declared before service and so destroyed after it: the install outlives the service object
  // built on it.
  TestInstall install;
  std::unique_ptr<ServiceProcess> service;
  std::vector<std::pair<std::string, std::string>> headers;
  // Each throughService() call appends here, so this holds the polls of all runs since the last
  // clear, not just those of the best run.
  std::vector<double> latenciesMs;

  void script(long lines) {
    install.script("idevicerestore.ecid",
                   "repeat " + std::to_string(lines) + " progress: 2 0.510000\nout DONE\n");
  }

  // Seconds for the fake tool to write `lines` lines straight into a file.
  double direct(long lines) {
    script(lines);
    // env holds bare pointers into these strings, so envWords must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<std::string> envWords = install.environment({});
    std::vector<char*> env;
    for (auto& w : envWords) env.push_back(w.data());
    env.push_back(nullptr);
    const std::string tool = (install.bin() / "idevicerestore").string();
    const std::string out = (install.root() / "direct.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file becomes the child's descriptor 1; O_TRUNC empties it, so no run inherits the
    // previous run's output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{tool, "--ecid", "0x1a2b"};
    std::vector<char*> argvp;
    for (auto& a : args) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid;
    if (::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argvp.data(), env.data()) != 0) {
      std::abort();
    }
    int status;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return secondsSince(start);
  }

  // Seconds from the restore request's answer to the poll that sees the job completed.
  double throughService(long lines) {
    script(lines);
    // Connected before the restore is requested, which keeps the connection's set-up out of the
    // timed span.
    RawConnection poller(service->port());
    const std::string poll =
        "GET /api/job HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service->port()) + "\r\n\r\n";
    // Without a new job the first poll could find an earlier run completed and give a far too
    // short time, hence the abort on anything but 200.
    if (call(service->port(), {.method = "POST",
                               .path = "/api/restore",
                               .headers = headers,
                               .body = R"({"confirmation":"ПРОШИТЬ"})"})
            .status != 200) {
      std::abort();
    }
    const auto start = Clock::now();
    for (;;) {
      const auto sent = Clock::now();
      poller.send(poll);
      const auto answer = poller.readAnswer();
      if (!answer) std::abort();
      latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      // Once a poll no longer says running it must say completed, so a failed job ends the bench
      // instead of passing for a fast run.
      if (answer->body.find("\"state\":\"running\"") == std::string::npos) {
        if (answer->body.find("\"state\":\"completed\"") == std::string::npos) std::abort();
        return secondsSince(start);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
};

template <class F>
double best(int runs, F f) {
  double b = 1e9;
  for (int i = 0; i < runs; ++i) b = std::min(b, f());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  Bench bench;
  writeFileText(bench.install.root() / "w.ipsw", "x");
  // The query and the firmware info name the same product, Watch6,1, and the ECID is the one
  // direct() passes on its command line.
  bench.install.script("irecovery.q", "out ECID: 0x1a2b\nout MODE: DFU\nout PRODUCT: Watch6,1\n");
  bench.install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\n");
  bench.service = std::make_unique<ServiceProcess>(bench.install);
  if (!bench.service->started()) return 1;
  bench.headers = sessionHeaders(bench.service->port(), bench.service->token());
  if (call(bench.service->port(),
           {.method = "POST",
            .path = "/api/choose",
            .headers = bench.headers,
            .body = "{\"path\":\"" + (bench.install.root() / "w.ipsw").string() + "\"}"})
          .status != 200) {
    return 1;
  }

  const int runs = 5;
  const double directEmpty = best(runs, [&] { return bench.direct(0); });
  const double direct = best(runs, [&] { return bench.direct(lines); });
  const double serviceEmpty = best(runs, [&] { return bench.throughService(0); });
  // Drops the polls of the empty runs, so the percentiles below cover only runs with the full line
  // count.
  bench.latenciesMs.clear();
  const double service = best(runs, [&] { return bench.throughService(lines); });

  auto& lat = bench.latenciesMs;
  std::sort(lat.begin(), lat.end());
  // Index into the sorted times, rounded down: with 1000 polls, 0.99 gives 989.01 and so element
  // 989. Each run records at least one poll, so lat is not empty.
  const auto pct = [&](double p) {
    return lat[static_cast<std::size_t>(p * static_cast<double>(lat.size() - 1))];
  };
  // Rates divide by the time left after the start cost: 1 000 000 lines in 0.105 s with 0.005 s of
  // start leave 0.1 s, printed as 10.0 M lines/s.
  const double n = static_cast<double>(lines);
  std::printf("best of %d runs, %ld progress lines\n", runs, lines);
  std::printf(
      "straight into a file:    %.1f ms (%.1f ms of it starting the tool): %.1f M lines/s\n",
      direct * 1e3, directEmpty * 1e3, n / (direct - directEmpty) / 1e6);
  std::printf("through the restore run: %.1f ms (%.1f ms of it starting the run): %.1f M lines/s\n",
              service * 1e3, serviceEmpty * 1e3, n / (service - serviceEmpty) / 1e6);
  std::printf("service speed / direct speed: %.2f whole runs, %.2f without the start costs\n",
              direct / service, (direct - directEmpty) / (service - serviceEmpty));
  std::printf("GET /api/job during the runs: %zu polls, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              lat.size(), pct(0.5), pct(0.99), lat.back());
  return 0;
}
