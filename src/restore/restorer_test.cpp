// The restore request and run over fake tools, files, clock and threads: the failure paths
// that cannot be reached from outside.
#include "restore/restorer.h"

#include <gtest/gtest.h>

#include "restore/restore_routes.h"
#include "restore/validate_ipsw.h"
#include "support/fake_env.h"
#include "support/route_call.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

// A watch that passes the readiness check; the tests below expect its ECID and product type again
// in the tool's arguments, the messages and the job's subject.
const char kDfuQuery[] = "ECID: 0x1A2B\nMODE: DFU\nPRODUCT: Watch6,1\nMODEL: n157sap\n";
const char kConfirm[] = R"({"confirmation":"ПРОШИТЬ"})";

// Joins the real restorer, detector, job tracker and routes to fake processes, threads and clock.
// A test scripts what "idevicerestore --ecid" prints and how it ends, calls restore(), waits for
// the worker, and then reads the job's snapshot and the log folder.
class RestorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // createRestoreLog does not make its folder, so without this every run would fail before the
    // tool starts.
    std::filesystem::create_directories(logs);
    // The content does not matter, since the tool that would inspect the IPSW is scripted.
    testing::writeFileText(ipsw, "x");
    processes.script("irecovery -q", testing::FakeRun{kDfuQuery});
    processes.script("idevicerestore --ipsw-info",
                     testing::FakeRun{"Supported Product Types: Watch6,1\n"});
    // Without a selection every request would be refused with kNoIpswSelected.
    selection.select(ipsw.string());
  }

  // POST /api/restore as its route answers it.
  ResponseWriter restore() { return testing::callRoute(routes, "POST /api/restore", kConfirm); }

  // Members are built in the order they are declared, and later ones refer to earlier ones: the
  // paths need `dir`, `tools` needs `processes` and `files`, `restorer` needs nearly all of them,
  // and `routes` comes last. Keep that order when adding a member.
  testing::TempDir dir;
  std::filesystem::path logs = dir.path() / "Logs";
  std::filesystem::path ipsw = dir.path() / "w.ipsw";
  testing::FakeClock clock;
  testing::FakeThreads threads;
  testing::FakeProcessLauncher processes;
  testing::FaultyFileSystem files;
  ToolRunner tools{processes, files, dir.path() / "bin", logs};
  WatchDetector detector{tools.runOperation(), clock};
  IpswSelection selection{files};
  JobTracker jobs{clock, threads};
  Restorer restorer{
      RestoreDeps{tools, detector, selection, jobs, files, clock, dir.path() / "cache", logs}};
  Router routes = [this] {
    Router r;
    addRestoreRoutes(r, restorer, jobs, GuardConfig{});
    return r;
  }();
};

TEST_F(RestorerTest, FailingLogWritesNeverStopTheRun) {
  // The output mixes three line endings: "\n", "\r\n" and none at all. The job's log must show
  // each as "\n", and "three" appears only because the readers are finished after the streams end.
  processes.script("idevicerestore --ecid", testing::FakeRun{"one\ntwo\r\nthree"});
  // Log names begin with "restore-", so this makes the writes to the run's log fail.
  files.failWritesTo = "restore-";
  const ResponseWriter w = restore();
  ASSERT_EQ(w.status(), 200) << w.body();
  jobs.waitForWorker();
  const Job job = jobs.snapshot();
  EXPECT_EQ(job.state, kJobCompleted) << job.message;
  EXPECT_EQ(job.log.view(), "one\ntwo\nthree\n") << "every line still reaches the job";
  // Shows that a write was really tried; otherwise the test could pass without meeting the
  // failure.
  EXPECT_GE(files.writes.load(), 1);

  const auto starts = processes.starts();
  ASSERT_FALSE(starts.empty());
  // The detection query and the IPSW check start before the run, so the last start is the restore
  // itself.
  EXPECT_EQ(
      starts.back().args,
      (std::vector<std::string>{"--ecid", "0x1A2B", "--erase", "--plain-progress", "--cache-path",
                                (dir.path() / "cache").string(), ipsw.string()}));
}

