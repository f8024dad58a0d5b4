// Runs the real service binary from a temporary install folder: a copy of the executable
// (on POSIX with its HTTPS module) with a bin/ of fake device tools beside them, and the
// user's folders (HOME and XDG_CACHE_HOME on POSIX, USERPROFILE and LOCALAPPDATA on Windows)
// and the settings pointing into the folder, so that no test touches the real home
// directory or the network. The USB bus the service sees is a folder in sysfs's layout
// (ORRELIN_SYSFS_ROOT) that the test controls. Processes are started and watched in
// service_process_posix.cpp and service_process_win.cpp.
#ifndef ORRELIN_TESTS_SUPPORT_SERVICE_PROCESS_H_
#define ORRELIN_TESTS_SUPPORT_SERVICE_PROCESS_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace orrelin::testing {

enum class Tools { kFake, kNone, kSystem };

// A process id: pid_t on POSIX, the DWORD of GetCurrentProcessId on Windows.
using ProcessId = std::int64_t;

// "" on POSIX, ".exe" on Windows.
const char* executableSuffix();

class ChildProcess;

class TestInstall {
 public:
  explicit TestInstall(Tools tools = Tools::kFake);

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path exe() const {
    return root() / "install" / (std::string("orrelin-service") + executableSuffix());
  }
  std::filesystem::path bin() const { return root() / "install" / "bin"; }
  // The installed tool `name` ("idevicerestore"): bin/name, on Windows bin\name.exe.
  std::filesystem::path tool(const std::string& name) const {
    return bin() / (name + executableSuffix());
  }
  // HOME on POSIX, USERPROFILE on Windows.
  std::filesystem::path home() const { return root() / "home"; }
  // XDG_CACHE_HOME on POSIX, LOCALAPPDATA on Windows.
  std::filesystem::path cache() const { return root() / "cache"; }
  std::filesystem::path serviceCache() const { return cache() / "Orrelin Studio"; }
  std::filesystem::path fakeDir() const { return root() / "fake"; }
  // Where a running service's standard error goes (sanitizer reports included).
  std::filesystem::path serviceStderr() const { return root() / "service.stderr"; }
  // The folder the service reads as sysfs. Its USB bus shows an Apple device in DFU and
  // one in normal mode unless a test says otherwise, so that detection runs every tool
  // and the fake tools alone decide what is found.
  std::filesystem::path sysfs() const { return root() / "sysfs"; }
  // Makes the bus of sysfs() show exactly these devices (vendor id, product id); a running
  // service sees them at its next detection.
  void showOnUsbBus(const std::vector<std::pair<int, int>>& devices) const;

  // Scripts a fake tool run (see tests/fake_device_tool.cpp); `key` is "tool" or "tool.arg".
  void script(const std::string& key, const std::string& text) const;
  void removeScript(const std::string& key) const;
  // The runs of the fake tools so far: one entry per run, the tool name and its arguments.
  std::vector<std::vector<std::string>> calls() const;
  // Process ids of fake tool runs that started and did not end by themselves.
  std::vector<ProcessId> unfinishedRuns() const;

  // The environment the service runs with; `extra` adds or replaces variables (an empty
  // value removes one).
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const;

 private:
  TempDir dir_;
};

// True while the process runs; one that ended but was not reaped yet (a zombie) is gone.
bool processRuns(ProcessId pid);
// Waits until the process is first seen gone (see processRuns); false when it still runs
// after `bound`.
bool waitUntilGone(ProcessId pid, std::chrono::milliseconds bound);

struct ExitResult {
  int status = -1;  // exit status, or -1 when it did not end in time
  std::string out;
  std::string err;
};

// Runs the service to its end (for start-up failures, help, bad options).
ExitResult runToExit(const TestInstall& install, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A running service, killed when the object goes away.
class ServiceProcess {
 public:
  // `launcher`, when given, is a program with its arguments that starts the service in its
  // place (such as prlimit with a limit); it must end by executing the service, so that
  // pid() is the service's.
  ServiceProcess(const TestInstall& install, const std::vector<std::string>& args = {"-native"},
                 const std::map<std::string, std::string>& env = {},
                 const std::vector<std::string>& launcher = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool started() const { return port_ != 0; }
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }
  ProcessId pid() const { return pid_; }
  // What the service wrote to standard output before and after the two lines.
  std::string stdoutText() const { return out_; }
  // Time from the start to the token line.
  std::chrono::microseconds startupTime() const { return startupTime_; }
  // Ends the service at once, as a crash would (SIGKILL on POSIX, TerminateProcess on
  // Windows): it cleans nothing up. False when it had not started or could not be killed.
  bool kill();

 private:
  std::unique_ptr<ChildProcess> child_;  // killed and reaped when it goes
  ProcessId pid_ = -1;
  std::string out_;
  std::string baseUrl_;
  std::string token_;
  std::uint16_t port_ = 0;
  std::chrono::microseconds startupTime_{0};
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_SERVICE_PROCESS_H_
