/*
 * Stands in for the clock, the file system, the process launcher and the thread launcher in unit
 * tests. The file system does real work on disk and puts wrappers around opened files that fail or
 * stall on request; the launcher plays scripted output without starting a process. The clock moves
 * only when a test advances it, and runs the alarms that fall due on the way. Gates and condition
 * variables let a test wait for a state to be reached instead of sleeping.
 */
#include "support/fake_env.h"

#include <gtest/gtest.h>

#include "base/event.h"
#include "base/platform/system_dirs.h"
#include "base/utf8_path.h"

#include <condition_variable>

namespace orrelin::testing {
namespace {

// Passes writes on to a real file unless told to fail or stall. Whether it does so is fixed when
// the file is opened, while the error itself is read from the owner at each call. The owner is
// held by reference and must outlive the file.
class FaultyFile final : public WritableFile {
 public:
  // `gate`: where every write waits first; null for none.
  FaultyFile(std::unique_ptr<WritableFile> inner, FaultyFileSystem& owner, bool fails,
             bool closeFails, std::shared_ptr<WriteGate> gate)
      : inner_(std::move(inner)),
        owner_(owner),
        fails_(fails),
        closeFails_(closeFails),
        gate_(std::move(gate)) {}
  Error append(std::string_view data) override {
    // The gate comes before the failure, so a write can be made to stall first and fail once
    // released.
    if (gate_) gate_->pass();
    if (!fails_) return inner_->append(data);
    // A failing write is counted and leaves the real file as it was; writes that go through are
    // not counted here.
    ++owner_.writes;
    return owner_.writeError;
  }
  Error close() override {
    // The real file is closed in either case, so its handle is released even when a failure is
    // reported.
    Error closed = inner_->close();
    return closeFails_ ? owner_.closeError : closed;
  }

 private:
  std::unique_ptr<WritableFile> inner_;
  FaultyFileSystem& owner_;
  const bool fails_;
  const bool closeFails_;
  const std::shared_ptr<WriteGate> gate_;
};

class FaultyReadableFile final : public ReadableFile {
 public:
  // `gate`: where every read waits first; null for none.
  FaultyReadableFile(std::unique_ptr<ReadableFile> inner, FaultyFileSystem& owner, bool fails,
                     std::shared_ptr<WriteGate> gate)
      : inner_(std::move(inner)), owner_(owner), fails_(fails), gate_(std::move(gate)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (gate_) gate_->pass();
    if (fails_) return owner_.readError;
    Result<std::size_t> n = inner_->read(buffer, size);
    // Counts the bytes delivered, not those asked for; a failed read adds nothing.
    if (n.ok()) owner_.bytesRead += static_cast<std::int64_t>(n.value());
    return n;
  }
  std::int64_t size() const override { return inner_->size(); }

 private:
  std::unique_ptr<ReadableFile> inner_;
  FaultyFileSystem& owner_;
  const bool fails_;
  const std::shared_ptr<WriteGate> gate_;
};

// Sends a held file's writer and its move through the owner's fault rules; removing and truncating
// go straight to the real file.
class FaultyHeldFile final : public HeldFile {
 public:
  FaultyHeldFile(std::unique_ptr<HeldFile> inner, FaultyFileSystem& owner,
                 std::filesystem::path path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}
  Result<std::unique_ptr<WritableFile>> openWriter() override {
    // The rules are matched against the path the file was held under, which stays the same after
    // moveTo.
    return owner_.wrap(path_, inner_->openWriter());
  }
  Error moveTo(const std::filesystem::path& to) override {
    if (owner_.renameError) return owner_.renameError;
    return inner_->moveTo(to);
  }
  Error remove() override { return inner_->remove(); }
  Error truncate() override { return inner_->truncate(); }