TEST_F(RestorerTest, FailedToolSaysWhyInTheJobsMessage) {
  // As the restore tool prints into pipes: standard output in blocks, at the next flush;
  // standard error at once, so its error arrives ahead of lines written before it.
  using testing::FakePiece;
  constexpr OutputStream kOut = OutputStream::kOutput;
  constexpr OutputStream kErr = OutputStream::kError;
  // Both streams are cut in the middle of a line. "Getting Ap" waits in the output reader until
  // "Nonce in dfu mode... 9f 2c" completes it, while the error reader holds its own half until
  // "device" arrives. A single shared buffer would join "Getting Ap" to "ERROR: Unable".
  processes.script(
      "idevicerestore --ecid",
      testing::FakeRun{
          .exit = Error("exit status 1"),
          .pieces = {FakePiece{kOut, "Found device in DFU mode\nGetting Ap"},
                     FakePiece{kErr, "ERROR: Unable to get SHSH blobs for this "},
                     FakePiece{kOut, "Nonce in dfu mode... 9f 2c\n"}, FakePiece{kErr, "device\n"},
                     FakePiece{kOut, "ERROR: Unable to send TSS request\n"}}});
  ASSERT_EQ(restore().status(), 200);
  jobs.waitForWorker();
  const Job job = jobs.snapshot();
  EXPECT_EQ(job.state, kJobFailed);
  // The reason comes from standard error although an "ERROR:" line on standard output arrives
  // later; the exit status follows in brackets.
  EXPECT_EQ(job.message,
            "восстановление не удалось: Unable to get SHSH blobs for this device (exit status 1)");
  // Each line whole, as it is completed.
  const std::string lines =
      "Found device in DFU mode\nGetting ApNonce in dfu mode... 9f 2c\n"
      "ERROR: Unable to get SHSH blobs for this device\nERROR: Unable to send TSS request\n";
  EXPECT_EQ(job.log.view(), lines);
  // Exactly one file must exist, so that the iterator on the next line can only point at this
  // run's log.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(logs), {}), 1);
  EXPECT_EQ(testing::readFileText(std::filesystem::directory_iterator(logs)->path()), lines);
  EXPECT_TRUE(processes.starts().back().options.separateErrorStream);

  // Without an "ERROR:" line the exit status is the message.
  processes.script("idevicerestore --ecid",
                   testing::FakeRun{"Found device in DFU mode\n", Error("exit status 1")});
  ASSERT_EQ(restore().status(), 200);
  jobs.waitForWorker();
  // With no reason to add, the error is passed on without the "восстановление не удалось" prefix.
  EXPECT_EQ(jobs.snapshot().message, "exit status 1");
}

TEST_F(RestorerTest, CancelledRunKeepsTheCancelsReason) {
  // The "ERROR:" line is printed before the cancel on purpose: performRestore returns a canceled
  // error before it looks for the tool's reason, so this line may reach the log but not the
  // message.
  processes.script("idevicerestore --ecid",
                   testing::FakeRun{"ERROR: an error before the cancel\n", Error(),
                                    /*hangsUntilStopped=*/true});
  ASSERT_EQ(restore().status(), 200);
  // The query, the check, the run: a run that starts, prints its line (the fake prints before
  // it looks at its context) and then waits for the cancel.
  ASSERT_TRUE(processes.waitForStarts(3));
  EXPECT_TRUE(jobs.cancelJob().ok());
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().message, kContextCanceled);
  EXPECT_EQ(jobs.snapshot().log.view(), "ERROR: an error before the cancel\n");
}

TEST_F(RestorerTest, RedrawnProgressBarLeavesItsNewestStateOnly) {
  // A "\r" starts the line anew, so of the three bar states only the one ended by "\n" is kept.
  // The "\r" straight after the first line must not leave an empty line either.
  processes.script("idevicerestore --ecid",
                   testing::FakeRun{"Extracting filesystem from IPSW: fs.dmg\n"
                                    "\r[=      ]  12.5%\r[====   ]  50.0%\r[=======] 100.0%\n"
                                    "DONE\n"});
  ASSERT_EQ(restore().status(), 200);
  jobs.waitForWorker();
  const std::string lines = "Extracting filesystem from IPSW: fs.dmg\n[=======] 100.0%\nDONE\n";
  EXPECT_EQ(jobs.snapshot().state, kJobCompleted);
  EXPECT_EQ(jobs.snapshot().log.view(), lines);
  EXPECT_EQ(testing::readFileText(std::filesystem::directory_iterator(logs)->path()), lines);
}

