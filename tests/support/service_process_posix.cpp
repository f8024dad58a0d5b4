/*
 * Starts, reads and ends one child process for tests on Linux. start() spawns it with pipes on its
 * output streams and fills the State that the other methods share: the pid, our read ends and the
 * reaped flag. read() uses poll to bound its wait, and waitForExit() does the same on a pidfd.
 * Whichever of waitForExit() and kill() collects the child sets `reaped`, so the destructor knows
 * whether there is still a process to end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "support/child_process.h"

namespace orrelin::testing {
namespace {

// The pointers lead into the strings of `words`, so that vector must outlive the result and stay
// unchanged meanwhile. The closing null is how posix_spawn finds the end of argv and envp.
std::vector<char*> cStrings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  // Once waitpid has collected the child, the kernel may give its pid to another process, so the
  // destructor and kill() send no signal after this is set.
  bool reaped = false;
  int fds[3] = {-1, -1, -1};  // [1] standard output, [2] standard error (-1: no pipe)
};

const char* executableSuffix() { return ""; }

void installPlatformFiles(const std::filesystem::path& installDir) {
  // The HTTPS module the service loads on first use lives beside it.
  const std::filesystem::path module(ORRELIN_HTTPS_MODULE);
  std::filesystem::copy_file(module, installDir / module.filename(),
                             std::filesystem::copy_options::overwrite_existing);
}

std::map<std::string, std::string> platformEnvironment(const TestInstall& install) {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", install.home().string()},
          {"XDG_CACHE_HOME", install.cache().string()}};
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : s_(std::move(state)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path& exe,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env,
                                                  const std::filesystem::path& cwd,
                                                  const std::filesystem::path& errFile) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child a copy without the close-on-exec flag; the pipe's own descriptors close
  // at exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (errFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
  }
  // File actions run in the order they were added, so a relative errFile is opened from the
  // parent's directory, before this change.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = env;
  std::vector<char*> cargv = cStrings(argv);
  std::vector<char*> cenvp = cStrings(envp);
  auto state = std::make_unique<State>();
  const int rc =
      ::posix_spawn(&state->pid, cargv[0], &actions, nullptr, cargv.data(), cenvp.data());
  // The parent's write ends are closed next, whether or not the spawn worked: while one stayed
  // open, read() would never see the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
    ::close(out[0]);
    ::close(err[0]);
    return nullptr;
  }
  state->fds[1] = out[0];
  if (errFile.empty()) {
    state->fds[2] = err[0];
  } else {
    ::close(err[0]);
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::~ChildProcess() {
  if (!s_->reaped) {
    ::kill(s_->pid, SIGKILL);
    int status;
    ::waitpid(s_->pid, &status, 0);
  }
  for (int fd : s_->fds) {
    if (fd >= 0) ::close(fd);
  }
}

ProcessId ChildProcess::id() const { return s_->pid; }

// False means the stream is over: no pipe, end of file or a failed read. True with nothing
// appended means that no data came within waitMs. One call takes at most 4096 bytes.
bool ChildProcess::read(int stream, std::string* into, int waitMs) {
  const int fd = s_->fds[stream];
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into->append(buf, static_cast<std::size_t>(n));
  return true;
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  // The process's end is an event on its pidfd; waitpid then reaps it without blocking.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s_->pid, 0));
  if (pidfd < 0) ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
  if (pidfd >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd p{pidfd, POLLIN, 0};
    for (;;) {
      // The time left is worked out anew on each turn, so an interrupted poll does not lengthen
      // the wait. A negative value would make poll wait for ever, hence the floor: 5 ms past the
      // deadline gives 0, not -5.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) >= 0 ||
          errno != EINTR) {
        break;
      }
    }
    ::close(pidfd);
  }
  int status = 0;
  if (::waitpid(s_->pid, &status, WNOHANG) == s_->pid) {
    s_->reaped = true;
    // A child ended by a signal reports as a shell would: SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::kill(s_->pid, SIGKILL);
  ::waitpid(s_->pid, &status, 0);
  s_->reaped = true;
  return -1;
}

bool ChildProcess::kill() {
  if (s_->reaped || ::kill(s_->pid, SIGKILL) != 0) return false;
  int status = 0;
  ::waitpid(s_->pid, &status, 0);
  s_->reaped = true;
  return true;
}

// A process that has ended but is not yet reaped still accepts signal 0, so its state in /proc
// decides: 'Z' counts as not running.
bool processRuns(ProcessId id) {
  const auto pid = static_cast<pid_t>(id);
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
  // The command name stands in parentheses and may hold some itself, so the last one counts: in
  // "12 (a) b) Z" it is at 8, and the state letter at 10.
  const std::size_t close = stat.rfind(')');
  return close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

}  // namespace orrelin::testing
