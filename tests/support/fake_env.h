// Fakes and fault-injecting wrappers of the seams in base/, for unit tests of the logic above
// them: a clock that moves only when told, a file system that forwards to the real one but
// fails chosen operations, a process launcher that plays scripted tool runs, and a thread
// launcher that can refuse.
#ifndef ORRELIN_TESTS_SUPPORT_FAKE_ENV_H_
#define ORRELIN_TESTS_SUPPORT_FAKE_ENV_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/env/alarm_queue.h"
#include "base/env/clock.h"
#include "base/env/file_system.h"
#include "base/env/process.h"
#include "base/env/threads.h"

namespace orrelin::testing {

// Reads a fixed time on both clocks until advanced. Its alarms go off inside advance(), on
// the advancing thread, each with the clocks reading its time. It must outlive its alarms.
class FakeClock final : public Clock {
 public:
  // Starts at a fixed time that has nothing to do with the real clocks.
  FakeClock();
  SteadyClock::time_point steadyNow() const override;
  SystemClock::time_point systemNow() const override;
  Result<Alarm> alarmAt(SteadyClock::time_point when, std::function<void()> fire) const override;
  // Moves both clocks forward by `by`, running every alarm due on the way in time order,
  // alarms that those set included, each with the clocks at its time (one set for a time
  // that had passed: at the clock's time). A steady clock never goes back: a negative `by`
  // fails the test and moves nothing. From one thread at a time.
  void advance(SteadyClock::duration by);
  // Waits until an alarm is set for exactly `when` (false after `bound`, a safety net only).
  bool waitForAlarmAt(SteadyClock::time_point when,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

 private:
  void moveTo(SteadyClock::time_point to);

  mutable std::mutex mu_;
  SteadyClock::time_point steady_;
  SystemClock::time_point system_;
  mutable AlarmQueue alarms_;
};

// A gate that writes (or reads) wait at until it opens: a write that never returns (a hung
// network file system), or a read held while a test acts. Shared by the files that stall at
// it, so a writer thread left stuck in one keeps it alive.
class WriteGate {
 public:
  // Blocks until open(); counts the writes waiting.
  void pass();
  void open();
  // Waits until at least `n` writes have arrived at the gate (false after `bound`, a safety
  // net only).
  bool waitForArrivals(int n, std::chrono::milliseconds bound = std::chrono::seconds(20));

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int arrivals_ = 0;
  bool open_ = false;
};

// Forwards to the real file system; a write to a file whose name contains `failWritesTo`
// fails with `writeError`, and so do later operations named in the switches below. Held
// files (holdFile) are the real ones, their writers and moves wrapped the same way.
class FaultyFileSystem final : public FileSystem {
 public:
  std::string failWritesTo;  // a piece of the file name; empty: no write fails
  Error writeError{ErrorKind::kUnavailable, "write: no space left on device"};
  std::atomic<int> writes{0};  // writes that reached the fault (failed ones included)
  std::string failClosesTo;    // a piece of the file name; empty: no close fails
  Error closeError{ErrorKind::kFailed, "close: input/output error"};
  Error renameError;      // when set, every rename (and move of a held file) fails with it
  Error holdError;        // when set, every holdFile fails with it, touching nothing
  Error privateDirError;  // when set, every keepDirPrivate fails with it
  Error removeTreeError;  // when set, every removeDirTree fails with it, touching nothing
  // A piece of the file name: a write to such a file waits at `stalledWrites` until it
  // opens. Empty: no write waits.
  std::string stallWritesTo;
  const std::shared_ptr<WriteGate> stalledWrites = std::make_shared<WriteGate>();
  // Files opened for reading (openRegularFile) whose name contains `failReadsFrom` fail
  // every read with `readError`; those whose name contains `stallReadsFrom` wait at
  // `stalledReads` before each read. `bytesRead` counts what every such file delivered.
  std::string failReadsFrom;
  Error readError{ErrorKind::kFailed, "read: input/output error"};
  std::string stallReadsFrom;
  const std::shared_ptr<WriteGate> stalledReads = std::make_shared<WriteGate>();
  std::atomic<std::int64_t> bytesRead{0};

  Result<std::unique_ptr<WritableFile>> createFile(const std::filesystem::path& path) override;
  Result<std::unique_ptr<WritableFile>> createNewFile(const std::filesystem::path& path) override;
  Result<std::unique_ptr<HeldFile>> holdFile(const std::filesystem::path& path) override;
  Result<std::unique_ptr<ReadableFile>> openRegularFile(const std::filesystem::path& path) override;
  Error removeUnheldFile(const std::filesystem::path& path) override;
  Result<std::vector<std::filesystem::path>> listDir(const std::filesystem::path& dir) override;
  Error keepDirPrivate(const std::filesystem::path& dir) override;
  Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Error removeFile(const std::filesystem::path& path) override;
  Error removeDirTree(const std::filesystem::path& dir) override;
  Error makeDirs(const std::filesystem::path& dir, unsigned permission) override;
  bool isExistingNonDirectory(const std::filesystem::path& path) override;

  // `file`, with the faults that the switches above name for `path`.
  Result<std::unique_ptr<WritableFile>> wrap(const std::filesystem::path& path,
                                             Result<std::unique_ptr<WritableFile>> file);
};

// A piece of what a fake run prints, and the stream it goes to.
struct FakePiece {
  OutputStream stream;
  std::string text;
};

// One scripted run of a program: what it prints, how it ends, and whether it waits for its
// context to end first (as a tool that hangs does).
struct FakeRun {
  std::string output;
  Error exit;  // what wait() reports; no error for status 0
  bool hangsUntilStopped = false;
  Error startError;  // the start itself fails with this
  // Printed after `output`, each piece read on its own and in this order, from its stream
  // when the run was started with a separate error stream, else from the joined one.
  std::vector<FakePiece> pieces;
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
  // Waits until `n` starts were asked for (false after `bound`, a safety net only).
  bool waitForStarts(std::size_t n,
                     std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  std::vector<std::string> existing;  // tool names the look-up finds; empty: every name

  Result<std::unique_ptr<ChildProcess>> start(const Context& context,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const ProcessOptions& options) override;
  bool lookUpExecutable(const std::filesystem::path& program) override;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable started_;  // a start was asked for
  std::map<std::string, FakeRun> scripts_;
  std::vector<Start> starts_;
};

// Starts real threads, or refuses to while `refuse` is set. Keeps count of the bodies that
// have not yet returned (and released what they captured), so that a test that leaves a
// thread behind (detached) can wait for it before what the thread uses goes away.
class FakeThreads final : public ThreadLauncher {
 public:
  FakeThreads();
  std::atomic<bool> refuse{false};
  Result<std::jthread> startThread(std::function<void()> body) override;

  // Returns once every body started so far has returned and its captures are destroyed.
  void waitUntilAllEnded();

 private:
  struct Running;
  std::shared_ptr<Running> running_;  // shared with the threads, which may outlive this
};

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_FAKE_ENV_H_
