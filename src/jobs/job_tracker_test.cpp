/*
 * Exercises the tracker's single job slot: a start fills the record and runs the work on a worker,
 * updates and published progress change the record meanwhile, and the Error the work returns
 * decides the final state. Many tests use a HeldWork to keep the worker inside its job until
 * release() or a cancel, so the record can be checked at a known point. For a job that ran,
 * waitForWorker() or shutdown() must come before its outcome is checked. The last test encodes a
 * Job as JSON without a tracker.
 */
#include "jobs/job_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "base/event.h"
#include "support/fake_env.h"
#include "support/held_work.h"
#include "support/time_zone.h"

namespace orrelin {
namespace {

using testing::runningJob;

// GoogleTest builds a new fixture for each test, so an occupied slot or a shutdown never carries
// over into the next one.
class JobTrackerTest : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  testing::FakeThreads threads;
  // Declared last, so it is built after the clock and the threads it is given and destroyed before
  // them. It keeps using the fixture's `threads`, which is how a later change of `threads.refuse`
  // reaches it.
  JobTracker jobs{clock, threads};
};

TEST_F(JobTrackerTest, EmptyRecordBeforeTheFirstJob) { EXPECT_EQ(jobs.snapshot(), Job{}); }

TEST_F(JobTrackerTest, RecordChangesWhileRunningAndTheNextJobReplacesEverything) {
  testing::HeldWork first;
  ASSERT_TRUE(jobs.startJob(runningJob("download"), first.work()).ok());
  first.waitUntilRunning();
  jobs.updateJob([](Job& j) { j.progress = 7; });
  // This copy already holds progress 7, so the comparison after the refused start also shows that
  // the update survived it.
  const Job before = jobs.snapshot();

  const Error busy =
      jobs.startJob(runningJob("restore"), [](const Context&) { return Error::none(); });
  EXPECT_EQ(busy.text(), kJobBusy);
  EXPECT_TRUE(busy.is(ErrorKind::kBusy));
  EXPECT_EQ(jobs.snapshot(), before);

  jobs.updateJob([](Job& j) {
    j.total = 10;
    j.log = "tail\n";
  });
  // The zone must be in place before the release, because finishedAt is stamped when the work
  // ends.
  testing::ScopedTimeZone utc("UTC0");
  first.release();
  jobs.waitForWorker();
  Job done = jobs.snapshot();
  EXPECT_EQ(done.state, kJobCompleted);
  EXPECT_EQ(done.message, kJobDoneMessage);
  EXPECT_EQ(done.progress, 7);
  EXPECT_EQ(done.total, 10);
  EXPECT_EQ(done.log.view(), "tail\n");
  EXPECT_EQ(done.kind, "download");
  // startedAt is the text that came in with the record, while finishedAt is read from the clock;
  // that is why the end may lie before the start here.
  EXPECT_EQ(done.startedAt, "2024-05-01T14:03:07Z");
  EXPECT_EQ(done.finishedAt, "2024-05-01T11:03:07Z");  // the clock's time, as a stamp
  EXPECT_EQ(json::encode(done),
            "{\"kind\":\"download\",\"state\":\"completed\",\"message\":\"Операция завершена\","
            "\"progress\":7,\"total\":10,\"startedAt\":\"2024-05-01T14:03:07Z\","
            "\"finishedAt\":\"2024-05-01T11:03:07Z\",\"log\":\"tail\\n\"}\n");

  testing::HeldWork second;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), second.work()).ok());
  EXPECT_EQ(jobs.snapshot(), runningJob("restore"));  // old log and finishedAt are gone
  second.release();
}

TEST_F(JobTrackerTest, FailedOutcomeCarriesTheErrorTextAndAllowsTheNextJob) {
  ASSERT_TRUE(
      jobs.startJob(runningJob("restore"), [](const Context&) { return Error("exit status 1"); })
          .ok());
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().message, "exit status 1");
  EXPECT_TRUE(
      jobs.startJob(runningJob("download"), [](const Context&) { return Error::none(); }).ok());
}

