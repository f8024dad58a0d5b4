// Child processes, as a seam: started from an explicit path with an argument list and no
// shell, standard output and standard error joined into one pipe in the order written (or,
// when asked, each through a pipe of its own), standard input from the null device, no other
// inherited descriptors, the child in a process group of its own. When the context given at start
// ends (stop or deadline), the whole group is killed at once. The real launcher is per platform
// (process_linux.cpp, process_win.cpp); tests hand in fakes that script what a tool prints.
//
// Thread-safety: a ProcessLauncher may be used from any thread. A ChildProcess is used by
// one thread; its context may be cancelled from any other thread at any time.
#ifndef ORRELIN_BASE_ENV_PROCESS_H_
#define ORRELIN_BASE_ENV_PROCESS_H_

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace orrelin {

struct ProcessOptions {
  // A larger output pipe, for a tool that prints a lot (0: the system's default; the
  // default stays when the system refuses).
  std::size_t pipeBytes = 0;
  // The child's working directory; empty: the service's own.
  std::filesystem::path workingDir;
  // Standard error through a pipe of its own, read beside standard output, instead of joined
  // to it: the reader knows which stream a piece came from, and a write to one stream never
  // lands inside a line of the other (a tool that buffers its standard output in a pipe
  // writes it in blocks that may end in the middle of a line).
  bool separateErrorStream = false;
};

// The stream of a child that a piece of output came from.
enum class OutputStream { kOutput, kError };

class ChildProcess {
 public:
  // Kills what is left of the group and reaps the child if wait() was not called.
  virtual ~ChildProcess() = default;

  // Reads the next piece of output into `buffer`: the number of bytes, or 0 once the output
  // has ended; `from` is set to the stream the piece came from (always kOutput when the
  // streams are joined). A piece comes from one stream; pieces come in the order they are
  // found in the pipes. The output ends when every writer closed the pipes, or once the
  // child itself has exited and what it left in the pipes was read (a helper that outlives
  // the child cannot hold the run open). When the context ends, the group is killed, the
  // output already written is still returned, and then 0.
  virtual Result<std::size_t> readFrom(char* buffer, std::size_t size, OutputStream& from) = 0;

  // readFrom, for a caller that does not ask where a piece came from.
  Result<std::size_t> read(char* buffer, std::size_t size) {
    OutputStream from;
    return readFrom(buffer, size, from);
  }

  // Waits until the child has exited, kills any process it left in its group, and reaps it.
  // No error for exit status 0; otherwise "exit status N", "signal: killed", or the
  // context's error when the context's end killed it. Call once, after the output ended.
  virtual Error wait() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // Starts `program` exactly as given. Fails without starting anything when the context has
  // ended already (with the context's error), when an argument or a path holds a NUL byte
  // (kInvalid), or when the start fails ("fork/exec PATH: ...").
  virtual Result<std::unique_ptr<ChildProcess>> start(const Context& context,
                                                      const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options = {}) = 0;

  // The platform's look-up of an explicit executable path: true when a file that is not a
  // directory exists at `program` (or, on Windows, at it with an executable extension).
  virtual bool lookUpExecutable(const std::filesystem::path& program) = 0;
};

// The platform's launcher; lives for the whole process. On Linux a child also gets a
// parent-death signal, so that it dies with the thread that started it (and so with the
// service, if the service is killed outright), and starts with every signal at its default
// action and none blocked. Which signals the service catches or ignores is read once, at the
// first start: set them up before that.
ProcessLauncher& realProcessLauncher();

struct ProcessOutput {
  std::string output;  // everything written, also when the run failed
  Error error;
};

// Runs `program` to completion with its combined output captured (the streams joined,
// whatever `options` says).
ProcessOutput runProcess(ProcessLauncher& launcher, const Context& context,
                         const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_PROCESS_H_
