/*
 * Runs real shell scripts from a temporary directory through runProcess and through the launcher's
 * start, read and wait, and checks the collected output and the error text. Scripts and tests meet
 * through files: a marker shows that a script ran, a gate lets it go on, and a pid file names
 * processes to look for afterwards. Tests about prompt return compare the time taken with a bound
 * far below the 30-second sleeps in their scripts.
 */
#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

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
  // The "#!" line lets the system execute the text file directly. Writing the same name again
  // replaces the body, which the table test relies on when it reuses "tool" for each row.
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
  // Standard output and standard error are expected merged in the order written, and output
  // printed before a failure is kept beside the error. The last row prints the argument count and
  // both arguments, so splitting at the space or dropping the quotes would show.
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

TEST(ProcessTest, StartFailures) {
  testing::TempDir dir;
  const auto missing = dir.path() / "missing";
  ProcessOutput r = runProcess(launcher(), Context::background(), missing, {});
  EXPECT_EQ(r.error.text(), "fork/exec " + missing.string() + ": No such file or directory");
  EXPECT_EQ(r.output, "");

  testing::writeFileText(dir.path() / "not-a-program", "plain text");
  ::chmod((dir.path() / "not-a-program").c_str(), 0755);
  // The file is executable but has neither a "#!" line nor a binary format, so the start itself
  // must fail. Falling back to a shell would put the shell's complaint into the output, which is
  // expected to be empty.
  r = runProcess(launcher(), Context::background(), dir.path() / "not-a-program", {});
  EXPECT_FALSE(r.error.ok());
  EXPECT_EQ(r.output, "");

  EXPECT_FALSE(launcher().lookUpExecutable(missing));
  std::filesystem::create_directory(dir.path() / "irecovery");
  EXPECT_FALSE(launcher().lookUpExecutable(dir.path() / "irecovery"));
  // The lookup accepts this file although it cannot be run: it does not judge the content. The
  // directory above is refused even though its name is right.
  EXPECT_TRUE(launcher().lookUpExecutable(dir.path() / "not-a-program"));

  auto [ended, cancel] = withCancel(Context::background());
  // The context has ended before the run begins, so the error must be the context's own.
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
  // The explicit length keeps the NUL and the "x" after it. Cut at the NUL, this path would name
  // the real tool, and the marker would appear.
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
    // Without this, the second round could read the first round's pids and check a process that is
    // long gone.
    std::filesystem::remove(pids);
    auto [ctx, cancel] =
        byDeadline ? withTimeout(Context::background(), 2s) : withCancel(Context::background());
    std::jthread canceller;
    if (!byDeadline) {
      // The script writes the pids to a temporary name and renames it, so once the file exists it
      // is complete. Cancelling only then ensures that the grandchild has already been started.
      canceller = std::jthread([cancel = cancel, pids] {
        while (!std::filesystem::exists(pids)) std::this_thread::yield();
        cancel.cancel();
      });
    }
    const auto start = SteadyClock::now();
    const ProcessOutput r = runProcess(launcher(), ctx, tool, {});
    const auto took = SteadyClock::now() - start;
    EXPECT_EQ(r.output, "started\n");
    // The tool dies from a kill, yet the reported error must be the reason the context ended, not
    // the signal.
    EXPECT_EQ(r.error.text(), byDeadline ? kContextDeadlineExceeded : kContextCanceled);
    // The grandchild sleeps 30 s: holding the pipe, it must not delay the return.
    EXPECT_LT(took, 10s);
    pid_t child = 0;
    pid_t grandchild = 0;
    std::istringstream(testing::readFileText(pids)) >> child >> grandchild;
    // The run does not wait for the grandchild itself, so its end may show slightly later and is
    // polled for.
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
  // The helper still holds the write end of the pipe, so no end of file arrives when the tool
  // exits. The run has to finish on the tool's exit and still deliver "done" and status 3.
  const ProcessOutput r = runProcess(launcher(), Context::background(), tool, {});
  EXPECT_LT(SteadyClock::now() - start, 10s) << "the run waited for the helper";
  EXPECT_EQ(r.output, "done\n");
  EXPECT_EQ(r.error.text(), "exit status 3");
  pid_t helper = 0;
  std::istringstream(testing::readFileText(pids)) >> helper;
  // The run leaves the helper alive, so the test ends it. The check matters because kill with pid
  // 0 would signal the test's own process group.
  if (helper > 0) ::kill(helper, SIGKILL);
}

TEST(ProcessTest, ChildDiesWithTheThreadThatStartedIt) {
  testing::TempDir dir;
  // With exec, sleep takes over the shell's process. Otherwise the signal would end only the
  // shell, and a separate sleep would keep the pipe open and the read loop below waiting.
  const auto tool = script(dir, "tool", "echo up\nexec sleep 30\n");
  std::unique_ptr<ChildProcess> child;
  std::jthread([&] {
    Result<std::unique_ptr<ChildProcess>> started =
        launcher().start(Context::background(), tool, {});
    ASSERT_TRUE(started.ok()) << started.error().text();
    child = std::move(started).value();
  }).join();  // the starting thread is gone: its child gets the parent-death signal
  // A failed ASSERT inside the lambda leaves only the lambda, so the test body has to check again.
  ASSERT_TRUE(child);
  std::string out;
  char buf[64];
  // A count of zero means end of output. The text is not compared, because the kill may come
  // before or after "up" is printed.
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
  // The script cannot finish until the gate exists, so a read that waited for a full buffer or for
  // end of file would never return here.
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
  // Numbers 0 to 2 exist in the child anyway, so a leak could only be seen from 3 upwards.
  ASSERT_GE(leaky, 3);
  // A new descriptor takes the lowest free number, so ls gets 3 when nothing leaked. A leaked 7,
  // for example, would make the line "0 1 2 3 7 ".
  const auto tool = script(dir, "tool", "ls /proc/self/fd | sort -n | tr '\\n' ' '");
  const ProcessOutput r = runProcess(launcher(), Context::background(), tool, {});
  ::close(leaky);
  // 0-2 and the descriptor that ls itself opens for the listing.
  EXPECT_EQ(r.output, "0 1 2 3 ");
  EXPECT_TRUE(r.error.ok());
}

TEST(ProcessTest, ManyConcurrentRunsKeepTheirOwnOutput) {
  testing::TempDir dir;
  // The pause between the two lines makes the runs overlap, so output crossing between their pipes
  // would be noticed.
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
  // Destroying the jthreads joins them, so every run has been counted before the total is read.
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orrelin