// A work that says what it did: its text replaces "Операция завершена" on success only, and
// only for its own job.
TEST_F(JobTrackerTest, DoneMessageOfTheWorkIsItsOwn) {
  const struct {
    const char* name;
    const char* doneMessage;  // nullptr: the work sets none
    Error outcome;
    std::string message;
  } cases[] = {
      {"set, success", "found it already there", Error::none(), "found it already there"},
      {"set, failure", "found it already there", Error("exit status 1"), "exit status 1"},
      // After a failed job that set one: nothing is inherited.
      {"a later job that sets none", nullptr, Error::none(), kJobDoneMessage},
  };
  // The cases share one tracker and run in order: the third proves something only because the
  // second set a message and then failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An Error tests true when it holds an error, so ASSERT_FALSE means that the job started. The
    // work may capture `c` by reference because waitForWorker() ends the job before the loop moves
    // on.
    ASSERT_FALSE(jobs.startJob(runningJob("download"), [this, &c](const Context&) {
      if (c.doneMessage != nullptr) jobs.setDoneMessage(c.doneMessage);
      return c.outcome;
    }));
    jobs.waitForWorker();
    EXPECT_EQ(jobs.snapshot().message, c.message);
  }
}

TEST_F(JobTrackerTest, CancelWithoutAJob) {
  const Error e = jobs.cancelJob();
  EXPECT_TRUE(e.is(ErrorKind::kInvalid));
  EXPECT_EQ(e.text(), "нет активной операции");
}

TEST_F(JobTrackerTest, TwoCancelsBothSucceedAndTheJobEndsFailed) {
  // The work ends only once both cancels were answered: a worker that ended after the first
  // would rightly make the second find no job.
  auto started = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  // The lambda holds a shared_ptr and a shared_future, both copyable, so the work can be copied
  // too; a bare std::promise or std::future could only be moved.
  ASSERT_TRUE(jobs.startJob(runningJob("restore"),
                            [started, done = release->get_future().share()](const Context& ctx) {
                              started->set_value();
                              done.wait();
                              // The work does not look at `ctx` before this point, so neither
                              // cancel can end it early. Afterwards ctx.err() is the cancellation
                              // error, whose text becomes the job's message.
                              return ctx.err();
                            })
                  .ok());
  started->get_future().wait();

  EXPECT_TRUE(jobs.cancelJob().ok());
  EXPECT_TRUE(jobs.cancelJob().ok());

  release->set_value();
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().message, kContextCanceled);
  // The worker cleared its handle: a cancel after the end finds no job.
  EXPECT_TRUE(jobs.cancelJob().is(ErrorKind::kInvalid));
}

TEST_F(JobTrackerTest, StartWhileRunningIsRefusedAndStartsNothing) {
  testing::HeldWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("download"), work.work()).ok());
  work.waitUntilRunning();
  bool secondRan = false;
  const Error refused = jobs.startJob(runningJob("restore"), [&](const Context&) {
    secondRan = true;
    return Error::none();
  });
  EXPECT_EQ(refused.text(), kJobBusy);
  EXPECT_TRUE(refused.is(ErrorKind::kBusy));
  EXPECT_EQ(jobs.snapshot().kind, "download");
  // The work is not released, so this cancel is what ends it. Had the refused start replaced the
  // handle, the wait below would not return.
  EXPECT_TRUE(jobs.cancelJob().ok());  // the first job's handle
  jobs.waitForWorker();
  EXPECT_FALSE(secondRan);
}

TEST_F(JobTrackerTest, WorkerThatCannotStartLeavesNoJobRunning) {
  // The job gets no thread, so startJob() itself has to close the record: state failed, the
  // returned error's text as message, a finish stamp, and no handle left for a cancel to find.
  threads.refuse = true;
  bool ran = false;
  const Error failed = jobs.startJob(runningJob("restore"), [&](const Context&) {
    ran = true;
    return Error::none();
  });
  EXPECT_TRUE(failed.is(ErrorKind::kUnavailable)) << failed.text();
  EXPECT_FALSE(ran);
  const Job job = jobs.snapshot();
  EXPECT_EQ(job.state, kJobFailed);
  EXPECT_EQ(job.message, failed.text());
  EXPECT_FALSE(job.finishedAt.empty());
  EXPECT_TRUE(jobs.cancelJob().is(ErrorKind::kInvalid)) << "no handle may stay behind";

  // The slot is free again once threads can be made.
  threads.refuse = false;
  EXPECT_TRUE(
      jobs.startJob(runningJob("restore"), [](const Context&) { return Error::none(); }).ok());
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobCompleted);
}

