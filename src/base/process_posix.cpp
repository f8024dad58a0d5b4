#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/descriptor_limit.h"
#include "base/file_system.h"
#include "base/os_error.h"
#include "base/process.h"

extern char** environ;

namespace orrelin {
namespace {

// Milliseconds until the deadline for poll(): -1 without one, 0 once it passed.
int pollTimeout(const std::optional<SteadyClock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 60'000));
}

std::string signalText(int sig) {
  std::string name = sig == SIGKILL ? "killed" : ::strsignal(sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return "signal: " + name;
}

bool hasData(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(const Context& context, pid_t pid, int pipe, int wake)
      : context_(context), pid_(pid), pipe_(pipe), wake_(wake) {
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Registered last: the callback may run at once, on this thread, if the context ended.
    onStop_.emplace(context.stopToken(), Stopper{this});
  }

  ~PosixChild() override {
    onStop_.reset();  // no stop callback runs after this point
    if (!reaped_) {
      killGroup(false);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    ::close(pipe_);
    ::close(wake_);
  }

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      if (outputEnded_) return std::size_t{0};
      if (contextEnded() || exited_) return readWhatIsLeft(buffer, size);
      pollfd fds[3] = {{pipe_, POLLIN, 0}, {wake_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
      const int ready = ::poll(fds, pidfd_ >= 0 ? 3 : 2, pollTimeout(context_.deadline()));
      if (ready < 0 && errno != EINTR) return lastOsError("poll", "");
      if (ready <= 0) continue;  // deadline check on the next round
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(pipe_, buffer, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
          outputEnded_ = true;
          return std::size_t{0};
        }
        if (errno != EINTR && errno != EAGAIN) return lastOsError("read", "");
      } else if (pidfd_ >= 0 && fds[2].revents != 0) {
        // The child has exited (it is not reaped yet, so its group id is still ours): what
        // it left in its group goes with it, and the run ends once the pipe is read empty,
        // even if a helper in a session of its own still holds the pipe open.
        exited_ = true;
        killGroup(false);
      }
    }
  }

  Error wait() override {
    // Wait for the exit without reaping, so the group id stays ours until the reap.
    for (;;) {
      if (contextEnded() || exited_) break;
      if (pidfd_ < 0) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
            info.si_pid == pid_) {
          break;
        }
        ::usleep(2000);
        continue;
      }
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, pollTimeout(context_.deadline()));
      if (ready > 0 && fds[0].revents != 0) break;
    }
    int status = 0;
    {
      std::lock_guard lock(mu_);
      // Whatever is left of the group goes with the child: a tool's helper must not hold
      // the output pipe or outlive the run.
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    if (WIFEXITED(status)) {
      const int code = WEXITSTATUS(status);
      if (code == 0) return Error();
      return Error("exit status " + std::to_string(code));
    }
    if (killedByContext_) {
      return context_.err().ok() ? Error(ErrorKind::kCanceled, kContextCanceled) : context_.err();
    }
    return Error(signalText(WTERMSIG(status)));
  }

 private:
  struct Stopper {
    PosixChild* self;
    void operator()() const noexcept {
      self->killGroup(true);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(self->wake_, &one, sizeof one);
    }
  };

  // Kills the group while the child is not reaped (its id cannot be reused before then).
  void killGroup(bool byContext) {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    if (byContext) killedByContext_ = true;
    ::kill(-pid_, SIGKILL);
  }

  bool contextEnded() {
    if (!context_.done()) return false;
    killGroup(true);
    return true;
  }

  // After the kill or the child's exit: what was written before is still in the pipe;
  // return that, then end.
  Result<std::size_t> readWhatIsLeft(char* buffer, std::size_t size) {
    if (hasData(pipe_)) {
      const ssize_t n = ::read(pipe_, buffer, size);
      if (n > 0) return static_cast<std::size_t>(n);
    }
    outputEnded_ = true;
    return std::size_t{0};
  }