TEST_F(RestorerTest, ImagesExtractedForTheIpswGoWhateverTheOutcome) {
  // The folder is named after the IPSW file without its extension: w.ipsw gives "w". The folder
  // "other" stands beside it to show that the removal goes no further.
  const std::filesystem::path extracted = dir.path() / "cache" / "w";
  const std::filesystem::path other = dir.path() / "cache" / "other";
  const struct {
    const char* name;
    testing::FakeRun run;
  } cases[] = {
      {"completed", testing::FakeRun{"DONE\n"}},
      {"failed", testing::FakeRun{"ERROR: no\n", Error("exit status 1")}},
      {"killed", testing::FakeRun{"", Error("signal: killed")}},
  };
  for (const auto& c : cases) {
    // Made again for each case, because the run before has removed it.
    std::filesystem::create_directories(extracted);
    std::filesystem::create_directories(other);
    testing::writeFileText(extracted / "fs.dmg", "an image the tool extracted");
    testing::writeFileText(other / "fs.dmg", "another IPSW's");
    processes.script("idevicerestore --ecid", c.run);
    ASSERT_EQ(restore().status(), 200) << c.name;
    jobs.waitForWorker();
    EXPECT_FALSE(std::filesystem::exists(extracted)) << c.name;
    EXPECT_TRUE(std::filesystem::exists(other / "fs.dmg")) << c.name;
  }

  // A folder that cannot be removed leaves the outcome as it was.
  std::filesystem::create_directories(extracted);
  // performRestore drops the removal's error, so the job still ends as completed.
  files.removeTreeError = Error("remove: permission denied");
  processes.script("idevicerestore --ecid", testing::FakeRun{"DONE\n"});
  ASSERT_EQ(restore().status(), 200);
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobCompleted);
}

TEST_F(RestorerTest, ValidationIsBoundedByOneHundredTwentySeconds) {
  const ResponseWriter w = restore();  // the run itself fails: its tool is not scripted
  ASSERT_EQ(w.status(), 200) << w.body();
  jobs.waitForWorker();
  // Stays empty if the check was never started, which the assertion below reports instead of
  // comparing a meaningless time.
  std::optional<SteadyClock::time_point> validationDeadline;
  for (const auto& s : processes.starts()) {
    if (!s.args.empty() && s.args[0] == "--ipsw-info") validationDeadline = s.deadline;
  }
  ASSERT_TRUE(validationDeadline.has_value());
  // Nothing here moves the fake clock, so the deadline can be compared exactly rather than within
  // a tolerance.
  EXPECT_EQ(*validationDeadline, clock.steadyNow() + 120s);

  // A validation that runs past its bound is stopped and refused with what it printed.
  processes.script("idevicerestore --ipsw-info", testing::FakeRun{.hangsUntilStopped = true});
  // The deadline equals the present time, so it has already passed when the tool is started. The
  // fake printed nothing, hence the expected text ends right after the colon.
  auto [expired, release] = withDeadline(Context::background(), clock, clock.steadyNow());
  const Error e = validateIPSW(tools, expired, ipsw.string(), "Watch6,1");
  EXPECT_EQ(e.text(), "IPSW не прошёл проверку: ");
}

TEST_F(RestorerTest, WorkerThatCannotStartAnswers500AndFreesTheSlot) {
  // The request passes every check and fails only when the worker's thread is to be started, so
  // the answer is 500 and not the 400 of a refusal.
  threads.refuse = true;
  const ResponseWriter w = restore();
  EXPECT_EQ(w.status(), 500);
  EXPECT_NE(w.body().find("cannot start a thread"), std::string::npos) << w.body();
  // The job is recorded as failed, not left running; a job left running would keep the slot and
  // block the second request below.
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);

  threads.refuse = false;
  processes.script("idevicerestore --ecid", testing::FakeRun{"DONE\n"});
  EXPECT_EQ(restore().status(), 200) << "the slot is free again";
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobCompleted);
}

