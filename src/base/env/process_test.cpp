#include "base/env/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/fake_env.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

ProcessLauncher& launcher() { return realProcessLauncher(); }

// Waits until the process is gone (a zombie counts as gone); false after five seconds.
bool waitUntilGone(pid_t pid) {
  const auto until = SteadyClock::now() + 5s;
  while (testing::processRuns(pid)) {
    if (SteadyClock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Writes an executable shell script into the temporary directory.
std::filesystem::path script(const testing::TempDir& dir, const std::string& name,
                             const std::string& body) {
  const auto path = dir.path() / name;
  testing::writeFileText(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(ProcessTest, OutputAndStatusTable) {
  testing::TempDir dir;
  struct Case {
    std::string body;
    std::string output;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"echo out", "out\n", ""},
      {"echo only-err >&2", "only-err\n", ""},
      {"echo a; echo b >&2; echo c; echo d >&2", "a\nb\nc\nd\n", ""},
      {"printf 'no newline'", "no newline", ""},
      {"echo printed; exit 1", "printed\n", "exit status 1"},
      {"exit 255", "", "exit status 255"},
      {"echo before; kill -TERM $$", "before\n", "signal: terminated"},
      {"cat; echo stdin-was-empty", "stdin-was-empty\n", ""},
      {"echo \"$#:$1:$2\"", "2:with space:\"quoted\"\n", ""},
  };
  for (const Case& c : cases) {
    const auto path = script(dir, "tool", c.body);
    const ProcessOutput r =
        runProcess(launcher(), Context::background(), path, {"with space", "\"quoted\""});
    EXPECT_EQ(r.output, c.output) << c.body;
    EXPECT_EQ(r.error.text(), c.error) << c.body;
    EXPECT_EQ(r.error.ok(), c.error.empty()) << c.body;
  }
}

// True when no child of this process is left to reap.
bool noChildLeft() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

TEST(ProcessTest, StartFailuresNameTheirCause) {
  testing::TempDir dir;
  const auto tool = script(dir, "tool", "echo ran\n");
  testing::writeFileText(dir.path() / "not-a-program", "plain text");
  ::chmod((dir.path() / "not-a-program").c_str(), 0755);
  testing::writeFileText(dir.path() / "not-executable", "#!/bin/sh\necho ran\n");
  ::chmod((dir.path() / "not-executable").c_str(), 0644);
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string d = dir.path().string();
  struct Case {
    std::filesystem::path program;
    std::filesystem::path workingDir;
    std::string error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {dir.path() / "missing", "", "fork/exec " + d + "/missing: No such file or directory",
       ErrorKind::kNotFound},
      {dir.path() / "not-a-program", "", "fork/exec " + d + "/not-a-program: Exec format error",
       ErrorKind::kFailed},
      {dir.path() / "not-executable", "", "fork/exec " + d + "/not-executable: Permission denied",
       ErrorKind::kFailed},
      {dir.path() / "folder", "", "fork/exec " + d + "/folder: Permission denied",
       ErrorKind::kFailed},
      {tool, dir.path() / "gone",
       "fork/exec " + tool.string() + ": chdir " + d + "/gone: No such file or directory",
       ErrorKind::kNotFound},
      {tool, dir.path() / "not-a-program",
       "fork/exec " + tool.string() + ": chdir " + d + "/not-a-program: Not a directory",
       ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    const ProcessOutput r = runProcess(launcher(), Context::background(), c.program, {},
                                       ProcessOptions{.workingDir = c.workingDir});
    EXPECT_EQ(r.error.text(), c.error);
    EXPECT_TRUE(r.error.is(c.kind)) << c.error;
    EXPECT_EQ(r.output, "") << c.error;
    EXPECT_TRUE(noChildLeft()) << "the failed child was not reaped: " << c.error;
  }

  const auto missing = dir.path() / "missing";
  EXPECT_FALSE(launcher().lookUpExecutable(missing));
  std::filesystem::create_directory(dir.path() / "irecovery");
  EXPECT_FALSE(launcher().lookUpExecutable(dir.path() / "irecovery"));
  EXPECT_TRUE(launcher().lookUpExecutable(dir.path() / "not-a-program"));
}

TEST(ProcessTest, NothingStartsForAnEndedContextOrANulByte) {
  testing::TempDir dir;
  ProcessOutput r;
  auto [ended, cancel] = withCancel(Context::background());
  cancel.cancel();
  const auto marker = dir.path() / "ran";
  const auto tool = script(dir, "tool", "touch '" + marker.string() + "'");
  r = runProcess(launcher(), ended, tool, {});
  EXPECT_EQ(r.error.text(), kContextCanceled);
  EXPECT_TRUE(r.error.is(ErrorKind::kCanceled));
  // The same tool with a live context runs: had the first run started it, it would have
  // finished before returning too.
  EXPECT_FALSE(std::filesystem::exists(marker)) << "no child may start";

  // Nothing with a NUL byte reaches the system cut short.
  r = runProcess(launcher(), Context::background(), tool, {std::string("a\0b", 3)});
  EXPECT_TRUE(r.error.is(ErrorKind::kInvalid)) << r.error.text();
  EXPECT_FALSE(std::filesystem::exists(marker));
  r = runProcess(launcher(), Context::background(), tool.string() + std::string("\0x", 2), {});
  EXPECT_TRUE(r.error.is(ErrorKind::kInvalid)) << r.error.text();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessTest, EndOfContextKillsTheWholeGroupPromptly) {
  testing::TempDir dir;
  const auto pids = dir.path() / "pids";
  // The tool leaves a grandchild that keeps the output pipe open.
  const auto tool =
      script(dir, "tool",
             "echo started\nsleep 30 &\necho $$ $! > '" + pids.string() + ".tmp'\nmv '" +
                 pids.string() + ".tmp' '" + pids.string() + "'\nwait\n");
  for (const bool byDeadline : {false, true}) {
    std::filesystem::remove(pids);
    testing::FakeClock clock;
    auto [ctx, cancel] = byDeadline ? withTimeout(Context::background(), clock, 2s)
                                    : withCancel(Context::background());
    // Once the tool is busy: the deadline passes, or a cancel comes.
    std::jthread ender([&clock, cancel = cancel, pids, byDeadline] {
      while (!std::filesystem::exists(pids)) std::this_thread::yield();
      if (byDeadline) {
        clock.advance(2s);
      } else {
        cancel.cancel();
      }
    });
    const auto start = SteadyClock::now();
    const ProcessOutput r = runProcess(launcher(), ctx, tool, {});
    const auto took = SteadyClock::now() - start;
    EXPECT_EQ(r.output, "started\n");
    EXPECT_EQ(r.error.text(), byDeadline ? kContextDeadlineExceeded : kContextCanceled);
    // The grandchild sleeps 30 s: holding the pipe, it must not delay the return.
    EXPECT_LT(took, 10s);
    pid_t child = 0;
    pid_t grandchild = 0;
    std::istringstream(testing::readFileText(pids)) >> child >> grandchild;
    EXPECT_TRUE(waitUntilGone(grandchild)) << "grandchild " << grandchild;
  }
}

TEST(ProcessTest, HelperInASessionOfItsOwnCannotHoldTheRunOpen) {
  testing::TempDir dir;
  const auto pids = dir.path() / "pids";
  // The tool leaves a helper in a new session (out of reach of the group kill) that keeps
  // the output pipe open, then exits.
  const auto tool = script(
      dir, "tool", "setsid sleep 30 &\necho $! > '" + pids.string() + "'\necho done\nexit 3\n");
  const auto start = SteadyClock::now();
  const ProcessOutput r = runProcess(launcher(), Context::background(), tool, {});
  EXPECT_LT(SteadyClock::now() - start, 10s) << "the run waited for the helper";
  EXPECT_EQ(r.output, "done\n");
  EXPECT_EQ(r.error.text(), "exit status 3");
  pid_t helper = 0;
  std::istringstream(testing::readFileText(pids)) >> helper;
  if (helper > 0) ::kill(helper, SIGKILL);
}

TEST(ProcessTest, ChildDiesWithTheThreadThatStartedIt) {
  testing::TempDir dir;
  const auto tool = script(dir, "tool", "echo up\nexec sleep 30\n");
  std::unique_ptr<ChildProcess> child;
  std::jthread([&] {
    Result<std::unique_ptr<ChildProcess>> started =
        launcher().start(Context::background(), tool, {});
    ASSERT_TRUE(started.ok()) << started.error().text();
    child = std::move(started).value();
  }).join();  // the starting thread is gone: its child gets the parent-death signal
  ASSERT_TRUE(child);
  std::string out;
  char buf[64];
  for (Result<std::size_t> n = child->read(buf, sizeof buf); n.ok() && n.value() > 0;
       n = child->read(buf, sizeof buf)) {
    out.append(buf, n.value());
  }
  EXPECT_EQ(child->wait().text(), "signal: killed");
}

TEST(ProcessTest, StreamingReadSeesOutputAsItArrives) {
  testing::TempDir dir;
  const auto gate = dir.path() / "gate";
  const auto tool = script(
      dir, "tool",
      "echo first\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done\necho second\n");
  Result<std::unique_ptr<ChildProcess>> child = launcher().start(Context::background(), tool, {});
  ASSERT_TRUE(child.ok()) << child.error().text();
  char buf[64];
  Result<std::size_t> n = child.value()->read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "first\n");  // while the tool still runs
  testing::writeFileText(gate, "");
  std::string rest;
  while ((n = child.value()->read(buf, sizeof buf)).ok() && n.value() > 0) {
    rest.append(buf, n.value());
  }
  EXPECT_EQ(rest, "second\n");
  EXPECT_TRUE(child.value()->wait().ok());
}

TEST(ProcessTest, NoDescriptorOfTheParentLeaksIntoTheChild) {
  testing::TempDir dir;
  const int leaky = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaky, 3);
  const int leakyHigh = ::dup2(leaky, 1000);
  ASSERT_EQ(leakyHigh, 1000);
  const auto tool = script(dir, "tool", "ls /proc/self/fd | sort -n | tr '\\n' ' '");
  const ProcessOutput r = runProcess(launcher(), Context::background(), tool, {});
  ::close(leaky);
  ::close(leakyHigh);
  // 0-2 and the descriptor that ls itself opens for the listing.
  EXPECT_EQ(r.output, "0 1 2 3 ");
  EXPECT_TRUE(r.error.ok());
}

TEST(ProcessTest, WorkingDirectory) {
  testing::TempDir dir;
  const auto work = dir.path() / "work";
  std::filesystem::create_directory(work);
  const auto tool = script(dir, "tool", "pwd -P\n");
  struct Case {
    std::filesystem::path workingDir;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {work, std::filesystem::canonical(work)},
      {"", std::filesystem::canonical(std::filesystem::current_path())},
  };
  const auto own = std::filesystem::current_path();
  for (const Case& c : cases) {
    const ProcessOutput r = runProcess(launcher(), Context::background(), tool, {},
                                       ProcessOptions{.workingDir = c.workingDir});
    EXPECT_TRUE(r.error.ok()) << r.error.text();
    EXPECT_EQ(r.output, c.expected.string() + "\n") << c.workingDir;
    EXPECT_EQ(std::filesystem::current_path(), own) << "the service's own working directory moved";
  }
}

TEST(ProcessTest, ManyConcurrentRunsKeepTheirOwnOutput) {
  testing::TempDir dir;
  const auto tool = script(dir, "tool", "echo \"$1\"; sleep 0.05; echo \"$1\" >&2");
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      const ProcessOutput r =
          runProcess(launcher(), Context::background(), tool, {std::to_string(i)});
      if (r.output != std::to_string(i) + "\n" + std::to_string(i) + "\n" || !r.error.ok()) {
        ++wrong;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

void onSignal(int) {}

constexpr long kLibcOwnSignal = 32;  // below SIGRTMIN: the C library's thread cancellation

// Sets up signals as a service might, runs a child that shows its signal state, writes that
// and the caller's own state to standard error, and ends the process.
[[noreturn]] void showSignalStateOfAChild() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGRTMAX, SIG_IGN);
  // Ignored as in a service started by posix_spawn; the C library keeps this one for itself
  // and will not set it. The kernel's sigaction starts with the handler.
  const std::uint64_t ignore[4] = {reinterpret_cast<std::uint64_t>(SIG_IGN), 0, 0, 0};
  ::syscall(SYS_rt_sigaction, kLibcOwnSignal, ignore, nullptr, sizeof(std::uint64_t));
  struct sigaction handled {};
  handled.sa_handler = onSignal;
  ::sigaction(SIGTERM, &handled, nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  const ProcessOutput r =
      runProcess(launcher(), Context::background(), "/bin/cat", {"/proc/self/status"});
  std::istringstream lines(r.output);
  std::string shown;
  for (std::string line; std::getline(lines, line);) {
    // (A handler never outlives exec; an ignored or a blocked signal does.)
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) shown += line + "\n";
  }
  // The caller's own dispositions and mask stay as it set them.
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  shown += now.sa_handler == SIG_IGN ? "service: SIGPIPE ignored" : "service: SIGPIPE reset";
  ::sigaction(SIGTERM, nullptr, &now);
  shown += now.sa_handler == onSignal ? ", SIGTERM handled" : ", SIGTERM reset";
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  shown += sigismember(&mask, SIGUSR1) && !sigismember(&mask, SIGINT) ? ", mask kept\n"
                                                                      : ", mask changed\n";
  std::fputs(shown.c_str(), stderr);
  std::_Exit(r.error.ok() ? 0 : 1);
}

// The launcher reads which signals the service catches or ignores once, at its first start:
// this runs in a fresh copy of the test program (a death test), whose first start comes after
// the changes, as a service's first start comes after its set-up.
TEST(ProcessDeathTest, ChildGetsDefaultSignalActionsAndAnEmptyMask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(showSignalStateOfAChild(), ::testing::ExitedWithCode(0),
              "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"
              "service: SIGPIPE ignored, SIGTERM handled, mask kept\n");
}

}  // namespace
}  // namespace orrelin
