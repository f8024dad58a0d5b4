#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "base/env/file_system.h"
#include "base/env/process.h"
#include "base/env/process_start_linux.h"
#include "base/internal/os_error.h"
#include "base/mutex.h"
#include "base/platform/descriptor_limit.h"

extern char** environ;

namespace orrelin {
namespace {

std::string signalText(int sig) {
  std::string name = sig == SIGKILL ? "killed" : ::strsignal(sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return "signal: " + name;
}

bool hasData(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

class LinuxChild final : public ChildProcess {
 public:
  // Takes `pidfd` (-1: none), `pipe` and `wake`.
  LinuxChild(const Context& context, pid_t pid, int pidfd, int pipe, int wake)
      : context_(context), pid_(pid), pipe_(pipe), wake_(wake), pidfd_(pidfd) {
    // Registered last: the callback may run at once, on this thread, if the context ended.
    onStop_.emplace(context.stopToken(), Stopper{this});
  }

  ~LinuxChild() override {
    onStop_.reset();  // no stop callback runs after this point
    if (!reaped()) {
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
      // The context's stop (a cancel or its deadline) wakes the poll through `wake_`.
      const int ready = ::poll(fds, pidfd_ >= 0 ? 3 : 2, -1);
      if (ready < 0 && errno != EINTR) return lastOsError("poll", "");
      if (ready <= 0) continue;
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
      const int ready = ::poll(fds, 2, -1);
      if (ready > 0 && fds[0].revents != 0) break;
    }
    int status = 0;
    bool killedByContext = false;
    {
      MutexLock lock(mu_);
      // Whatever is left of the group goes with the child: a tool's helper must not hold
      // the output pipe or outlive the run.
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      killedByContext = killedByContext_;
    }
    if (WIFEXITED(status)) {
      const int code = WEXITSTATUS(status);
      if (code == 0) return Error::none();
      return Error("exit status " + std::to_string(code));
    }
    if (killedByContext) {
      return context_.err();  // killed only once the context had stopped
    }
    return Error(signalText(WTERMSIG(status)));
  }

 private:
  struct Stopper {
    LinuxChild* self;
    void operator()() const noexcept {
      self->killGroup(true);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(self->wake_, &one, sizeof one);
    }
  };

  // Kills the group while the child is not reaped (its id cannot be reused before then).
  void killGroup(bool byContext) {
    MutexLock lock(mu_);
    if (reaped_) return;
    if (byContext) killedByContext_ = true;
    ::kill(-pid_, SIGKILL);
  }

  bool reaped() {
    MutexLock lock(mu_);
    return reaped_;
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
  const int pidfd_;
  bool outputEnded_ = false;
  bool exited_ = false;
  Mutex mu_;  // orders the group kill against the reap
  bool reaped_ GUARDED_BY(mu_) = false;
  bool killedByContext_ GUARDED_BY(mu_) = false;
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

// "fork/exec PATH: <the system's text>", naming the directory when that was what failed.
Error startFailure(const std::string& startError, const std::string& workingDir,
                   const StartedChild& child) {
  if (child.failedStep == ChildStep::kWorkingDir) {
    return osError(startError + ": chdir", workingDir, child.error);
  }
  return osError(startError, "", child.error);
}

class LinuxLauncher final : public ProcessLauncher {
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
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      const Error e = lastOsError("eventfd", "");
      ::close(out[0]);
      ::close(out[1]);
      return e;
    }

    const std::optional<rlimit> descriptors = childDescriptorLimit();
    const StartedChild child =
        startChild(ChildSetup{.program = argv[0],
                              .argv = argv.data(),
                              .envp = environ,
                              .workingDir = dir.empty() ? nullptr : dir.c_str(),
                              .output = out[1],
                              .descriptors = descriptors ? &*descriptors : nullptr});
    ::close(out[1]);
    if (child.failedStep != ChildStep::kNone) {
      ::close(out[0]);
      ::close(wake);
      return startFailure(startError, dir, child);
    }
    return std::unique_ptr<ChildProcess>(
        new LinuxChild(context, child.pid, child.pidfd, out[0], wake));
  }

  bool lookUpExecutable(const std::filesystem::path& program) override {
    return realFileSystem().isExistingNonDirectory(program);
  }
};

}  // namespace

ProcessLauncher& realProcessLauncher() {
  static LinuxLauncher launcher;
  return launcher;
}

}  // namespace orrelin
