// Runs the real service binary from a temporary install folder: a copy of the executable
// and its HTTPS module with a bin/ of fake device tools beside them, and HOME,
// XDG_CACHE_HOME and the settings pointing into the folder, so that no test touches the
// real home directory or the network.
#ifndef ORRELIN_TESTS_SUPPORT_SERVICE_PROCESS_H_
#define ORRELIN_TESTS_SUPPORT_SERVICE_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orrelin::testing {

enum class Tools { kFake, kNone, kSystem };

class TestInstall {
 public:
  explicit TestInstall(Tools tools = Tools::kFake);

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path exe() const { return root() / "install" / "orrelin-service"; }
  std::filesystem::path bin() const { return root() / "install" / "bin"; }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path cache() const { return root() / "cache"; }
  std::filesystem::path serviceCache() const { return cache() / "Orrelin Studio"; }
  std::filesystem::path fakeDir() const { return root() / "fake"; }
  // Where a running service's standard error goes (sanitizer reports included).
  std::filesystem::path serviceStderr() const { return root() / "service.stderr"; }

  // Scripts a fake tool run (see tests/fake_device_tool.cpp); `key` is "tool" or "tool.arg".
  void script(const std::string& key, const std::string& text) const;
  void removeScript(const std::string& key) const;
  // The runs of the fake tools so far: one entry per run, the tool name and its arguments.
  std::vector<std::vector<std::string>> calls() const;
  // Process ids of fake tool runs that started and did not end by themselves.
  std::vector<pid_t> unfinishedRuns() const;

  // The environment the service runs with; `extra` adds or replaces variables (an empty
  // value removes one).
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const;

 private:
  TempDir dir_;
};

// True while the process runs; one that ended but was not reaped yet (a zombie) is gone.
bool processRuns(pid_t pid);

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
  ServiceProcess(const TestInstall& install, const std::vector<std::string>& args = {"-native"},
                 const std::map<std::string, std::string>& env = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool started() const { return port_ != 0; }
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // What the service wrote to standard output before and after the two lines.
  std::string stdoutText() const { return out_; }
  // Time from the start to the token line.
  std::chrono::microseconds startupTime() const { return startupTime_; }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string out_;
  std::string baseUrl_;
  std::string token_;
  std::uint16_t port_ = 0;
  std::chrono::microseconds startupTime_{0};
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_SERVICE_PROCESS_H_
