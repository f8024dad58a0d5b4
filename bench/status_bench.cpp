// Prints the cost of one GET /api/status that runs three fast fake tools (a failed recovery
// query, a one-watch USB listing, the device information) against the floor: the same three
// tools started one after the other by a minimal posix_spawn loop that reads their output.
//
// Usage: orrelin_status_bench [requests]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/raw_http.h"
#include "support/service_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using orrelin::testing::RawConnection;
using orrelin::testing::ServiceProcess;
using orrelin::testing::TestInstall;

void runDirect(const std::string& path, std::vector<std::string> args, char** env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 300;
  TestInstall install;
  install.script("idevice_id.l", "out 00008301-001A2C3D4E5F602E\n");
  install.script("ideviceinfo.u",
                 "out ProductType: Watch6,1\nout ProductVersion: 10.6\nout BuildVersion: 21U580\n"
                 "out HardwareModel: N157sAP\nout UniqueChipID: 7366991213977646\n");

  std::vector<std::string> envWords = install.environment({});
  std::vector<char*> env;
  for (auto& w : envWords) env.push_back(w.data());
  env.push_back(nullptr);
  const std::string bin = install.bin().string();

  auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    runDirect(bin + "/irecovery", {"-q"}, env.data());
    runDirect(bin + "/idevice_id", {"-l"}, env.data());
    runDirect(bin + "/ideviceinfo", {"-u", "00008301-001A2C3D4E5F602E", "-s"}, env.data());
  }
  const double floorUs =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / requests;

  ServiceProcess service(install);
  if (!service.started()) return 1;
  RawConnection conn(service.port());
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n\r\n";
  conn.send(request);  // warm-up
  if (!conn.readAnswer()) return 1;
  start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    conn.send(request);
    const auto answer = conn.readAnswer();
    if (!answer || answer->body.find("Watch6,1") == std::string::npos) {
      std::fprintf(stderr, "unexpected answer\n");
      return 1;
    }
  }
  const double serviceUs =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / requests;

  std::printf("three tool runs, direct posix_spawn loop: %.0f us\n", floorUs);
  std::printf("GET /api/status (same three runs):        %.0f us\n", serviceUs);
  std::printf("ratio to the floor: %.2fx over %d requests\n", serviceUs / floorUs, requests);
  return 0;
}
