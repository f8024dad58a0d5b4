// Ctrl-C (SIGINT) and an outright kill of the front-end: a download is cancelled and waited
// for, a restore asks once more, and the service that the front-end started never outlives it.
#include "e2e/cli_fixture.h"

namespace orrelin::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(CliStallTest, CtrlCCancelsTheDownloadAndLeavesNoPartialFile) {
  // The front-end starts its own service here, and the fixture's transfer stalls at the half, so
  // the job is still running when the signal arrives.
  CliProcess cli(install, {"download", "Watch6,1"}, env());
  ASSERT_TRUE(cli.waitForOutput("Загружено 50%")) << cli.out();
  // Without this check the last one would also pass if no partial file had ever been written.
  ASSERT_TRUE(std::filesystem::exists(partialFile));
  ::kill(static_cast<pid_t>(cli.pid()), SIGINT);
  const CliResult r = cli.finish();
  // A cancelled job ends with 1, as a failed one does, and not with 128 + SIGINT as when no job
  // runs.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Отмена загрузки…\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "plain lines on a pipe: " << r.out;
  EXPECT_EQ(r.err, "загрузка отменена\n");
  EXPECT_FALSE(std::filesystem::exists(partialFile));
}

TEST_F(CliStallTest, TheCancelledJobIsFailedWithTheCancelText) {
  // The service is started apart from the front-end, so it is still there to be asked for the job
  // record after the front-end has ended.
  ServiceProcess service(install, {"-native"}, env());
  ASSERT_TRUE(service.started());
  CliProcess cli(install, attachedTo(install, service, {"download", "Watch6,1"}), env());
  ASSERT_TRUE(cli.waitForOutput("Загружено 50%")) << cli.out();
  ::kill(static_cast<pid_t>(cli.pid()), SIGINT);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 1);
  // The front-end ended only once the service had recorded the end.
  const boost::json::object job = parseObject(call(service.port(), {.path = "/api/job"}).body);
  EXPECT_EQ(textOf(job, "state"), "failed");
  EXPECT_EQ(textOf(job, "message"), "загрузка отменена");
  EXPECT_FALSE(std::filesystem::exists(partialFile));
  EXPECT_TRUE(server.waitForHangUps(2)) << "the stalled transfer was closed";
}

TEST_F(CliStallTest, AKilledFrontEndTakesItsServiceAndTheDownloadAlong) {
  CliProcess cli(install, {"download", "Watch6,1"}, env());
  ASSERT_TRUE(cli.waitForOutput("Загружено 50%")) << cli.out();
  // The list must be taken while the front-end lives: once it is dead, its child gets another
  // parent and can no longer be found through this pid.
  const std::vector<pid_t> children = childrenOf(cli.pid());
  ASSERT_EQ(children.size(), 1u) << "the service";
  ::kill(static_cast<pid_t>(cli.pid()), SIGKILL);
  // The result is dropped: SIGKILL cannot be handled, so the front-end has no chance to print a
  // cancel text or choose a status.
  cli.finish();
  EXPECT_TRUE(waitUntilGone(children[0], 20s));
  // On its parent-death signal (SIGTERM) the service cancelled the job before it ended.
  EXPECT_FALSE(std::filesystem::exists(partialFile));
}

TEST(CliSignals, CtrlCOutsideAJobEndsTheFrontEndAndItsService) {
  TestInstall install;
  // The tool leaves the file `asked` as its sign of life and then sleeps, which keeps the status
  // request open until the signal comes.
  install.script("irecovery.q", "touch asked\nsleep 30000\n");
  CliProcess cli(install, {"status"});
  // The service runs detection: its irecovery has started.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(install.fakeDir() / "asked") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  const std::vector<pid_t> children = childrenOf(cli.pid());
  ASSERT_EQ(children.size(), 1u);
  ::kill(static_cast<pid_t>(cli.pid()), SIGINT);
  const CliResult r = cli.finish();
  // The shell's convention for an end by a signal: SIGINT is 2, so the status is 130.
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_TRUE(waitUntilGone(children[0], 20s));
  for (ProcessId tool : install.unfinishedRuns()) EXPECT_TRUE(waitUntilGone(tool, 20s));
}

TEST(CliSignals, CtrlCDuringARestoreAsksOnceMoreThenCancels) {
  TestInstall install;
  writeFileText(install.fakeDir() / "dfu.out", kWatchInDfuQuery);
  install.script("irecovery.q", "cat dfu.out\n");
  install.script("idevicerestore.ipsw-info", "out Supported Product Types: Watch6,1\n");
  // Nothing in this test creates `never`, so the flashing step stays open until it is cancelled.
  install.script("idevicerestore.ecid", "out flashing\nwait-for never\n");
  const std::filesystem::path ipsw = install.root() / "Watch6,1_Restore.ipsw";
  writeFileText(ipsw, "PK\x03\x04");
  CliProcess cli(install, {"restore", ipsw.string(), "--confirm", "ПРОШИТЬ"});
  ASSERT_TRUE(cli.waitForOutput("flashing\n")) << cli.out();
  const pid_t pid = static_cast<pid_t>(cli.pid());

  ::kill(pid, SIGINT);
  // The second signal must wait for this text: pending signals of one kind are not queued, so two
  // sent back to back could arrive as one.
  ASSERT_TRUE(cli.waitForOutput("нажмите Ctrl-C ещё раз")) << cli.out();
  EXPECT_TRUE(cli.out().find("часы останутся в режиме восстановления (Recovery)") !=
              std::string::npos)
      << cli.out();
  const std::vector<ProcessId> running = install.unfinishedRuns();
  ASSERT_EQ(running.size(), 1u) << "the restore goes on after the first Ctrl-C";
  EXPECT_TRUE(processRuns(running[0]));

  ::kill(pid, SIGINT);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Отмена восстановления…\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "context canceled\n");
  // Asked at once, with no waitUntilGone: the tool must be gone by the time the front-end ends.
  EXPECT_FALSE(processRuns(running[0]));
}

}  // namespace
}  // namespace orrelin::testing
