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
#include <utility>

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

// The read end of an output pipe of a child, and which stream it carries.
struct OutputPipe {
  int fd = -1;  // -1: none (the streams are joined)
  OutputStream stream = OutputStream::kOutput;
  bool ended = false;

  bool open() const { return fd >= 0 && !ended; }
};

class LinuxChild final : public ChildProcess {
 public:
  // Takes `pidfd` (-1: none), the pipes (`error` -1 when the streams are joined) and `wake`.
  LinuxChild(const Context& context, pid_t pid, int pidfd, int output, int error, int wake)
      : context_(context),
        pid_(pid),
        pipes_{OutputPipe{output, OutputStream::kOutput}, OutputPipe{error, OutputStream::kError}},
        wake_(wake),
        pidfd_(pidfd) {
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
    for (const OutputPipe& p : pipes_) {
      if (p.fd >= 0) ::close(p.fd);
    }
    ::close(wake_);
  }

  Result<std::size_t> readFrom(char* buffer, std::size_t size, OutputStream& from) override {
    for (;;) {
      if (!pipes_[0].open() && !pipes_[1].open()) return std::size_t{0};
      if (contextEnded() || exited_) return readWhatIsLeft(buffer, size, from);
      // The open pipes, then the wake-up and the child's exit.
      pollfd fds[4];
      OutputPipe* polled[2] = {};
      nfds_t count = 0;
      for (OutputPipe& p : pipes_) {
        if (!p.open()) continue;
        polled[count] = &p;
        fds[count++] = {p.fd, POLLIN, 0};
      }
      const nfds_t pipes = count;
      // The context's stop (a cancel or its deadline) wakes the poll through `wake_`.
      fds[count++] = {wake_, POLLIN, 0};
      if (pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
      const int ready = ::poll(fds, count, -1);
      if (ready < 0 && errno != EINTR) return lastOsError("poll", "");
      if (ready <= 0) continue;
      bool readable = false;
      // When both pipes hold output, they take turns: neither stream starves the other.
      const nfds_t first = pipes > 1 ? (turn_ ^= 1) : 0;
      for (nfds_t k = 0; k < pipes; ++k) {
        const nfds_t i = (first + k) % pipes;
        if (fds[i].revents == 0) continue;
        readable = true;
        const ssize_t n = ::read(polled[i]->fd, buffer, size);
        if (n > 0) {
          from = polled[i]->stream;
          return static_cast<std::size_t>(n);
        }
        if (n == 0) {
          polled[i]->ended = true;
        } else if (errno != EINTR && errno != EAGAIN) {
          return lastOsError("read", "");
        }
      }
      if (!readable && pidfd_ >= 0 && fds[count - 1].revents != 0) {
        // The child has exited (it is not reaped yet, so its group id is still ours): what
        // it left in its group goes with it, and the run ends once the pipes are read
        // empty, even if a helper in a session of its own still holds them open.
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

  // After the kill or the child's exit: what was written before is still in the pipes;
  // return that, then end.
  Result<std::size_t> readWhatIsLeft(char* buffer, std::size_t size, OutputStream& from) {
    for (OutputPipe& p : pipes_) {
      if (!p.open() || !hasData(p.fd)) continue;
      const ssize_t n = ::read(p.fd, buffer, size);
      if (n > 0) {
        from = p.stream;
        return static_cast<std::size_t>(n);
      }
    }
    for (OutputPipe& p : pipes_) p.ended = true;
    return std::size_t{0};
  }

  const Context context_;
  const pid_t pid_;
  OutputPipe pipes_[2];  // standard output, then standard error when it has its own
  const int wake_;
  const int pidfd_;
  nfds_t turn_ = 0;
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

// An output pipe while a child is started; closes what was not handed on.
struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;

  ~Pipe() {
    closeWriteEnd();
    if (readEnd >= 0) ::close(readEnd);
  }
  // `bytes` > 0 asks for a larger pipe (a refusal keeps the default).
  Error make(std::size_t bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return lastOsError("pipe", "");
    readEnd = ends[0];
    writeEnd = ends[1];
#ifdef F_SETPIPE_SZ
    if (bytes > 0) ::fcntl(readEnd, F_SETPIPE_SZ, static_cast<int>(bytes));
#endif
    return Error::none();
  }
  void closeWriteEnd() {
    if (writeEnd >= 0) ::close(writeEnd);
    writeEnd = -1;
  }
  int release() { return std::exchange(readEnd, -1); }
};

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

    Pipe out;
    Pipe err;
    if (Error e = out.make(options.pipeBytes)) return e;
    if (options.separateErrorStream) {
      if (Error e = err.make(0)) return e;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return lastOsError("eventfd", "");

    const std::optional<rlimit> descriptors = childDescriptorLimit();
    const StartedChild child =
        startChild(ChildSetup{.program = argv[0],
                              .argv = argv.data(),
                              .envp = environ,
                              .workingDir = dir.empty() ? nullptr : dir.c_str(),
                              .output = out.writeEnd,
                              .error = err.writeEnd,
                              .descriptors = descriptors ? &*descriptors : nullptr});
    out.closeWriteEnd();
    err.closeWriteEnd();
    if (child.failedStep != ChildStep::kNone) {
      ::close(wake);
      return startFailure(startError, dir, child);
    }
    return std::unique_ptr<ChildProcess>(
        new LinuxChild(context, child.pid, child.pidfd, out.release(), err.release(), wake));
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
