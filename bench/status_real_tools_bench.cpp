// Prints what one GET /api/status costs with nothing attached and the real libimobiledevice
// tools linked (support/real_tools.h), with and without the look at the USB bus that lets
// detection leave out the tools that could find nothing, beside one bare `irecovery -q`.
// "Without" is the service with a bus it cannot read (ORRELIN_SYSFS_ROOT naming a folder
// that is no sysfs): then every tool runs, as before the look existed. "With" reads the
// machine's own bus (/sys), then a folder in sysfs's layout showing a desktop's dozen
// devices of other makers.
//
// Usage: orrelin_status_real_tools_bench [requests with the look]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "device/device_tools.h"
#include "support/raw_http.h"
#include "support/real_tools.h"
#include "support/service_process.h"
#include "support/usbmuxd_stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;
using orrelin::testing::RawConnection;
using orrelin::testing::ServiceProcess;
using orrelin::testing::TestInstall;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One run of `path` with `args`, its output read to the end; milliseconds.
double runDirect(const std::string& path, std::vector<std::string> args) {
  const auto start = Clock::now();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* env[] = {nullptr};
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
  return msSince(start);
}

// `requests` polls of one service; the median answer time in milliseconds.
double statusTimes(const TestInstall& install, const std::string& sysfsRoot,
                   const std::string& usbmuxd, int requests) {
  ServiceProcess service(install, {"-native"},
                         {{"ORRELIN_SYSFS_ROOT", sysfsRoot}, {"USBMUXD_SOCKET_ADDRESS", usbmuxd}});
  if (!service.started()) std::exit(1);
  RawConnection conn(service.port());
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n\r\n";
  std::vector<double> times;
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    conn.send(request);
    const auto answer = conn.readAnswer();
    times.push_back(msSince(start));
    if (!answer || answer->body.find("\"device\":null") == std::string::npos) {
      std::fprintf(stderr, "unexpected answer\n");
      std::exit(1);
    }
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
  TestInstall install;
  const std::string missing = orrelin::testing::findRealTools(install);
  if (!missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 1;
  }
  for (const std::string_view tool : orrelin::kDeviceTools) {
    orrelin::testing::useRealTool(install, std::string(tool));
  }
  const orrelin::testing::UsbmuxdStandIn usbmuxd("", {});  // usbmuxd running, nothing attached

  constexpr int kSlowRuns = 3;
  std::vector<double> bare;
  for (int i = 0; i < kSlowRuns; ++i) {
    bare.push_back(runDirect(install.tool(std::string(orrelin::kIrecovery)).string(), {"-q"}));
  }
  const double without =
      statusTimes(install, (install.root() / "no-sysfs").string(), usbmuxd.address(), kSlowRuns);
  const double with = statusTimes(install, "/sys", usbmuxd.address(), requests);
  // A desktop's bus: hubs, a keyboard, a mouse, a camera..., none of them Apple's.
  std::vector<std::pair<int, int>> desktop;
  for (int i = 0; i < 12; ++i) desktop.emplace_back(0x1d6b + i, 0x0002 + i);
  install.showOnUsbBus(desktop);
  const double withDevices =
      statusTimes(install, install.sysfs().string(), usbmuxd.address(), requests);
  std::printf("bare irecovery -q, nothing attached:           %8.1f ms (median of %d)\n",
              median(bare), kSlowRuns);
  std::printf("GET /api/status, every tool run (bus unread):  %8.1f ms (median of %d)\n", without,
              kSlowRuns);
  std::printf("GET /api/status, the USB bus looked at first:  %8.2f ms (median of %d)\n", with,
              requests);
  std::printf("  the same, a bus of 12 other makers' devices:  %8.2f ms (median of %d)\n",
              withDevices, requests);
  return 0;
}
