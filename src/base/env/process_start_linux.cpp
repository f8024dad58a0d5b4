#include "base/env/process_start_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define ORRELIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORRELIN_THREAD_SANITIZER 1
#endif
#endif

// The child runs on the service's memory until its exec: no sanitizer or coverage
// instrumentation, whose runtime state would be the service's.
#if defined(__clang__)
#define ORRELIN_CHILD_CODE \
  __attribute__((no_sanitize("address", "thread", "undefined", "coverage")))
#else
#define ORRELIN_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))
#endif

namespace orrelin {
namespace {

#ifdef ORRELIN_THREAD_SANITIZER
// ThreadSanitizer wraps clone() as a fork: the child runs the sanitizer's after-fork code,
// which with CLONE_VM resets the service's own bookkeeping (the service then takes itself for
// a forked child and dies at its next thread start). Under it the child gets a copy of the
// memory instead (the fork that the wrapper expects), a stack large enough for the wrapper's
// own code, and reports a failure through a shared mapping.
constexpr int kShareMemory = 0;
constexpr std::size_t kChildStackBytes = 1 << 20;
#else
constexpr int kShareMemory = CLONE_VM;
// The child's code makes only system calls: a few hundred bytes of stack.
constexpr std::size_t kChildStackBytes = 16 * 1024;
#endif
// The caller waits until the child has called exec (or ended); the pidfd comes with the child.
constexpr int kCloneFlags = kShareMemory | CLONE_VFORK | CLONE_PIDFD | SIGCHLD;

static_assert(NSIG - 1 == 64, "the kernel's signal set is 64 bits");
constexpr long kKernelSigsetBytes = 8;

struct SignalsToReset {
  int numbers[NSIG] = {};  // a plain array: the child may call no instrumented code
  int count = 0;
};

// Signals with a handler or ignored: the child sets them back to their default action. The C
// library refuses to show the signals it keeps for itself; they are reset too, because a
// parent started by posix_spawn has them ignored, and an ignored signal stays so across exec.
SignalsToReset readSignalsToReset() {
  SignalsToReset signals;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) {
      signals.numbers[signals.count++] = sig;
    }
  }
  return signals;
}

struct ChildReport {
  ChildStep step = ChildStep::kNone;
  int error = 0;
};

// Everything the child reads, made before the clone and not changed until it has exec'd.
struct ChildPlan {
  const ChildSetup* setup;
  pid_t parent;
  const SignalsToReset* signals;
  ChildReport* report;
};

// The child's stack and the place for its report of a failure.
class ChildMemory {
 public:
#ifdef ORRELIN_THREAD_SANITIZER
  ChildMemory()
      : base_(::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {
    if (ok()) new (base_) ChildReport();
  }
  ~ChildMemory() {
    if (ok()) ::munmap(base_, kChildStackBytes);
  }
  bool ok() const { return base_ != MAP_FAILED; }
  ChildReport* report() { return static_cast<ChildReport*>(base_); }
  void* stackTop() { return static_cast<std::byte*>(base_) + kChildStackBytes; }

 private:
  void* base_;
#else
  bool ok() const { return true; }
  ChildReport* report() { return &report_; }
  void* stackTop() { return stack_ + sizeof stack_; }

 private:
  ChildReport report_;
  alignas(16) std::byte stack_[kChildStackBytes];
#endif
};

// What follows runs in the child between clone and exec, on the memory of the service, whose
// starting thread waits meanwhile: only raw system calls (async-signal-safe, no allocation,
// no lock, nothing a sanitizer intercepts), reading the plan and writing only the report and
// the waiting thread's errno.

[[noreturn]] ORRELIN_CHILD_CODE void exitChild() {
  ::syscall(SYS_exit_group, 127L);
  __builtin_unreachable();
}

[[noreturn]] ORRELIN_CHILD_CODE void fail(ChildReport* report, ChildStep step) {
  report->error = errno;
  report->step = step;
  exitChild();
}

// Makes `fd` also descriptor `target`, kept across exec.
ORRELIN_CHILD_CODE bool placeAt(int fd, int target) {
  if (fd == target) return ::syscall(SYS_fcntl, static_cast<long>(fd), long{F_SETFD}, 0L) == 0;
  return ::syscall(SYS_dup3, static_cast<long>(fd), static_cast<long>(target), 0L) == target;
}

ORRELIN_CHILD_CODE int runChild(void* arg) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
  const ChildSetup& setup = *plan.setup;
  ChildReport* const report = plan.report;

