// The Windows launcher against the fake device tool built as a Windows program: its
// scripts (tests/fake_device_tool.cpp) print, exit, and start a child that holds the output
// pipe; its calls.log shows the arguments as the tool's runtime read them.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/env/process.h"
#include "base/internal/wide_text_win.h"
#include "base/utf8_path.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

ProcessLauncher& launcher() { return realProcessLauncher(); }

// A folder of scripts, which the fake tool finds through ORRELIN_FAKE_DIR, and a bin of
// copies of the tool.
class FakeTools {
 public:
  FakeTools() {
    ::SetEnvironmentVariableW(L"ORRELIN_FAKE_DIR", toWide(utf8Path(dir_.path())).c_str());
  }
  ~FakeTools() { ::SetEnvironmentVariableW(L"ORRELIN_FAKE_DIR", nullptr); }

  const std::filesystem::path& dir() const { return dir_.path(); }
  // A copy of the fake tool named `name` (UTF-8, with ".exe") in `folder` under the dir.
  std::filesystem::path install(const std::string& folder, const std::string& name) const {
    const std::filesystem::path target = dir() / pathFromUtf8(folder);
    std::filesystem::create_directories(target);
    std::filesystem::copy_file(ORRELIN_FAKE_TOOL_BINARY, target / pathFromUtf8(name));
    return target / pathFromUtf8(name);
  }
  void script(const std::string& tool, const std::string& text) const {
    testing::writeFileText(dir() / tool, text);
  }
  // The words of calls.log lines that start a run: the tool's name, then its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(readIfThere("calls.log"));
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t start = line.find(" start ");
      if (start == std::string::npos) continue;
      std::vector<std::string> words;
      std::string rest = line.substr(start + 7);
      for (std::size_t tab; (tab = rest.find('\t')) != std::string::npos;) {
        words.push_back(rest.substr(0, tab));
        rest.erase(0, tab + 1);
      }
      words.push_back(rest);
      out.push_back(words);
    }
    return out;
  }
  std::string readIfThere(const std::string& name) const {
    std::ifstream in(dir() / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  testing::TempDir dir_;
};

// Waits for the process's end (an event of the system); true when it has ended, or never
// ran. The bound is a safety net only.
bool endsWithin(DWORD pid, DWORD ms) {
  const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return true;
  const DWORD r = ::WaitForSingleObject(h, ms);
  ::CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

TEST(ProcessWinTest, OutputAndStatusTable) {
  FakeTools tools;
  const auto tool = tools.install("bin", "irecovery.exe");
  struct Case {
    std::string script;
    std::string output;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"out out", "out\n", ""},
      {"err only-err", "only-err\n", ""},
      {"out a\nerr b\nout c\nerr d", "a\nb\nc\nd\n", ""},
      {"put no newline", "no newline", ""},
      {"out printed\nexit 1", "printed\n", "exit status 1"},
      {"exit 255", "", "exit status 255"},
  };
  for (const Case& c : cases) {
    tools.script("irecovery", c.script);
    const ProcessOutput r = runProcess(launcher(), Context::background(), tool, {"-q"});
    EXPECT_EQ(r.output, c.output) << c.script;
    EXPECT_EQ(r.error.text(), c.error) << c.script;
  }
}

TEST(ProcessWinTest, ErrorStreamThroughAPipeOfItsOwn) {
  FakeTools tools;
  const auto tool = tools.install("bin", "idevicerestore.exe");
  // 400 KB to standard error before a line to standard output.
  std::string flood;
  for (int i = 0; i < 40; ++i) flood += "err " + std::string(10000, 'e') + "\n";
  std::string flooded;
  for (int i = 0; i < 40; ++i) flooded += std::string(10000, 'e') + "\n";
  struct Case {
    std::string script;
    std::string output;
    std::string error;
    std::string waited;
  };
  const Case cases[] = {
      {"out a\nerr b\nput c\nerr d", "a\nc", "b\nd\n", ""},
      {"err only-err\nexit 3", "", "only-err\n", "exit status 3"},
      // A full pipe of either stream never stalls the other.
      {flood + "out end", "end\n", flooded, ""},
      {"repeat 30000 " + std::string(9, 'o') + "\nerr end", std::string(), "end\n", ""},
      // A child that keeps both pipes open cannot hold the run open.
      {"grandchild 600000\nerr done", "", "done\n", ""},
  };
  for (const Case& c : cases) {
    tools.script("idevicerestore", c.script);
    Result<std::unique_ptr<ChildProcess>> child = launcher().start(
        Context::background(), tool, {"-e"}, ProcessOptions{.separateErrorStream = true});
    ASSERT_TRUE(child.ok()) << child.error().text();
    std::string output;
    std::string error;
    char buffer[4096];
    OutputStream from = OutputStream::kOutput;
    for (;;) {
      Result<std::size_t> n = child.value()->readFrom(buffer, sizeof buffer, from);
      ASSERT_TRUE(n.ok()) << n.error().text();
      if (n.value() == 0) break;
      (from == OutputStream::kError ? error : output).append(buffer, n.value());
    }
    if (c.script.starts_with("repeat")) {
      EXPECT_EQ(output.size(), 30000U * 10) << "all of it";
      EXPECT_EQ(output.find_first_not_of("o\n"), std::string::npos);
    } else {
      EXPECT_EQ(output, c.output) << c.script.substr(0, 100);
    }
    EXPECT_EQ(error, c.error) << c.script.substr(0, 100);
    EXPECT_EQ(child.value()->wait().text(), c.waited) << c.script.substr(0, 100);
  }
}

TEST(ProcessWinTest, ArgumentsAndCyrillicPathsReachTheToolExactly) {
  FakeTools tools;
  // The install folder itself has Cyrillic letters and blanks.
  const auto tool = tools.install("Программы с пробелами\\bin", "idevicerestore.exe");
  tools.script("idevicerestore", "out ok");
  const std::vector<std::string> args = {
      "--erase",
      "",
      "with space",
      "\"quoted\"",
      "say \"hi\" twice \"\"",
      "trailing\\",
      "trailing blank \\\\",
      "C:\\Users\\Пётр Иванов\\Downloads\\Orrelin Firmware\\Watch6,1 прошивка.ipsw",
      utf8Path(tools.dir() / pathFromUtf8("Папка с пробелами\\файл.ipsw")),
  };
  const ProcessOutput r = runProcess(launcher(), Context::background(), tool, args);
  ASSERT_TRUE(r.error.ok()) << r.error.text() << r.output;
  EXPECT_EQ(r.output, "ok\n");
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1U);
  std::vector<std::string> want = {"idevicerestore"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(calls[0], want);
}

TEST(ProcessWinTest, CancelEndsTheToolAndTheChildItStarted) {
  FakeTools tools;
  const auto tool = tools.install("bin", "idevicerestore.exe");
  tools.script("idevicerestore", "grandchild 600000\nout started\nsleep 600000\nout never");
  for (const bool byDeadline : {false, true}) {
    std::filesystem::remove(tools.dir() / "grandchild.pid");
    std::filesystem::remove(tools.dir() / "calls.log");
    testing::FakeClock clock;
    auto [ctx, cancel] = byDeadline ? withTimeout(Context::background(), clock, 3s)
                                    : withCancel(Context::background());
    Result<std::unique_ptr<ChildProcess>> child = launcher().start(ctx, tool, {"-e"});
    ASSERT_TRUE(child.ok()) << child.error().text();
    std::string output;
    char buffer[256];
    for (;;) {
      Result<std::size_t> n = child.value()->read(buffer, sizeof buffer);
      ASSERT_TRUE(n.ok()) << n.error().text();
      if (n.value() == 0) break;
      output.append(buffer, n.value());
      // Once the tool is busy, from another thread: the deadline passes, or a cancel comes
      // as POST /api/cancel sends it.
      if (output.find("started") != std::string::npos) {
        std::jthread([&clock, c = cancel, byDeadline] {
          if (byDeadline) {
            clock.advance(3s);
          } else {
            c.cancel();
          }
        }).join();
      }
    }
    EXPECT_EQ(output, "started\n");
    const Error e = child.value()->wait();
    EXPECT_TRUE(e.is(byDeadline ? ErrorKind::kDeadline : ErrorKind::kCanceled)) << e.text();

    const std::string grandchild = tools.readIfThere("grandchild.pid");
    ASSERT_FALSE(grandchild.empty());
    EXPECT_TRUE(endsWithin(static_cast<DWORD>(std::stoul(grandchild)), 5000))
        << "the tool's child outlived the cancel";
    const std::string calls = tools.readIfThere("calls.log");
    EXPECT_TRUE(endsWithin(static_cast<DWORD>(std::stoul(calls)), 5000));
    EXPECT_EQ(calls.find(" end"), std::string::npos) << "the tool ended by itself";
  }
}

TEST(ProcessWinTest, ChildLeftBehindCannotHoldTheRunOpen) {
  FakeTools tools;
  const auto tool = tools.install("bin", "ideviceinfo.exe");
  tools.script("ideviceinfo", "grandchild 600000\nout done");
  const ProcessOutput r = runProcess(launcher(), Context::background(), tool, {});
  EXPECT_TRUE(r.error.ok()) << r.error.text();
  EXPECT_EQ(r.output, "done\n");
  EXPECT_TRUE(
      endsWithin(static_cast<DWORD>(std::stoul(tools.readIfThere("grandchild.pid"))), 5000));
}

TEST(ProcessWinTest, StartFailures) {
  FakeTools tools;
  const auto missing = tools.dir() / "bin" / "irecovery.exe";
  ProcessOutput r = runProcess(launcher(), Context::background(), missing, {});
  EXPECT_TRUE(r.error.is(ErrorKind::kNotFound)) << r.error.text();
  EXPECT_EQ(r.error.text().rfind("fork/exec " + utf8Path(missing) + ": ", 0), 0U) << r.error.text();
  EXPECT_FALSE(launcher().lookUpExecutable(missing));

  const auto tool = tools.install("bin", "idevice_id.exe");
  tools.script("idevice_id", "out ran");
  EXPECT_TRUE(launcher().lookUpExecutable(tool));
  EXPECT_TRUE(launcher().lookUpExecutable(tools.dir() / "bin" / "idevice_id"));
  EXPECT_FALSE(launcher().lookUpExecutable(tools.dir() / "bin"));

  // A batch file would run through cmd.exe, which reads arguments its own way.
  for (const char* name : {"tool.bat", "TOOL.CMD"}) {
    testing::writeFileText(tools.dir() / name, "@echo ran\r\n");
    r = runProcess(launcher(), Context::background(), tools.dir() / name, {});
    EXPECT_TRUE(r.error.is(ErrorKind::kInvalid)) << name << ": " << r.error.text();
    EXPECT_EQ(r.output, "");
  }

  auto [ended, cancel] = withCancel(Context::background());
  cancel.cancel();
  r = runProcess(launcher(), ended, tool, {});
  EXPECT_TRUE(r.error.is(ErrorKind::kCanceled)) << r.error.text();
  r = runProcess(launcher(), Context::background(), tool, {std::string("a\0b", 3)});
  EXPECT_TRUE(r.error.is(ErrorKind::kInvalid)) << r.error.text();
  EXPECT_TRUE(tools.calls().empty()) << "no run may have started";
}

}  // namespace
}  // namespace orrelin