 private:
  std::unique_ptr<HeldFile> inner_;
  FaultyFileSystem& owner_;
  const std::filesystem::path path_;
};

// Plays a FakeRun as a child process: first its pieces of output in order, then either the end or
// a wait for the context to end.
class FakeChild final : public ChildProcess {
 public:
  FakeChild(const Context& context, FakeRun run, bool separate)
      : context_(context), run_(std::move(run)), separate_(separate) {
    // The plain output becomes the first piece, so it is read before the scripted pieces. When it
    // is empty, readFrom skips it.
    run_.pieces.insert(run_.pieces.begin(), FakePiece{OutputStream::kOutput, run_.output});
  }

  Result<std::size_t> readFrom(char* buffer, std::size_t size, OutputStream& from) override {
    while (next_ < run_.pieces.size()) {
      FakePiece& piece = run_.pieces[next_];
      if (piece.text.empty()) {
        ++next_;
        continue;
      }
      // A piece larger than the buffer is handed out in parts: "abcdef" with a size of 4 gives
      // "abcd", then "ef". The emptied piece is skipped on the next call, because a result of 0
      // would mean the end of output.
      const std::size_t n = std::min(size, piece.text.size());
      piece.text.copy(buffer, n);
      piece.text.erase(0, n);
      // Without a separate error stream, text scripted for it is reported as standard output, in
      // its place among the other pieces.
      from = separate_ ? piece.stream : OutputStream::kOutput;
      return n;
    }
    if (run_.hangsUntilStopped) {
      // Waits for the context's end (a cancel, or its deadline on its clock), as the real
      // launcher's poll does.
      Event never;
      (void)never.wait(context_);
    }
    return std::size_t{0};
  }

  Error wait() override {
    // A hanging run ends with the context's error, and its scripted exit is not used.
    if (run_.hangsUntilStopped) return context_.err();
    return run_.exit;
  }

 private:
  const Context context_;
  FakeRun run_;
  const bool separate_;
  std::size_t next_ = 0;
};

}  // namespace

// Both clocks start at fixed values, so times computed from them are the same in every run.
FakeClock::FakeClock()
    : steady_(SteadyClock::time_point(std::chrono::hours(1000))),
      system_(SystemClock::from_time_t(1714561387)) {}

SteadyClock::time_point FakeClock::steadyNow() const {
  std::lock_guard lock(mu_);
  return steady_;
}

SystemClock::time_point FakeClock::systemNow() const {
  std::lock_guard lock(mu_);
  return system_;
}

Result<Alarm> FakeClock::alarmAt(SteadyClock::time_point when, std::function<void()> fire) const {
  return alarms_.add(when, std::move(fire));
}

// Moves both clocks by the same amount. It takes the lock itself, so a caller must not hold it.
void FakeClock::moveTo(SteadyClock::time_point to) {
  std::lock_guard lock(mu_);
  system_ += std::chrono::duration_cast<SystemClock::duration>(to - steady_);
  steady_ = to;
}

// Steps from alarm to alarm, so that each one sees its own time on the clock. With alarms 10 s and
// 30 s ahead, advancing by 20 s stops at 10, runs the first, and ends at 20 with the second still
// pending. The next alarm is looked up afresh each round, so one set by a callback within the span
// runs too. The clock's lock is not held while alarms run, so they may read the time.
void FakeClock::advance(SteadyClock::duration by) {
  if (by < SteadyClock::duration::zero()) {
    ADD_FAILURE() << "a steady clock never goes back";
    return;
  }
  const SteadyClock::time_point target = steadyNow() + by;
  for (;;) {
    const std::optional<SteadyClock::time_point> next = alarms_.nextDue();
    if (!next || *next > target) break;
    // One set for a time that had passed goes off at the clock's time.
    if (*next > steadyNow()) moveTo(*next);
    (void)alarms_.runDue(*next);
  }
  moveTo(target);
}

bool FakeClock::waitForAlarmAt(SteadyClock::time_point when,
                               std::chrono::milliseconds bound) const {
  return alarms_.waitForPending(when, bound);
}

// The arrival is counted before the wait, so waitForArrivals can see a caller that is still
// blocked here. Once opened, the gate stays open and later callers pass straight through.
void WriteGate::pass() {
  std::unique_lock lock(mu_);
  ++arrivals_;
  // Arrivals and opening share one condition variable, so all waiters are woken and each checks
  // its own condition.
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_; });
}

