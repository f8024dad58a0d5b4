#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/process.h"

extern char** environ;

namespace orrelin {
namespace {

Error errnoError(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err));
}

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
      killGroup();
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
      if (contextEnded()) return drainAfterKill(buffer, size);
      pollfd fds[2] = {{pipe_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, pollTimeout(context_.deadline()));
      if (ready < 0 && errno != EINTR) return errnoError("poll", errno);
      if (ready <= 0) continue;  // deadline check on the next round
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(pipe_, buffer, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
          outputEnded_ = true;
          return std::size_t{0};
        }
        if (errno != EINTR && errno != EAGAIN) return errnoError("read", errno);
      }
    }
  }

  Error wait() override {
    // Wait for the exit without reaping, so the group id stays ours until the reap.
    for (;;) {
      if (contextEnded()) break;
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
    if (killedByContext_) return context_.err().ok() ? Error(kContextCanceled) : context_.err();
    return Error(signalText(WTERMSIG(status)));
  }

  int pid() const override { return pid_; }

 private:
  struct Stopper {
    PosixChild* self;
    void operator()() const noexcept {
      self->killGroup();
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(self->wake_, &one, sizeof one);
    }
  };

  // Kills the group while the child is not reaped (its id cannot be reused before then).
  void killGroup() {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    killedByContext_ = true;
    ::kill(-pid_, SIGKILL);
  }

  bool contextEnded() {
    if (!context_.done()) return false;
    killGroup();
    return true;
  }

  // After the kill: what was written before it is still in the pipe; return that, then end.
  Result<std::size_t> drainAfterKill(char* buffer, std::size_t size) {
    pollfd fd{pipe_, POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0) {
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
  std::mutex mu_;  // orders the group kill against the reap
  bool reaped_ = false;
  bool killedByContext_ = false;
  std::optional<std::stop_callback<Stopper>> onStop_;
};

}  // namespace

bool lookUpExecutable(const std::filesystem::path& program) {
  return isExistingNonDirectory(program);
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const Context& context,
                                                          const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          std::size_t pipeBytes) {
  if (Error e = context.err()) return e;
  const std::string startError = "fork/exec " + program.string();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe", errno);
#ifdef F_SETPIPE_SZ
  if (pipeBytes > 0) ::fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(pipeBytes));
#endif
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return errnoError("eventfd", err);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    ::close(wake);
    return errnoError(startError, rc);
  }
  return std::unique_ptr<ChildProcess>(new PosixChild(context, pid, fds[0], wake));
}

}  // namespace orrelin
