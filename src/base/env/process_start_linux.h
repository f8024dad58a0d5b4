// How the Linux launcher (process_linux.cpp) starts a child: a vfork-style clone that shares
// the service's memory until the child calls exec, instead of a fork that copies the service's
// page tables, with everything that the child must have in place before the tool runs.
// Internal to base/.
//
// Thread-safety: startChild may be called from any number of threads at once. It blocks only
// the calling thread, and only until the child has called exec or failed.
#ifndef ORRELIN_BASE_ENV_PROCESS_START_LINUX_H_
#define ORRELIN_BASE_ENV_PROCESS_START_LINUX_H_

#include <sys/resource.h>
#include <sys/types.h>

namespace orrelin {

// What the child is made of; the caller keeps all of it alive during startChild.
struct ChildSetup {
  const char* program;                  // handed to execve as given
  char* const* argv;                    // null-terminated
  char* const* envp;                    // null-terminated
  const char* workingDir;               // null: the service's own
  int output;                           // becomes the child's standard output
  int error = -1;                       // becomes its standard error; -1: `output` again
  const rlimit* descriptors = nullptr;  // the child's descriptor limit; null: the service's
};

// The step of the start that failed.
enum class ChildStep { kNone, kSetUp, kWorkingDir, kExec };

struct StartedChild {
  pid_t pid = -1;
  // A pidfd of the child (close-on-exec, owned by the caller), or -1 where the system has
  // none; set only when the start succeeded.
  int pidfd = -1;
  ChildStep failedStep = ChildStep::kNone;
  int error = 0;  // errno of the failed step
};

// Starts `setup.program` and returns once the child runs it, or once the start failed (then
// nothing is left behind: a child that failed before its exec has been reaped). The child
//  - gets SIGKILL when the calling thread ends, and ends at once if the service ended before
//    that was armed;
//  - leads a process group of its own;
//  - has the default action for every signal and an empty signal mask;
//  - reads its standard input from /dev/null, writes its standard output to `setup.output`
//    and its standard error to `setup.error` (or `setup.output`), and holds no other
//    descriptor;
//  - runs in `setup.workingDir`, with `setup.descriptors` as its descriptor limit when given.
// Which signals the service catches or ignores is read once, at the first start: the service
// sets its signal dispositions at start-up, before any tool runs. A signal ignored only
// after the first start would stay ignored in the children.
StartedChild startChild(const ChildSetup& setup);

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_PROCESS_START_LINUX_H_
