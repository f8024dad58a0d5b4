// The download's and the restore's views, on a terminal and on a pipe.
#include <gtest/gtest.h>

#include "cli/restore_view.h"
#include "cli/text_width.h"
#include "cli/transfer_view.h"
#include "support/cli_fakes.h"
#include "support/fake_env.h"

namespace orrelin::cli {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// With the default total of 100 MiB, a progress of n MiB is also n percent.
Job downloadAt(std::int64_t progress, std::int64_t total = 100 * kMiB) {
  Job job;
  job.kind = "download";
  job.state = kJobRunning;
  job.progress = progress;
  job.total = total;
  return job;
}

// `log` is the whole log so far, not just the new part: the view must find for itself what it has
// not shown yet.
Job restoreWithLog(std::string log) {
  Job job;
  job.kind = "restore";
  job.state = kJobRunning;
  job.log = LogTail(std::string_view(log));
  return job;
}

TEST(TransferView, OnATerminalOneLineRedrawnWithTheRate) {
  testing::FakeConsole console;
  console.terminal = true;
  console.width = 70;
  testing::FakeClock clock;
  TransferView view(console, clock);
  view.update(downloadAt(0));
  clock.advance(std::chrono::seconds(1));
  view.update(downloadAt(10 * kMiB));
  view.note("Отмена загрузки…\n");
  view.close();
  const std::string& out = console.outText();
  // Offsets and size() both count bytes, so the sum is the place right after the note. With the
  // first line feed there, neither update before it ended the line.
  EXPECT_EQ(out.find('\n'), out.find("Отмена загрузки…") + std::string("Отмена загрузки…").size())
      << "the only line ends are the note's and the closing one:\n"
      << out;
  EXPECT_NE(out.find("\r[>"), std::string::npos) << out;
  // 10 MiB in one second leaves 90 MiB at 10 MiB/s, hence nine seconds.
  EXPECT_NE(out.find("   10%  10,0 МБ из 100 МБ  10,0 МБ/с  осталось 0:09"), std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("\n"));
}

TEST(TransferView, OnAPipeALineForEachTenth) {
  testing::FakeConsole console;
  testing::FakeClock clock;
  TransferView view(console, clock);
  // A line comes when a new tenth is reached: 3, 9 and 19 add none, and the jump from 19 to 55
  // gives one line, not four.
  for (std::int64_t mib : {0, 3, 9, 10, 19, 55, 100}) {
    view.update(downloadAt(mib * kMiB));
    // Moving the clock after the update puts the samples at 0 to 6 seconds. At 100 MiB the
    // five-second window starts at second 1 with 3 MiB, hence 97 MiB. At 55 MiB, 45 / 11 = 4.09
    // seconds round up to 0:05.
    clock.advance(std::chrono::seconds(1));
  }
  view.close();
  EXPECT_EQ(console.outText(),
            "Загружено 0%: 0 Б из 100 МБ\n"
            // The rate over the last five seconds: 10 MiB in 3 s, 55 in 5, 97 in 5.
            "Загружено 10%: 10,0 МБ из 100 МБ, 3,3 МБ/с, осталось 0:27\n"
            "Загружено 55%: 55,0 МБ из 100 МБ, 11,0 МБ/с, осталось 0:05\n"
            "Загружено 100%: 100 МБ из 100 МБ, 19,4 МБ/с, осталось 0:00\n");
}

TEST(TransferView, OnAPipeWithoutTotalEvery100MiB) {
  testing::FakeConsole console;
  testing::FakeClock clock;
  TransferView view(console, clock);
  // A total of 0 means unknown, so there is no percentage to go by. The clock stands still here,
  // so no rate appears.
  for (std::int64_t mib : {1, 50, 120, 150, 250}) view.update(downloadAt(mib * kMiB, 0));
  EXPECT_EQ(console.outText(),
            "Загружено 1,0 МБ\n"
            "Загружено 120 МБ\n"
            "Загружено 250 МБ\n");
}

TEST(RestoreView, OnAPipeTheLogAndNowAndThenTheStep) {
  testing::FakeConsole console;
  RestoreView view(console);
  std::string log = "idevicerestore 1.0.0\nprogress: 0 0.000000\n";
  view.update(restoreWithLog(log));
  log += "Found device in DFU mode\nprogress: 2 0.010000\nprogress: 2 0.050000\n";
  // The 5% reading before this adds no line, being in the same tenth as 1%, and the second
  // "Uploading" reading only repeats the first.
  log += "progress: 2 0.510000\nUploading:   0.3\nUploading:   0.3\nDONE\n";
  view.update(restoreWithLog(log));
  view.close();
  EXPECT_EQ(console.outText(),
            "idevicerestore 1.0.0\n"
            "поиск устройства: 0%\n"
            "Found device in DFU mode\n"
            "загрузка файловой системы: 1%\n"
            "загрузка файловой системы: 51%\n"
            "отправка: 30%\n"
            "DONE\n");
}

TEST(RestoreView, OnATerminalTheStepBarStaysBelowTheLog) {
  testing::FakeConsole console;
  console.terminal = true;
  console.width = 60;
  RestoreView view(console);
  view.update(restoreWithLog("first\nprogress: 2 0.500000\n"));
  view.update(restoreWithLog("first\nprogress: 2 0.500000\nsecond\x1b[2J\r\n"));
  view.close();
  // Half of the 24 inner columns are filled. The whole bar takes 59 columns, one less than the
  // console's 60.
  const std::string bar = "[" + std::string(12, '=') + ">" + std::string(11, ' ') +
                          "]   50%  загрузка файловой системы";
  // The old bar is blanked with as many spaces as it has columns before the new log line takes its
  // place. Its byte count would be too large: 82 bytes for 59 columns, as each Cyrillic letter
  // takes two.
  EXPECT_EQ(console.outText(), "first\n" + bar + "\r" + std::string(displayWidth(bar), ' ') +
                                   "\rsecond\\x1b[2J\n" + bar + "\n")
      << "escape sequences of the tool are shown, not acted on";
}

TEST(RestoreView, TheToolsControlCharactersAreShownNotSent) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    testing::FakeConsole console;
    console.terminal = terminal;
    RestoreView view(console);
    view.update(
        restoreWithLog("a\tb\rFAKE\x1b[31m\x7f\n"
                       "\u009b2J\u009d0;title\u009c \x1b]52;c;ZXZpbA==\x07\n"
                       // A step whose label is not one the view knows keeps its name, made visible.
                       "\x1b]8;;http://x\x1b\\Link\u009b1m:   0.5\n"));
    view.close();
    const std::string& out = console.outText();
    EXPECT_NE(out.find("a\tb\\x0dFAKE\\x1b[31m\\x7f\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\\u009b2J\\u009d0;title\\u009c \\x1b]52;c;ZXZpbA==\\x07\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\\x1b]8;;http://x\\x1b\\Link\\u009b1m"), std::string::npos) << out;
    // Bytes of 0x80 and up pass this check, so C1 controls, two bytes each in UTF-8, are searched
    // for separately below. A raw carriage return is allowed on a terminal, where the view itself
    // redraws its bar with it.
    for (const char c : out) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 || c == '\t' || c == '\n' || (terminal && c == '\r'))
          << static_cast<int>(byte) << " in " << out;
      EXPECT_NE(byte, 0x7F) << out;
    }
    EXPECT_EQ(out.find("\u009b"), std::string::npos) << out;
    EXPECT_EQ(out.find("\u009d"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace orrelin::cli