void WriteGate::open() {
  std::lock_guard lock(mu_);
  open_ = true;
  changed_.notify_all();
}

bool WriteGate::waitForArrivals(int n, std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, bound, [&] { return arrivals_ >= n; });
}

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::wrap(
    const std::filesystem::path& path, Result<std::unique_ptr<WritableFile>> file) {
  // A real failure to open is returned as it is; only an opened file is wrapped.
  if (!file.ok()) return file;
  const auto named = [&path](const std::string& piece) {
    // Matches part of the file name, not of its folders: "part" matches "a.part". An empty piece
    // has to be ruled out first, as find would report it in every name.
    return !piece.empty() && path.filename().string().find(piece) != std::string::npos;
  };
  return std::unique_ptr<WritableFile>(
      new FaultyFile(std::move(file).value(), *this, named(failWritesTo), named(failClosesTo),
                     named(stallWritesTo) ? stalledWrites : nullptr));
}

Result<std::unique_ptr<HeldFile>> FaultyFileSystem::holdFile(const std::filesystem::path& path) {
  // Checked before the real call, so an injected failure touches nothing on disk.
  if (holdError) return holdError;
  Result<std::unique_ptr<HeldFile>> held = realFileSystem().holdFile(path);
  if (!held.ok()) return held;
  return std::unique_ptr<HeldFile>(new FaultyHeldFile(std::move(held).value(), *this, path));
}

Result<std::unique_ptr<ReadableFile>> FaultyFileSystem::openRegularFile(
    const std::filesystem::path& path) {
  // The real file is opened first, so a missing one gives its own error; the scripted read error
  // shows up only in read.
  Result<std::unique_ptr<ReadableFile>> file = realFileSystem().openRegularFile(path);
  if (!file.ok()) return file;
  const auto named = [&path](const std::string& piece) {
    return !piece.empty() && path.filename().string().find(piece) != std::string::npos;
  };
  return std::unique_ptr<ReadableFile>(
      new FaultyReadableFile(std::move(file).value(), *this, named(failReadsFrom),
                             named(stallReadsFrom) ? stalledReads : nullptr));
}

Error FaultyFileSystem::removeUnheldFile(const std::filesystem::path& path) {
  return realFileSystem().removeUnheldFile(path);
}

Result<std::vector<std::filesystem::path>> FaultyFileSystem::listDir(
    const std::filesystem::path& dir) {
  return realFileSystem().listDir(dir);
}

Error FaultyFileSystem::keepDirPrivate(const std::filesystem::path& dir) {
  if (privateDirError) return privateDirError;
  return realFileSystem().keepDirPrivate(dir);
}

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::createFile(
    const std::filesystem::path& path) {
  return wrap(path, realFileSystem().createFile(path));
}

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::createNewFile(
    const std::filesystem::path& path) {
  return wrap(path, realFileSystem().createNewFile(path));
}

Error FaultyFileSystem::renameFile(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  // The injected error leaves both paths as they were.
  if (renameError) return renameError;
  return realFileSystem().renameFile(from, to);
}

Error FaultyFileSystem::removeFile(const std::filesystem::path& path) {
  return realFileSystem().removeFile(path);
}

Error FaultyFileSystem::removeDirTree(const std::filesystem::path& dir) {
  // With an error set the tree stays on disk in full.
  if (removeTreeError) return removeTreeError;
  return realFileSystem().removeDirTree(dir);
}

Error FaultyFileSystem::makeDirs(const std::filesystem::path& dir, unsigned permission) {
  return realFileSystem().makeDirs(dir, permission);
}

bool FaultyFileSystem::isExistingNonDirectory(const std::filesystem::path& path) {
  return realFileSystem().isExistingNonDirectory(path);
}

