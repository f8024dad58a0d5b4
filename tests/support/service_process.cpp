/*
 * Builds a throwaway install, runs the service in it and reads back what the service and the fake
 * tools did. The install lays out folders, executables and a make-believe USB bus, and supplies
 * the environment for each start. A process is then run either to its end with its output
 * collected, or until it has printed its address and token. The fake tools report through a call
 * log in the install, from which finished and unfinished runs are worked out.
 */
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/utf8_path.h"
#include "device/device_tools.h"
#include "support/child_process.h"

namespace orrelin::testing {
namespace {

using Clock = std::chrono::steady_clock;

void copyExecutable(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  // Replaces the copied mode with owner read, write and execute, so the copy can run whatever mode
  // the source had.
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

std::vector<std::string> callLogLines(const TestInstall& install) {
  std::vector<std::string> out;
  const std::filesystem::path log = install.fakeDir() / "calls.log";
  // No log yet means that no tool has run, which is an empty result and not an error.
  if (!std::filesystem::exists(log)) return out;
  std::istringstream lines(readFileText(log));
  std::string line;
  while (std::getline(lines, line)) out.push_back(line);
  return out;
}

}  // namespace

TestInstall::TestInstall(Tools tools) {
  // Also creates the install folder above bin/, into which the executable is copied below.
  std::filesystem::create_directories(bin());
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(fakeDir());
  copyExecutable(ORRELIN_SERVICE_BINARY, exe());
  installPlatformFiles(exe().parent_path());
  showOnUsbBus({{0x05ac, 0x1227}, {0x05ac, 0x12a8}});
  // With Tools::kNone neither branch applies and bin/ stays empty.
  for (const std::string_view toolName : kDeviceTools) {
    const std::string name(toolName);
    if (tools == Tools::kFake) {
      copyExecutable(ORRELIN_FAKE_TOOL_BINARY, tool(name));
    } else if (tools == Tools::kSystem) {
      const std::filesystem::path system = std::filesystem::path("/usr/bin") / name;
      // A tool the system lacks is left out, so the service finds it missing.
      if (std::filesystem::exists(system)) std::filesystem::create_symlink(system, tool(name));
    }
  }
}

void TestInstall::showOnUsbBus(const std::vector<std::pair<int, int>>& devices) const {
  const std::filesystem::path bus = sysfs() / "bus" / "usb" / "devices";
  // Devices from an earlier call must not linger, so the bus is rebuilt from nothing; an empty
  // list leaves an empty bus.
  std::filesystem::remove_all(bus);
  std::filesystem::create_directories(bus);
  char ids[8];
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::filesystem::path device = bus / ("1-" + std::to_string(i + 1));
    std::filesystem::create_directory(device);
    // Four hex digits, a newline and the null take 6 of the 8 bytes: 0x05ac becomes "05ac\n".
    std::snprintf(ids, sizeof ids, "%04x\n", devices[i].first);
    writeFileText(device / "idVendor", ids);
    std::snprintf(ids, sizeof ids, "%04x\n", devices[i].second);
    writeFileText(device / "idProduct", ids);
  }
}

void TestInstall::script(const std::string& key, const std::string& text) const {
  // Written aside and renamed, so a tool never reads a half-written script.
  const auto tmp = fakeDir() / (key + ".tmp");
  writeFileText(tmp, text);
  std::filesystem::rename(tmp, fakeDir() / key);
}

void TestInstall::removeScript(const std::string& key) const {
  // Removing a script that doesn't exist is no error.
  std::filesystem::remove(fakeDir() / key);
}

std::vector<std::vector<std::string>> TestInstall::calls() const {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : callLogLines(*this)) {
    const std::size_t start = line.find(" start ");
    if (start == std::string::npos) continue;
    std::vector<std::string> words;
    // " start " is 7 characters long. A line "42 start tool\targ" gives the words "tool" and
    // "arg"; splitting at tabs keeps blanks inside an argument.
    std::istringstream fields(line.substr(start + 7));
    std::string word;
    while (std::getline(fields, word, '\t')) words.push_back(word);
    out.push_back(words);
  }
  return out;
}

