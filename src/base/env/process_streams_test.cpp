// The launcher's standard streams (process.h) against real children: standard error through
// a pipe of its own beside standard output, and the child's standard descriptors whatever the
// service's own are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/env/process.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

ProcessLauncher& launcher() { return realProcessLauncher(); }

// Writes an executable shell script into the temporary directory.
std::filesystem::path script(const testing::TempDir& dir, const std::string& name,
                             const std::string& body) {
  const auto path = dir.path() / name;
  testing::writeFileText(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Everything a child with its own error pipe writes, per stream.
struct Streams {
  std::string output;
  std::string error;
  Error waited;
};

Streams readApart(const std::filesystem::path& tool,
                  const Context& context = Context::background()) {
  Streams s;
  Result<std::unique_ptr<ChildProcess>> child =
      launcher().start(context, tool, {}, ProcessOptions{.separateErrorStream = true});
  if (!child.ok()) {
    s.waited = child.error();
    return s;
  }
  char buf[4096];
  OutputStream from = OutputStream::kOutput;
  for (Result<std::size_t> n = child.value()->readFrom(buf, sizeof buf, from);
       n.ok() && n.value() > 0; n = child.value()->readFrom(buf, sizeof buf, from)) {
    (from == OutputStream::kError ? s.error : s.output).append(buf, n.value());
  }
  s.waited = child.value()->wait();
  return s;
}

// The service may run with some of its standard descriptors closed; then the output pipe gets
// one of their numbers, and the child must still read /dev/null and write to the pipe.
TEST(ProcessTest, StandardStreamsWhateverTheServicesOwnAre) {
  testing::TempDir dir;
  const auto tool = script(dir, "tool",
                           "ls /proc/self/fd | sort -n | tr '\\n' ' '; echo\n"
                           "readlink /proc/$$/fd/0\n"
                           "[ \"$(readlink /proc/$$/fd/1)\" = \"$(readlink /proc/$$/fd/2)\" ] && "
                           "echo one-pipe\n"
                           "echo to-stderr >&2\n");
  const std::vector<int> closedSets[] = {{}, {0}, {1}, {0, 1}, {0, 1, 2}};
  for (const std::vector<int>& closed : closedSets) {
    int saved[3] = {-1, -1, -1};
    for (int fd : closed) {
      saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ASSERT_GE(saved[fd], 3);
      ::close(fd);
    }
    const ProcessOutput r = runProcess(launcher(), Context::background(), tool, {});
    const Streams apart = readApart(tool);
    for (int fd : closed) {
      ::dup2(saved[fd], fd);
      ::close(saved[fd]);
    }
    std::string closedText;
    for (int fd : closed) closedText += std::to_string(fd) + " ";
    EXPECT_EQ(r.output, "0 1 2 3 \n/dev/null\none-pipe\nto-stderr\n") << "closed: " << closedText;
    EXPECT_TRUE(r.error.ok()) << "closed: " << closedText << r.error.text();
    EXPECT_EQ(apart.output, "0 1 2 3 \n/dev/null\n") << "closed: " << closedText;
    EXPECT_EQ(apart.error, "to-stderr\n") << "closed: " << closedText;
  }
}

TEST(ProcessTest, ErrorStreamThroughAPipeOfItsOwn) {
  testing::TempDir dir;
  const struct {
    std::string body;
    std::string output;
    std::string error;
    std::string waited;
  } cases[] = {
      {"echo out1; echo err1 >&2; printf out2; echo err2 >&2", "out1\nout2", "err1\nerr2\n", ""},
      {"[ \"$(readlink /proc/$$/fd/1)\" != \"$(readlink /proc/$$/fd/2)\" ] && echo two-pipes",
       "two-pipes\n", "", ""},
      {"echo only-err >&2; exit 3", "", "only-err\n", "exit status 3"},
      // A full pipe of either stream never stalls the other: both are read as they fill.
      {"head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero; echo end >&2",
       std::string(300000, '\0'), std::string(300000, '\0') + "end\n", ""},
      // Standard error closed early, standard output goes on (and the other way round).
      {"exec 2>&-; echo still", "still\n", "", ""},
      {"exec 1>&-; echo still >&2", "", "still\n", ""},
  };
  for (const auto& c : cases) {
    const Streams s = readApart(script(dir, "tool", c.body));
    EXPECT_EQ(s.output, c.output) << c.body;
    EXPECT_EQ(s.error, c.error) << c.body;
    EXPECT_EQ(s.waited.text(), c.waited) << c.body;
  }
  // runProcess joins the streams whatever it is asked.
  const ProcessOutput joined =
      runProcess(launcher(), Context::background(), script(dir, "tool", "echo a; echo b >&2"), {},
                 ProcessOptions{.separateErrorStream = true});
  EXPECT_EQ(joined.output, "a\nb\n");
}

TEST(ProcessTest, CancelEndsARunWithTwoPipes) {
  testing::TempDir dir;
  const auto tool = script(dir, "tool", "echo started >&2\nexec sleep 30\n");
  auto [ctx, cancel] = withCancel(Context::background());
  Result<std::unique_ptr<ChildProcess>> child =
      launcher().start(ctx, tool, {}, ProcessOptions{.separateErrorStream = true});
  ASSERT_TRUE(child.ok()) << child.error().text();
  char buf[64];
  OutputStream from = OutputStream::kOutput;
  Result<std::size_t> n = child.value()->readFrom(buf, sizeof buf, from);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "started\n");
  EXPECT_EQ(from, OutputStream::kError);
  cancel.cancel();
  while ((n = child.value()->readFrom(buf, sizeof buf, from)).ok() && n.value() > 0) {
  }
  EXPECT_EQ(child.value()->wait().text(), kContextCanceled);
}

}  // namespace
}  // namespace orrelin
