#include "support/service_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orrelin::testing {
namespace {

using Clock = std::chrono::steady_clock;

void copyExecutable(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

std::vector<char*> cStrings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// Starts the service with stdout and stderr into pipes, or stderr into `errFile` when one
// is named (then *errFd is -1).
pid_t spawnService(const TestInstall& install, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, int* outFd, int* errFd,
                   const std::filesystem::path& errFile = {}) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (errFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
  }
  posix_spawn_file_actions_addchdir_np(&actions, install.root().c_str());

  std::vector<std::string> argv{install.exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = install.environment(env);
  std::vector<char*> cargv = cStrings(argv);
  std::vector<char*> cenvp = cStrings(envp);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenvp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
    ::close(out[0]);
    ::close(err[0]);
    return -1;
  }
  *outFd = out[0];
  if (errFile.empty()) {
    *errFd = err[0];
  } else {
    ::close(err[0]);
    *errFd = -1;
  }
  return pid;
}

// Reads what is available within `wait`; false at end of file.
bool readSome(int fd, std::string* into, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into->append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

TestInstall::TestInstall(Tools tools) {
  std::filesystem::create_directories(bin());
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(fakeDir());
  copyExecutable(ORRELIN_SERVICE_BINARY, exe());
  // The HTTPS module the service loads on first use lives beside it.
  copyExecutable(ORRELIN_HTTPS_MODULE,
                 exe().parent_path() / std::filesystem::path(ORRELIN_HTTPS_MODULE).filename());
  for (const char* tool : {"irecovery", "idevice_id", "ideviceinfo", "idevicerestore"}) {
    if (tools == Tools::kFake) {
      copyExecutable(ORRELIN_FAKE_TOOL_BINARY, bin() / tool);
    } else if (tools == Tools::kSystem) {
      const std::filesystem::path system = std::filesystem::path("/usr/bin") / tool;
      if (std::filesystem::exists(system)) std::filesystem::create_symlink(system, bin() / tool);
    }
  }
}

void TestInstall::script(const std::string& key, const std::string& text) const {
  // Written aside and renamed, so a tool never reads a half-written script.
  const auto tmp = fakeDir() / (key + ".tmp");
  writeFileText(tmp, text);
  std::filesystem::rename(tmp, fakeDir() / key);
}

void TestInstall::removeScript(const std::string& key) const {
  std::filesystem::remove(fakeDir() / key);
}

std::vector<std::vector<std::string>> TestInstall::calls() const {
  std::vector<std::vector<std::string>> out;
  if (!std::filesystem::exists(fakeDir() / "calls.log")) return out;
  std::istringstream lines(readFileText(fakeDir() / "calls.log"));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find(" start ");
    if (start == std::string::npos) continue;
    std::vector<std::string> words;
    std::istringstream fields(line.substr(start + 7));
    std::string word;
    while (std::getline(fields, word, '\t')) words.push_back(word);
    out.push_back(words);
  }
  return out;
}

std::vector<pid_t> TestInstall::unfinishedRuns() const {
  std::map<pid_t, bool> ended;
  if (!std::filesystem::exists(fakeDir() / "calls.log")) return {};
  std::istringstream lines(readFileText(fakeDir() / "calls.log"));
  std::string line;
  while (std::getline(lines, line)) {
    const pid_t pid = std::atoi(line.c_str());
    if (line.find(" start ") != std::string::npos) ended.emplace(pid, false);
    if (line.ends_with(" end")) ended[pid] = true;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, done] : ended) {
    if (!done) out.push_back(pid);
  }
  return out;
}

std::vector<std::string> TestInstall::environment(
    const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> vars{
      {"PATH", "/usr/bin:/bin"},
      {"HOME", home().string()},
      {"XDG_CACHE_HOME", cache().string()},
      {"ORRELIN_FAKE_DIR", fakeDir().string()},
      {"ORRELIN_CATALOG_URL", "https://127.0.0.1:1/catalog.json"},
      {"TZ", "UTC"},
  };
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) vars[keep] = v;
  }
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

bool processRuns(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  // Read with plain calls: the process may go between the two steps, and a stream would
  // throw on the failing read.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view stat(buf, static_cast<std::size_t>(n));
  const std::size_t close = stat.rfind(')');
  return close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

ExitResult runToExit(const TestInstall& install, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds timeout) {
  ExitResult result;
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = spawnService(install, args, env, &outFd, &errFd);
  if (pid < 0) return result;
  const auto deadline = Clock::now() + timeout;
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    if (outOpen) outOpen = readSome(outFd, &result.out, 10);
    if (errOpen) errOpen = readSome(errFd, &result.err, 10);
  }
  ::close(outFd);
  ::close(errFd);
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

ServiceProcess::ServiceProcess(const TestInstall& install, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
  int errFd = -1;
  const auto started = Clock::now();
  pid_ = spawnService(install, args, env, &outFd_, &errFd, install.root() / "service.stderr");
  if (pid_ < 0) return;
  const auto deadline = started + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (std::count(out_.begin(), out_.end(), '\n') >= 2) break;
    if (!readSome(outFd_, &out_, 50)) break;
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
  port_ = static_cast<std::uint16_t>(std::atoi(baseUrl_.substr(baseUrl_.rfind(':') + 1).c_str()));
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
}

}  // namespace orrelin::testing