std::vector<ProcessId> TestInstall::unfinishedRuns() const {
  std::map<ProcessId, bool> ended;
  for (const std::string& line : callLogLines(*this)) {
    // atoll reads the leading digits and stops at the blank after them.
    const ProcessId pid = std::atoll(line.c_str());
    // emplace leaves an existing entry alone, so a run whose end is already noted is not reopened.
    if (line.find(" start ") != std::string::npos) ended.emplace(pid, false);
    if (line.ends_with(" end")) ended[pid] = true;
  }
  std::vector<ProcessId> out;
  for (const auto& [pid, done] : ended) {
    if (!done) out.push_back(pid);
  }
  return out;
}

std::vector<std::string> TestInstall::environment(
    const std::map<std::string, std::string>& extra) const {
  // Starts from the platform's variables instead of the test's own environment; of the latter,
  // this function adds only the sanitizer options.
  std::map<std::string, std::string> vars = platformEnvironment(*this);
  vars["ORRELIN_FAKE_DIR"] = utf8Path(fakeDir());
  // A loopback address keeps a catalog request on this machine.
  vars["ORRELIN_CATALOG_URL"] = "https://127.0.0.1:1/catalog.json";
  vars["ORRELIN_SYSFS_ROOT"] = utf8Path(sysfs());
  vars["TZ"] = "UTC";
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) vars[keep] = v;
  }
  // Applied last, so a test can override or drop any variable set above: {"TZ", ""} removes TZ.
  for (const auto& [k, v] : extra) {
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

ExitResult runToExit(const TestInstall& install, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds timeout) {
  ExitResult result;
  std::unique_ptr<ChildProcess> child =
      ChildProcess::start(install.exe(), args, install.environment(env), install.root(), {});
  // A program that could not be started looks like one that timed out: status -1, with no output.
  if (child == nullptr) return result;
  const auto deadline = Clock::now() + timeout;
  bool outOpen = true;
  bool errOpen = true;
  // Both streams are drained in turn, so the service can't block on a full pipe while the other
  // one is read.
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    if (outOpen) outOpen = child->read(1, &result.out, 10);
    if (errOpen) errOpen = child->read(2, &result.err, 10);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Reading may use up the whole timeout, so the remainder is raised to 0 if it has gone negative.
  result.status = child->waitForExit(std::max(left, std::chrono::milliseconds(0)));
  return result;
}

ServiceProcess::ServiceProcess(const TestInstall& install, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env,
                               const std::vector<std::string>& launcher) {
  const auto started = Clock::now();
  std::filesystem::path program = install.exe();
  std::vector<std::string> words = args;
  // The launcher's first word becomes the program, and the service with its arguments goes last:
  // {"prlimit", "--nofile=64"} runs prlimit with "--nofile=64", the executable and "-native".
  if (!launcher.empty()) {
    program = launcher.front();
    words.assign(launcher.begin() + 1, launcher.end());
    words.push_back(install.exe().string());
    words.insert(words.end(), args.begin(), args.end());
  }
  child_ = ChildProcess::start(program, words, install.environment(env), install.root(),
                               install.serviceStderr());
  // No failure is recorded here; port_ stays 0, so started() is false.
  if (child_ == nullptr) return;
  pid_ = child_->id();
  const auto deadline = started + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // Counts newlines over all the output so far, because one read may bring half a line or both
    // lines.
    if (std::count(out_.begin(), out_.end(), '\n') >= 2) break;
    if (!child_->read(1, &out_, 50)) break;
  }
  startupTime_ = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  const std::size_t first = out_.find('\n');
  if (first == std::string::npos) {
    ADD_FAILURE() << "the service printed no base URL: " << out_;
    return;
  }
  const std::size_t second = out_.find('\n', first + 1);
  if (second == std::string::npos) {
    ADD_FAILURE() << "the service printed no token: " << out_;
    return;
  }
  baseUrl_ = out_.substr(0, first);
  token_ = out_.substr(first + 1, second - first - 1);
  // The last colon is the one before the port; the first belongs to "http:".
  port_ = static_cast<std::uint16_t>(std::atoi(baseUrl_.substr(baseUrl_.rfind(':') + 1).c_str()));
}

bool ServiceProcess::kill() { return child_ != nullptr && child_->kill(); }

// Defined here, where ChildProcess is a complete type, as unique_ptr needs to delete it.
ServiceProcess::~ServiceProcess() = default;

bool waitUntilGone(ProcessId pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // The process is checked before the clock, so one already gone gives true even with a bound of
  // 0. Yielding instead of sleeping notices the end with little delay.
  while (processRuns(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace orrelin::testing