  // Dies with the thread that started it; if the service has gone already, end now.
  if (::syscall(SYS_prctl, long{PR_SET_PDEATHSIG}, long{SIGKILL}) != 0) {
    fail(report, ChildStep::kSetUp);
  }
  if (::syscall(SYS_getppid) != plan.parent) exitChild();
  if (::syscall(SYS_setpgid, 0L, 0L) != 0) fail(report, ChildStep::kSetUp);

  // Every signal is blocked (the caller blocked them before the clone), so no handler of the
  // service can run here; handlers and ignored signals go back to their defaults before the
  // mask is emptied. An all-zero kernel sigaction is SIG_DFL without flags.
  static constexpr std::uint64_t kDefaultAction[8] = {};
  for (int i = 0; i < plan.signals->count; ++i) {
    const long sig = plan.signals->numbers[i];
    if (::syscall(SYS_rt_sigaction, sig, kDefaultAction, nullptr, kKernelSigsetBytes) != 0) {
      fail(report, ChildStep::kSetUp);
    }
  }

  // The output pipes may have been given a standard descriptor's number (when the service
  // runs with some of them closed): move them clear of 0-2 before those are filled.
  long output = setup.output;
  if (output < 3) output = ::syscall(SYS_fcntl, output, long{F_DUPFD}, 3L);
  long error = setup.error < 0 ? output : setup.error;
  if (error >= 0 && error < 3) error = ::syscall(SYS_fcntl, error, long{F_DUPFD}, 3L);
  const long null = ::syscall(SYS_openat, long{AT_FDCWD}, "/dev/null", long{O_RDONLY});
  if (output < 0 || error < 0 || null < 0 || !placeAt(static_cast<int>(null), 0) ||
      !placeAt(static_cast<int>(output), 1) || !placeAt(static_cast<int>(error), 2)) {
    fail(report, ChildStep::kSetUp);
  }
  if (setup.workingDir != nullptr && ::syscall(SYS_chdir, setup.workingDir) != 0) {
    fail(report, ChildStep::kWorkingDir);
  }
  if (::syscall(SYS_close_range, 3L, long{~0U}, 0L) != 0) fail(report, ChildStep::kSetUp);
  if (setup.descriptors != nullptr &&
      ::syscall(SYS_prlimit64, 0L, long{RLIMIT_NOFILE}, setup.descriptors, nullptr) != 0) {
    fail(report, ChildStep::kSetUp);
  }

  static constexpr std::uint64_t kNoSignals = 0;
  if (::syscall(SYS_rt_sigprocmask, long{SIG_SETMASK}, &kNoSignals, nullptr, kKernelSigsetBytes) !=
      0) {
    fail(report, ChildStep::kSetUp);
  }
  ::syscall(SYS_execve, setup.program, setup.argv, setup.envp);
  fail(report, ChildStep::kExec);
}

}  // namespace

StartedChild startChild(const ChildSetup& setup) {
  static const SignalsToReset signals = readSignalsToReset();
  ChildMemory memory;
  if (!memory.ok()) return StartedChild{.failedStep = ChildStep::kSetUp, .error = errno};
  ChildPlan plan{&setup, ::getpid(), &signals, memory.report()};

  // Blocked in the child too until its exec, so that no handler of the service runs there.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  int pidfd = -1;
  const pid_t pid =
      ::clone(runChild, memory.stackTop(), kCloneFlags, &plan, &pidfd, nullptr, nullptr);
  const int cloneError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  if (pid < 0) return StartedChild{.failedStep = ChildStep::kSetUp, .error = cloneError};
  const ChildReport report = *memory.report();
  if (report.step != ChildStep::kNone) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
    return StartedChild{.pid = pid, .failedStep = report.step, .error = report.error};
  }
  // A kernel older than CLONE_PIDFD (5.2) ignores the flag.
  if (pidfd < 0) pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return StartedChild{.pid = pid, .pidfd = pidfd};
}

}  // namespace orrelin
