// The front-end in a real pseudo-terminal: the progress bar is one line redrawn in place with
// carriage returns (where a pipe gets plain lines: cli_signals_posix_test.cpp), Ctrl-C typed at
// the terminal reaches the front-end and not the service it started, and the confirmation
// word is typed at the prompt.
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

#include "cli/text_width.h"
#include "e2e/cli_fixture.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

constexpr unsigned short kColumns = 80;

// A program on the slave side of a new pseudo-terminal of kColumns columns, as its
// controlling terminal and its standard input, output and error.
class PtyProcess {
 public:
  PtyProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::filesystem::path& cwd) {
    std::vector<std::string> words{exe.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars = env;
    std::vector<char*> argv = cStrings(words);
    std::vector<char*> envp = cStrings(vars);
    const std::string dir = cwd.string();
    winsize size{24, kColumns, 0, 0};
    // Only async-signal-safe calls in the child: the test runs threads (the HTTPS server).
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) ADD_FAILURE() << "forkpty: " << std::strerror(errno);
  }
  ~PtyProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads until the output holds `text` `times` times; false when it ended or `bound` passed
  // first (a safety net only).
  bool waitFor(const std::string& text, int times = 1, std::chrono::milliseconds bound = 30s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (occurrences(text) < times) {
      if (std::chrono::steady_clock::now() >= until || !readSome(100)) {
        return occurrences(text) >= times;
      }
    }
    return true;
  }
  void type(const std::string& keys) {
    [[maybe_unused]] const ssize_t n = ::write(master_, keys.data(), keys.size());
  }
  // Reads to the end of the output (the slave side closed) and returns the exit status.
  int finish(std::chrono::milliseconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until && readSome(100)) {
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return output_; }

 private:
  static std::vector<char*> cStrings(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
  }
  int occurrences(const std::string& text) const {
    int n = 0;
    for (std::size_t at = output_.find(text); at != std::string::npos;
         at = output_.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  // False once the slave side is closed (EIO) or on another error.
  bool readSome(int waitMs) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) == 0) return true;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// A test suite of its own: gtest takes a fixture of another file for another class.
class CliTerminalStallTest : public CliStallTest {};

TEST_F(CliTerminalStallTest, OnATerminalTheBarIsOneLineRedrawnInPlace) {
  PtyProcess cli(installCli(install), {"download", "Watch6,1"}, install.environment(env()),
                 install.root());
  // Two drawings of the bar at the half, where the transfer stalls.
  ASSERT_TRUE(cli.waitFor("50%", 2)) << cli.output();
  cli.type("\x03");  // Ctrl-C, as the terminal's line discipline turns it into SIGINT
  EXPECT_EQ(cli.finish(), 1) << cli.output();
  const std::string& out = cli.output();

  // The terminal writes each line feed as CR LF.
  const std::size_t headingEnd = out.find("\r\n");
  const std::size_t note = out.find("Отмена загрузки…");
  ASSERT_NE(headingEnd, std::string::npos) << out;
  ASSERT_NE(note, std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("Загрузка Watch6_Restore.ipsw: watchOS 10.6.1 (21U580)")) << out;
  std::string bars = out.substr(headingEnd + 2, note - headingEnd - 2);
  // The terminal echoes the typed Ctrl-C as "^C" where the cursor stands.
  if (const std::size_t echo = bars.find("^C"); echo != std::string::npos) bars.erase(echo, 2);
  EXPECT_EQ(bars.find('\n'), std::string::npos) << "the bar never moves to a new line: " << bars;
  int drawings = 0;
  for (std::size_t start = 0; start < bars.size();) {
    ASSERT_EQ(bars[start], '\r') << "each drawing starts at the line's start: " << bars;
    const std::size_t end = std::min(bars.find('\r', start + 1), bars.size());
    const std::string drawing = bars.substr(start + 1, end - start - 1);
    EXPECT_LT(cli::displayWidth(drawing), kColumns) << drawing;
    if (drawing.starts_with("[") && drawing.find("50%  2,0 МБ из 4,0 МБ") != std::string::npos) {
      ++drawings;
    }
    start = end;
  }
  EXPECT_GE(drawings, 2) << bars;
  EXPECT_NE(out.find("загрузка отменена"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(partialFile));
}

TEST(CliTerminal, TheConfirmationWordIsTypedAndTheStepBarFollowsTheRestore) {
  TestInstall install;
  writeFileText(install.fakeDir() / "dfu.out", kWatchInDfuQuery);
  install.script("irecovery.q", "cat dfu.out\n");
  install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\n");
  install.script("idevicerestore.ecid",
                 "out progress: 2 0.250000\nwait-for go\nout progress: 2 0.750000\nout DONE\n");
  const std::filesystem::path ipsw = install.root() / "Watch6,1_Restore.ipsw";
  writeFileText(ipsw, "PK\x03\x04");
  PtyProcess cli(installCli(install), {"restore", ipsw.string()}, install.environment({}),
                 install.root());
  ASSERT_TRUE(cli.waitFor("введите ПРОШИТЬ: ")) << cli.output();
  cli.type("ПРОШИТЬ\n");
  ASSERT_TRUE(cli.waitFor("  25%  загрузка файловой системы")) << cli.output();
  writeFileText(install.fakeDir() / "go", "");
  EXPECT_EQ(cli.finish(), 0) << cli.output();
  const std::string& out = cli.output();
  EXPECT_NE(out.find("\r[" + std::string(9, '=') + ">"), std::string::npos) << out;
  EXPECT_NE(out.find("  75%  загрузка файловой системы"), std::string::npos) << out;
  EXPECT_NE(out.find("DONE\r\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("Восстановление завершено.\r\n")) << out;
}

}  // namespace
}  // namespace orrelin::testing
