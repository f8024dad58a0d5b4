#include "jobs/job_tracker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "support/fake_env.h"
#include "support/time_zone.h"

namespace orrelin {
namespace {

Job runningJob(std::string kind) {
  Job job;
  job.kind = std::move(kind);
  job.state = kJobRunning;
  job.message = "starting";
  job.startedAt = "2024-05-01T14:03:07Z";
  return job;
}

// A job body that runs until its context is cancelled, then reports how it ended.
struct BlockingWork {
  std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
  std::function<Error(const Context&)> fn() {
    return [started = started](const Context& ctx) {
      started->set_value();
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, ctx.stopToken(), [] { return false; });
      return ctx.err();
    };
  }
};

class JobTrackerTest : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  testing::FakeThreads threads;
  JobTracker jobs{clock, threads};
};

TEST_F(JobTrackerTest, EmptyRecordBeforeTheFirstJob) {
  EXPECT_EQ(json::encode(jobs.snapshot()),
            "{\"kind\":\"\",\"state\":\"\",\"message\":\"\",\"progress\":0,\"total\":0,"
            "\"startedAt\":\"\",\"log\":\"\"}\n");
}

TEST_F(JobTrackerTest, SetJobRefusesWhileRunningAndReplacesEverythingAfter) {
  ASSERT_TRUE(jobs.setJob(runningJob("download")).ok());
  jobs.updateJob([](Job& j) { j.progress = 7; });
  const Job before = jobs.snapshot();

  const Error busy = jobs.setJob(runningJob("restore"));
  EXPECT_EQ(busy.text(), kJobBusy);
  EXPECT_TRUE(busy.is(ErrorKind::kBusy));
  EXPECT_EQ(jobs.snapshot(), before);

  jobs.updateJob([](Job& j) {
    j.total = 10;
    j.log = "tail\n";
  });
  testing::ScopedTimeZone utc("UTC0");
  jobs.finishJob(Error::none());
  Job done = jobs.snapshot();
  EXPECT_EQ(done.state, kJobCompleted);
  EXPECT_EQ(done.message, kJobDoneMessage);
  EXPECT_EQ(done.progress, 7);
  EXPECT_EQ(done.total, 10);
  EXPECT_EQ(done.log.view(), "tail\n");
  EXPECT_EQ(done.kind, "download");
  EXPECT_EQ(done.startedAt, "2024-05-01T14:03:07Z");
  EXPECT_EQ(done.finishedAt, "2024-05-01T11:03:07Z");  // the clock's time, as a stamp
  EXPECT_EQ(json::encode(done),
            "{\"kind\":\"download\",\"state\":\"completed\",\"message\":\"Операция завершена\","
            "\"progress\":7,\"total\":10,\"startedAt\":\"2024-05-01T14:03:07Z\","
            "\"finishedAt\":\"2024-05-01T11:03:07Z\",\"log\":\"tail\\n\"}\n");

  ASSERT_TRUE(jobs.setJob(runningJob("restore")).ok());
  EXPECT_EQ(jobs.snapshot(), runningJob("restore"));  // old log and finishedAt are gone
}

TEST_F(JobTrackerTest, FailedOutcomeCarriesTheErrorTextAndAllowsTheNextJob) {
  ASSERT_TRUE(jobs.setJob(runningJob("restore")).ok());
  jobs.finishJob(Error("exit status 1"));
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().message, "exit status 1");
  EXPECT_TRUE(jobs.setJob(runningJob("download")).ok());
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
  ASSERT_TRUE(jobs.startJob(runningJob("restore"),
                            [started, done = release->get_future().share()](const Context& ctx) {
                              started->set_value();
                              done.wait();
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
  BlockingWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("download"), work.fn()).ok());
  work.started->get_future().wait();
  bool secondRan = false;
  const Error refused = jobs.startJob(runningJob("restore"), [&](const Context&) {
    secondRan = true;
    return Error::none();
  });
  EXPECT_EQ(refused.text(), kJobBusy);
  EXPECT_TRUE(refused.is(ErrorKind::kBusy));
  EXPECT_EQ(jobs.snapshot().kind, "download");
  EXPECT_TRUE(jobs.cancelJob().ok());  // the first job's handle
  jobs.waitForWorker();
  EXPECT_FALSE(secondRan);
}

TEST_F(JobTrackerTest, WorkerThatCannotStartLeavesNoJobRunning) {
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
  ASSERT_TRUE(jobs.setJob(runningJob("download")).ok());
  jobs.finishJob(Error::none());

  BlockingWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), work.fn()).ok());
  work.started->get_future().wait();
  jobs.clearCancel(handle1);  // the older worker's late clearing

  EXPECT_TRUE(jobs.cancelJob().ok());
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
}

TEST_F(JobTrackerTest, JobStartedRightAfterAnotherKeepsItsOwnHandle) {
  ASSERT_TRUE(
      jobs.startJob(runningJob("download"), [](const Context&) { return Error::none(); }).ok());
  jobs.waitForWorker();
  BlockingWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), work.fn()).ok());
  work.started->get_future().wait();
  EXPECT_TRUE(jobs.cancelJob().ok());
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().kind, "restore");
}

TEST_F(JobTrackerTest, ShutdownCancelsTheRunningJobAndRefusesNewOnes) {
  BlockingWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), work.fn()).ok());
  work.started->get_future().wait();
  jobs.shutdown();
  EXPECT_EQ(jobs.snapshot().state, kJobFailed);
  EXPECT_EQ(jobs.snapshot().message, kContextCanceled);
  const Error refused =
      jobs.startJob(runningJob("download"), [](const Context&) { return Error::none(); });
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
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
    --running;
    return Error::none();
  };
  std::vector<std::jthread> threadsList;
  for (int t = 0; t < 4; ++t) {
    threadsList.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (jobs.startJob(runningJob("download"), work).ok()) ++started;
        (void)jobs.cancelJob();
      }
    });
  }
  threadsList.clear();
  jobs.waitForWorker();
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_NE(jobs.snapshot().state, kJobRunning);
}

}  // namespace
}  // namespace orrelin
