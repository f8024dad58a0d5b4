#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/env/clock.h"
#include "base/internal/os_error.h"
#include "cli/service_launch.h"
#include "cli/service_lines.h"

extern char** environ;

namespace orrelin::cli {
namespace {

constexpr std::chrono::seconds kEndLimit{10};
constexpr unsigned kCloseRangeOnExec = 4;  // CLOSE_RANGE_CLOEXEC, Linux 5.11

// What the child does between fork and exec: only async-signal-safe calls. On failure it
// writes errno to `report` and ends with status 127.
[[noreturn]] void execService(const char* program, char* const* argv, int output, int report,
                              pid_t parent) {
  // SIGTERM when the front-end's thread ends, however it ends; the service then cancels its
  // job. If the front-end is gone already, end now.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  // A group of its own: the terminal's Ctrl-C goes to the front-end's group only.
  ::setpgid(0, 0);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int err = 0;
  const int null = ::open("/dev/null", O_RDONLY);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(output, 1) < 0) {
    err = errno;
  } else {
    // Standard error stays the front-end's; every other descriptor closes on exec.
    ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeOnExec);
    ::execve(program, argv, environ);
    err = errno;
  }
  [[maybe_unused]] const ssize_t n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

// Waits up to `limit` for the child's end; its wait status, or nullopt when it still runs.
std::optional<int> waitForEnd(pid_t pid, std::chrono::milliseconds limit) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
  }
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (reaped == pid) return status;
  return std::nullopt;
}

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string endText(int status) {
  if (WIFEXITED(status)) return "код выхода " + std::to_string(WEXITSTATUS(status));
  return "сигнал " + std::to_string(WTERMSIG(status));
}

class PosixService final : public RunningService {
 public:
  PosixService(pid_t pid, ServiceLines lines) : pid_(pid), lines_(std::move(lines)) {}
  ~PosixService() override {
    ::kill(pid_, SIGTERM);
    if (!waitForEnd(pid_, kEndLimit)) killAndReap(pid_);
  }
  const ServiceLines& lines() const override { return lines_; }

 private:
  const pid_t pid_;
  const ServiceLines lines_;
};

}  // namespace

Result<std::unique_ptr<RunningService>> startService(const std::filesystem::path& program) {
  const std::string path = program.string();
  const auto failed = [&path](const std::string& why) {
    return Error(ErrorKind::kUnavailable, "служба " + path + " не запустилась: " + why);
  };
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return failed(lastOsError("pipe", "").text());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const Error e = lastOsError("pipe", "");
    ::close(out[0]);
    ::close(out[1]);
    return failed(e.text());
  }
  std::vector<std::string> words{path, "-native"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) execService(path.c_str(), argv.data(), out[1], report[1], parent);
  const int forkErrno = errno;
  ::close(out[1]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(report[0]);
    return failed(osError("fork", "", forkErrno).text());
  }
  int execErrno = 0;
  const bool execFailed = ::read(report[0], &execErrno, sizeof execErrno) == sizeof execErrno;
  ::close(report[0]);
  if (execFailed) {
    ::close(out[0]);
    killAndReap(pid);
    return failed(osError("fork/exec", path, execErrno).text());
  }

  std::string output;
  const auto deadline = SteadyClock::now() + kServiceStartLimit;
  std::optional<ServiceLines> lines;
  while (!(lines = serviceLinesIn(output))) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  // The service writes nothing more on standard output.
  ::close(out[0]);
  if (lines) return std::unique_ptr<RunningService>(new PosixService(pid, std::move(*lines)));
  if (const std::optional<int> status = waitForEnd(pid, std::chrono::seconds(5))) {
    return failed(endText(*status));
  }
  killAndReap(pid);
  return failed("нет ответа за " + std::to_string(kServiceStartLimit.count()) + " с");
}

}  // namespace orrelin::cli