void FakeProcessLauncher::script(const std::string& key, FakeRun run) {
  std::lock_guard lock(mu_);
  // A new script replaces the old one under the same key. It is not used up: each matching start
  // gets a fresh copy of it.
  scripts_[key] = std::move(run);
}

std::vector<FakeProcessLauncher::Start> FakeProcessLauncher::starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}

namespace {

// The tool's name: the file name without the platform's executable suffix.
std::string toolName(const std::filesystem::path& program) {
  std::string name = utf8Path(program.filename());
  const std::string_view suffix = executableSuffix();
  if (!suffix.empty() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return name;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> FakeProcessLauncher::start(
    const Context& context, const std::filesystem::path& program,
    const std::vector<std::string>& args, const ProcessOptions& options) {
  // A start under a context that has already ended is refused before it is recorded, so starts()
  // does not show it.
  if (Error e = context.err()) return e;
  const std::string name = toolName(program);
  FakeRun run{"ERROR: Unable to connect to device\n", Error("exit status 255")};
  {
    std::lock_guard lock(mu_);
    starts_.push_back(Start{name, args, context.deadline(), options});
    started_.notify_all();
    // The tool's name with its first argument wins over the name alone: "idevice_id -l" is tried
    // before "idevice_id". Dashes are part of the key.
    auto it = args.empty() ? scripts_.end() : scripts_.find(name + " " + args.front());
    if (it == scripts_.end()) it = scripts_.find(name);
    if (it != scripts_.end()) run = it->second;
  }
  // Checked after the start was recorded, so a start scripted to fail still counts in starts() and
  // waitForStarts().
  if (run.startError) return run.startError;
  return std::unique_ptr<ChildProcess>(
      new FakeChild(context, std::move(run), options.separateErrorStream));
}

bool FakeProcessLauncher::waitForStarts(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return started_.wait_for(lock, bound, [this, n] { return starts_.size() >= n; });
}

bool FakeProcessLauncher::lookUpExecutable(const std::filesystem::path& program) {
  std::lock_guard lock(mu_);
  // An empty list means that every program is found; once it has entries, only the tools named
  // there are.
  if (existing.empty()) return true;
  return std::find(existing.begin(), existing.end(), toolName(program)) != existing.end();
}

// Shared between the launcher and the threads' bodies, so a body that ends after the launcher is
// gone still has a valid count to lower.
struct FakeThreads::Running {
  std::mutex mu;
  std::condition_variable ended;
  int count = 0;
};

FakeThreads::FakeThreads() : running_(std::make_shared<Running>()) {}

Result<std::jthread> FakeThreads::startThread(std::function<void()> body) {
  if (refuse) {
    return Error(ErrorKind::kUnavailable,
                 "cannot start a thread: Resource temporarily unavailable");
  }
  {
    // Counted before the thread starts, so waitUntilAllEnded cannot miss one that has been
    // launched but not yet run.
    std::lock_guard lock(running_->mu);
    ++running_->count;
  }
  auto counted = [running = running_, body = std::move(body)]() mutable {
    body();
    body = nullptr;  // what the body captured goes before the count says it ended
    std::lock_guard lock(running->mu);
    --running->count;
    running->ended.notify_all();
  };
  Result<std::jthread> thread = realThreadLauncher().startThread(std::move(counted));
  // No body will run to lower the count, so it is taken back here; otherwise waitUntilAllEnded
  // would wait forever.
  if (!thread.ok()) {
    std::lock_guard lock(running_->mu);
    --running_->count;
  }
  return thread;
}

// Returns at once when nothing is running. It waits for the bodies to finish, not for the threads
// to be joined, which remains with the holders of the jthreads.
void FakeThreads::waitUntilAllEnded() {
  std::unique_lock lock(running_->mu);
  running_->ended.wait(lock, [this] { return running_->count == 0; });
}

}  // namespace orrelin::testing