TEST_F(JobTrackerTest, OlderWorkerNeverClearsANewerJobsHandle) {
  // The first job finishes and records its outcome; before it clears its handle a second
  // job starts. The first worker's clearing must leave the second job's handle in place.
  auto [ctx1, handle1] = withCancel(Context::background());
  ASSERT_TRUE(
      jobs.startJob(runningJob("download"), [](const Context&) { return Error::none(); }).ok());
  jobs.waitForWorker();

  testing::HeldWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), work.work()).ok());
  work.waitUntilRunning();
  // Clearing must compare handles and do nothing on a mismatch. If it cleared regardless, the next
  // cancel would find no job, and the wait after it would hang on work that nobody releases.
  jobs.clearCancel(handle1);  // the older worker's late clearing

  EXPECT_TRUE(jobs.cancelJob().ok());
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
}

TEST_F(JobTrackerTest, JobStartedRightAfterAnotherKeepsItsOwnHandle) {
  ASSERT_TRUE(
      jobs.startJob(runningJob("download"), [](const Context&) { return Error::none(); }).ok());
  jobs.waitForWorker();
  testing::HeldWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), work.work()).ok());
  work.waitUntilRunning();
  EXPECT_TRUE(jobs.cancelJob().ok());
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().kind, "restore");
}

TEST_F(JobTrackerTest, ShutdownCancelsTheRunningJobAndRefusesNewOnes) {
  testing::HeldWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), work.work()).ok());
  work.waitUntilRunning();
  jobs.shutdown();
  // There is no waitForWorker() before this check: shutdown() returns only once the cancelled job
  // has recorded its outcome.
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().message, kContextCanceled);
  const Error refused =
      jobs.startJob(runningJob("download"), [](const Context&) { return Error::none(); });
  // The kind is kUnavailable rather than kBusy: the slot is free by now, but the tracker takes no
  // more jobs. The record of the last job stays as it was.
  EXPECT_TRUE(refused.is(ErrorKind::kUnavailable));
  EXPECT_EQ(jobs.snapshot().kind, "restore");
}

TEST_F(JobTrackerTest, ManyStartsAndCancelsRace) {
  // Hammers the slot from several threads: at most one job runs at a time, and every job
  // ends with an outcome.
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> started{0};
  auto work = [&](const Context&) {
    const int now = ++running;
    int seen = maxRunning.load();
    // Raises the maximum to `now` unless another worker already stored as much. A failed exchange
    // reloads `seen`, so with now = 2 and seen = 1 the loop ends either by storing 2 or by finding
    // 2 or more there.
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
    --running;
    return Error::none();
  };
  std::vector<std::jthread> threadsList;
  for (int t = 0; t < 4; ++t) {
    threadsList.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Most of the 800 attempts may be refused as busy, and the cancel may find no job or one
        // that another thread started; both are part of the race, so neither counts as a failure.
        if (jobs.startJob(runningJob("download"), work).ok()) ++started;
        (void)jobs.cancelJob();
      }
    });
  }
  // Destroying the jthreads joins them, so no start can follow the wait below.
  threadsList.clear();
  // The last job may still be running here, and its work uses the counters of this stack frame, so
  // it must end before they are read or destroyed.
  jobs.waitForWorker();
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_NE(jobs.snapshot().state, kJobRunning);
}

TEST_F(JobTrackerTest, PublishedProgressIsTheRecordsUntilAChangeOrTheNextJob) {
  testing::HeldWork first;
  ASSERT_TRUE(jobs.startJob(runningJob("download"), first.work()).ok());
  first.waitUntilRunning();
  jobs.publishProgress(5);
  EXPECT_EQ(jobs.snapshot().progress, 5);
  jobs.updateJob([](Job& j) { j.total = 10; });  // sees the published value, keeps it
  EXPECT_EQ(jobs.snapshot().progress, 5);
  EXPECT_EQ(jobs.snapshot().total, 10);
  jobs.publishProgress(8);
  jobs.updateJob([](Job& j) {
    EXPECT_EQ(j.progress, 8);
    j.progress = 0;  // a transfer that starts over
  });
  EXPECT_EQ(jobs.snapshot().progress, 0);
  // Published after the reset to 0 and followed by no update: finishing the job must carry this
  // value into the final record by itself.
  jobs.publishProgress(9);
  first.release();
  jobs.waitForWorker();
  const Job done = jobs.snapshot();
  EXPECT_EQ(done.state, kJobCompleted);
  EXPECT_EQ(done.progress, 9);

  testing::HeldWork second;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), second.work()).ok());
  // The 9 published for the first job must not show up in the second one's record.
  EXPECT_EQ(jobs.snapshot(), runningJob("restore"));
  second.release();
}

