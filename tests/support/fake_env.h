// Fakes and fault-injecting wrappers of the seams in base/, for unit tests of the logic above
// them: a clock that moves only when told, a file system that forwards to the real one but
// fails chosen operations, a process launcher that plays scripted tool runs, and a thread
// launcher that can refuse.
#ifndef ORRELIN_TESTS_SUPPORT_FAKE_ENV_H_
#define ORRELIN_TESTS_SUPPORT_FAKE_ENV_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/file_system.h"
#include "base/process.h"
#include "base/threads.h"

namespace orrelin::testing {

// Reads a fixed time on both clocks until advanced.
class FakeClock final : public Clock {
 public:
  FakeClock();
  SteadyClock::time_point steadyNow() const override;
  SystemClock::time_point systemNow() const override;
  void advance(SteadyClock::duration by);

 private:
  mutable std::mutex mu_;
  SteadyClock::time_point steady_;
  SystemClock::time_point system_;
};

// Forwards to the real file system; a write to a file whose name contains `failWritesTo`
// fails with `writeError`, and so do later operations named in the switches below.
class FaultyFileSystem final : public FileSystem {
 public:
  std::string failWritesTo;  // a piece of the file name; empty: no write fails
  Error writeError{ErrorKind::kUnavailable, "write: no space left on device"};
  std::atomic<int> writes{0};  // writes that reached the fault (failed ones included)
  std::string failClosesTo;    // a piece of the file name; empty: no close fails
  Error closeError{ErrorKind::kFailed, "close: input/output error"};
  Error renameError;  // when set, every rename fails with it

  Result<std::unique_ptr<WritableFile>> createFile(const std::filesystem::path& path) override;
  Result<std::unique_ptr<WritableFile>> createNewFile(const std::filesystem::path& path) override;
  Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Error removeFile(const std::filesystem::path& path) override;
  Error makeDirs(const std::filesystem::path& dir, unsigned permission) override;
  bool isExistingNonDirectory(const std::filesystem::path& path) override;

 private:
  Result<std::unique_ptr<WritableFile>> wrap(const std::filesystem::path& path,
                                             Result<std::unique_ptr<WritableFile>> file);
};

// One scripted run of a program: what it prints, how it ends, and whether it waits for its
// context to end first (as a tool that hangs does).
struct FakeRun {
  std::string output;
  Error exit;  // what wait() reports; no error for status 0
  bool hangsUntilStopped = false;
  Error startError;  // the start itself fails with this
};

// Plays FakeRuns: a run of program P (its tool name: the file name without the platform's
// executable suffix) with first argument A takes the script "P A" if present, else "P",
// else fails like a tool with nothing attached. Records every start with its context's
// deadline.
class FakeProcessLauncher final : public ProcessLauncher {
 public:
  struct Start {
    std::string program;  // the tool name
    std::vector<std::string> args;
    std::optional<SteadyClock::time_point> deadline;
    ProcessOptions options;
  };

  void script(const std::string& key, FakeRun run);
  std::vector<Start> starts() const;
  std::vector<std::string> existing;  // tool names the look-up finds; empty: every name

  Result<std::unique_ptr<ChildProcess>> start(const Context& context,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const ProcessOptions& options) override;
  bool lookUpExecutable(const std::filesystem::path& program) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, FakeRun> scripts_;
  std::vector<Start> starts_;
};

// Starts real threads until told to refuse.
class FakeThreads final : public ThreadLauncher {
 public:
  std::atomic<bool> refuse{false};
  Result<std::jthread> startThread(std::function<void()> body) override;
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_FAKE_ENV_H_