TEST_F(RestorerTest, ToolThatCannotStartFailsTheJobAndClosesTheLog) {
  // The log file is created before the tool is started, so a failed start still leaves one file,
  // and it is empty.
  processes.script("idevicerestore --ecid",
                   testing::FakeRun{.startError = Error("fork/exec x: No such file or directory")});
  ASSERT_EQ(restore().status(), 200);
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().message, "fork/exec x: No such file or directory");
  int logFiles = 0;
  for (const auto& e : std::filesystem::directory_iterator(logs)) {
    ++logFiles;
    EXPECT_EQ(testing::readFileText(e.path()), "");
  }
  EXPECT_EQ(logFiles, 1);
}

TEST_F(RestorerTest, ChecksComeInOrderAndARefusalStartsNothing) {
  // The watch reports Watch6,1, so an IPSW that lists only Watch7,1 must be refused.
  const char kOtherModel[] = "Supported Product Types: Watch7,1\n";
  const char kSupported[] = "Supported Product Types: Watch6,1\n";
  const struct {
    const char* name;
    // The first case gives the right word in lower case: the comparison is exact, so it is
    // refused.
    const char* confirmation;
    const char* query;  // what "irecovery -q" prints
    const char* info;   // what "idevicerestore --ipsw-info" prints
    bool selected;
    const char* error;  // "" for a job to start
  } cases[] = {
      {"confirmation", "прошить", kDfuQuery, kSupported, true,
       "для удаления данных введите ПРОШИТЬ"},
      {"no ECID", "ПРОШИТЬ", "MODE: DFU\nPRODUCT: Watch6,1\n", kSupported, true,
       "DFU/Recovery и ECID не подтверждены"},
      {"nothing selected", "ПРОШИТЬ", kDfuQuery, kSupported, false, "сначала выберите IPSW"},
      {"other model", "ПРОШИТЬ", kDfuQuery, kOtherModel, true, "IPSW не содержит модель Watch6,1"},
      {"ready", "ПРОШИТЬ", kDfuQuery, kSupported, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A launcher for each case keeps its list of starts apart from those of the other cases.
    testing::FakeProcessLauncher caseProcesses;
    caseProcesses.script("irecovery -q", testing::FakeRun{c.query});
    caseProcesses.script("idevicerestore --ipsw-info", testing::FakeRun{c.info});
    ToolRunner caseTools{caseProcesses, files, dir.path() / "bin", logs};
    WatchDetector caseDetector{caseTools.runOperation(), clock};
    IpswSelection caseSelection{files};
    if (c.selected) caseSelection.select(ipsw.string());
    const Restorer caseRestorer{RestoreDeps{caseTools, caseDetector, caseSelection, jobs, files,
                                            clock, dir.path() / "cache", logs}};

    const Result<JobStart> start = caseRestorer.restoreJob(Context::background(), c.confirmation);
    // A job that is ready maps to "", so one comparison covers both refusals and success, and a
    // wrong refusal shows its text.
    EXPECT_EQ(start.ok() ? "" : start.error().text(), c.error);
    if (start.ok()) {
      EXPECT_EQ(start->subject, "Watch6,1");
      EXPECT_EQ(start->job.kind, "restore");
      EXPECT_EQ(start->job.state, kJobRunning);
      EXPECT_EQ(start->job.message, "Восстановление Watch6,1");
      EXPECT_TRUE(static_cast<bool>(start->work));
    }
    // Detection and the IPSW check may run tools; only a start whose first argument is "--ecid" is
    // a restore. The test for empty arguments must come first, since args[0] needs an element.
    for (const auto& s : caseProcesses.starts()) {
      EXPECT_TRUE(s.args.empty() || s.args[0] != "--ecid") << "no restore may run";
    }
  }
  // The empty state means the shared tracker has never held a job, even after the "ready" case:
  // restoreJob only prepares one, and starting it is the caller's step.
  EXPECT_EQ(jobs.snapshot().state, "") << "checking starts no job";
}

}  // namespace
}  // namespace orrelin