TEST_F(JobTrackerTest, TheVersionGrowsWithEveryChangeAndOnlyThen) {
  testing::HeldWork work;
  const struct {
    const char* name;
    std::function<void()> act;
    bool changes;
  } steps[] = {
      {"start", [&] { ASSERT_TRUE(jobs.startJob(runningJob("download"), work.work()).ok()); },
       true},
      {"copy", [&] { (void)jobs.snapshot(); }, false},
      {"publish", [&] { jobs.publishProgress(1); }, true},
      {"update", [&] { jobs.updateJob([](Job& j) { j.total = 2; }); }, true},
      {"finish",
       [&] {
         // Without the wait the version could be read before the worker has recorded the outcome.
         work.release();
         jobs.waitForWorker();
       },
       true},
      {"time stamp", [&] { (void)jobs.timeStamp(); }, false},
  };
  // The steps build on one another: "publish" and "update" need the job from "start" still held,
  // and "finish" ends it. Nothing else changes the record meanwhile, so a difference in version
  // belongs to the step.
  for (const auto& step : steps) {
    const std::uint64_t before = jobs.version();
    step.act();
    std::uint64_t seen = 0;
    (void)jobs.snapshot(seen);
    // The version handed out with a copy is the one that copy shows, so a reader can compare it
    // with version() later to learn whether to copy again.
    EXPECT_EQ(seen, jobs.version()) << step.name;
    if (step.changes) {
      EXPECT_GT(jobs.version(), before) << step.name;
    } else {
      EXPECT_EQ(jobs.version(), before) << step.name;
    }
  }
}

// The worker's progress never waits for the record's lock: here a change holds the lock
// while progress is published from another thread.
TEST_F(JobTrackerTest, PublishingProgressTakesNoLock) {
  testing::HeldWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("download"), work.work()).ok());
  Event holding;
  Event release;
  std::thread holder([&] {
    jobs.updateJob([&](Job&) {
      holding.set();
      (void)release.wait(Context::background());
    });
  });
  ASSERT_TRUE(holding.wait(Context::background()));
  Event published;
  std::thread publisher([&] {
    jobs.publishProgress(42);
    published.set();
  });
  // A safety net only: a publisher that takes the lock would wait here for ever.
  auto [bound, stop] = withTimeout(Context::background(), realClock(), std::chrono::seconds(30));
  // A failure here does not end the test, because `release` must still be set and both threads
  // joined; destroying a joinable std::thread ends the process.
  EXPECT_TRUE(published.wait(bound)) << "publishing waited for the lock";
  release.set();
  holder.join();
  publisher.join();
  // The change began before 42 was published and ended after it, without touching progress. Its
  // end must not write the older value back.
  EXPECT_EQ(jobs.snapshot().progress, 42);
  work.release();
}

TEST(JobJsonTest, FieldsInOrderAndFinishedAtOnlyWhenSet) {
  Job job;
  EXPECT_EQ(json::encode(job),
            "{\"kind\":\"\",\"state\":\"\",\"message\":\"\",\"progress\":0,\"total\":0,"
            "\"startedAt\":\"\",\"log\":\"\"}\n");
  // The values are given by position, so this also depends on the order of Job's fields:
  // finishedAt comes right before the log.
  job = Job{"download",
            "completed",
            "done",
            5,
            10,
            "2024-05-01T14:03:07+03:00",
            "2024-05-01T14:04:00+03:00",
            "a\nb"};
  EXPECT_EQ(json::encode(job),
            "{\"kind\":\"download\",\"state\":\"completed\",\"message\":\"done\",\"progress\":5,"
            "\"total\":10,\"startedAt\":\"2024-05-01T14:03:07+03:00\","
            "\"finishedAt\":\"2024-05-01T14:04:00+03:00\",\"log\":\"a\\nb\"}\n");
}

}  // namespace
}  // namespace orrelin