  const Context context_;
  const pid_t pid_;
  const int pipe_;
  const int wake_;
  int pidfd_ = -1;
  bool outputEnded_ = false;
  bool exited_ = false;
  std::mutex mu_;  // orders the group kill against the reap
  bool reaped_ = false;
  bool killedByContext_ = false;
  std::optional<std::stop_callback<Stopper>> onStop_;
};

// The descriptor limit a child starts with: the one the service was started with, when
// start-up raised it (base/descriptor_limit.h); nullopt to keep the service's own.
std::optional<rlimit> childDescriptorLimit() {
  const std::optional<std::uint64_t> original = originalDescriptorLimit();
  rlimit limit{};
  if (!original || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  limit.rlim_cur = std::min(static_cast<rlim_t>(*original), limit.rlim_max);
  return limit;
}

// What the child does between fork and exec: only async-signal-safe calls. On failure it
// writes errno to `report` and ends with status 127. `descriptors`, when given, becomes the
// child's descriptor limit.
[[noreturn]] void execChild(const char* program, char* const* argv, const char* workingDir,
                            int output, int report, pid_t parent, const rlimit* descriptors) {
  // Dies with the thread that started it; if that one is gone already, end now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  int err = 0;
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDONLY);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
    err = errno;
  } else if (workingDir != nullptr && ::chdir(workingDir) != 0) {
    err = errno;
  } else {
    // Every other descriptor goes, except the report pipe, which closes on exec.
    if (report > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(report - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0U, 0U);
    if (descriptors != nullptr) ::setrlimit(RLIMIT_NOFILE, descriptors);
    ::execve(program, argv, environ);
    err = errno;
  }
  [[maybe_unused]] const ssize_t n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

class PosixLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> start(const Context& context,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const ProcessOptions& options) override {
    if (Error e = context.err()) return e;
    const std::string startError = "fork/exec " + program.string();
    if (holdsNul(program) || holdsNul(options.workingDir)) {
      return Error(ErrorKind::kInvalid, startError + ": the path holds a NUL byte");
    }
    for (const std::string& a : args) {
      if (holdsNul(std::string_view(a))) {
        return Error(ErrorKind::kInvalid, startError + ": an argument holds a NUL byte");
      }
    }

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string dir = options.workingDir.string();

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return lastOsError("pipe", "");
#ifdef F_SETPIPE_SZ
    if (options.pipeBytes > 0) ::fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(options.pipeBytes));
#endif
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      const Error e = lastOsError("pipe", "");
      ::close(out[0]);
      ::close(out[1]);
      return e;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      const Error e = lastOsError("eventfd", "");
      for (int fd : {out[0], out[1], report[0], report[1]}) ::close(fd);
      return e;
    }

    const std::optional<rlimit> descriptors = childDescriptorLimit();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      execChild(argv[0], argv.data(), dir.empty() ? nullptr : dir.c_str(), out[1], report[1],
                parent, descriptors ? &*descriptors : nullptr);
    }
    const int forkErr = errno;
    ::close(out[1]);
    ::close(report[1]);
    if (pid < 0) {
      for (int fd : {out[0], report[0], wake}) ::close(fd);
      return osError(startError, "", forkErr);
    }
    // Both sides set the group, so that a kill can never miss it.
    ::setpgid(pid, pid);

    int childErr = 0;
    ssize_t n;
    while ((n = ::read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == sizeof childErr) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ::close(out[0]);
      ::close(wake);
      Error e = osError(startError, "", childErr);
      return Error(childErr == ENOENT ? ErrorKind::kNotFound : e.kind(), e.text());
    }
    return std::unique_ptr<ChildProcess>(new PosixChild(context, pid, out[0], wake));
  }

  bool lookUpExecutable(const std::filesystem::path& program) override {
    return realFileSystem().isExistingNonDirectory(program);
  }
};

}  // namespace

ProcessLauncher& realProcessLauncher() {
  static PosixLauncher launcher;
  return launcher;
}

}  // namespace orrelin
