#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "service/app.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

Job runningJob(std::string kind) {
  Job job;
  job.kind = std::move(kind);
  job.state = kJobRunning;
  job.message = "starting";
  job.startedAt = "2024-05-01T14:03:07Z";
  return job;
}

// Runs a handler of the app as a route would.
ResponseWriter callHandler(App& app, void (App::*handler)(ResponseWriter&, Request&)) {
  ResponseWriter w;
  Request r;
  (app.*handler)(w, r);
  return w;
}

// A job body that runs until cancelled, then reports how it ended.
struct BlockingWork {
  std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
  std::function<Error(const Context&)> fn() {
    return [started = started](const Context& ctx) {
      started->set_value();
      while (!ctx.done()) std::this_thread::sleep_for(1ms);
      return ctx.err();
    };
  }
};

void waitUntilFinished(App& app) {
  for (int i = 0; i < 5000 && app.jobSnapshot().state == kJobRunning; ++i) {
    std::this_thread::sleep_for(1ms);
  }
}

class JobTrackerTest : public ::testing::Test {
 protected:
  App app{AppConfig{"token", "/nonexistent/bin", "/nonexistent/cache", "/nonexistent/logs"}};
};

TEST_F(JobTrackerTest, EmptyRecordBeforeTheFirstJob) {
  const ResponseWriter w = callHandler(app, &App::getJob);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header("Content-Type"), kJsonContentType);
  EXPECT_EQ(w.body(),
            "{\"kind\":\"\",\"state\":\"\",\"message\":\"\",\"progress\":0,\"total\":0,"
            "\"startedAt\":\"\",\"log\":\"\"}\n");
}

TEST_F(JobTrackerTest, SetJobRefusesWhileRunningAndReplacesEverythingAfter) {
  ASSERT_TRUE(app.setJob(runningJob("download")).ok());
  app.updateJob([](Job& j) { j.progress = 7; });
  const Job before = app.jobSnapshot();

  EXPECT_EQ(app.setJob(runningJob("restore")).text(), kJobBusy);
  EXPECT_EQ(app.jobSnapshot(), before);

  app.updateJob([](Job& j) {
    j.total = 10;
    j.log = "tail\n";
  });
  app.finishJob(Error());
  Job done = app.jobSnapshot();
  EXPECT_EQ(done.state, kJobCompleted);
  EXPECT_EQ(done.message, kJobDoneMessage);
  EXPECT_EQ(done.progress, 7);
  EXPECT_EQ(done.total, 10);
  EXPECT_EQ(done.log.view(), "tail\n");
  EXPECT_EQ(done.kind, "download");
  EXPECT_EQ(done.startedAt, "2024-05-01T14:03:07Z");
  EXPECT_FALSE(done.finishedAt.empty());

  ASSERT_TRUE(app.setJob(runningJob("restore")).ok());
  EXPECT_EQ(app.jobSnapshot(), runningJob("restore"));  // old log and finishedAt are gone
}

TEST_F(JobTrackerTest, FailedOutcomeCarriesTheErrorTextAndAllowsTheNextJob) {
  ASSERT_TRUE(app.setJob(runningJob("restore")).ok());
  app.finishJob(Error("exit status 1"));
  EXPECT_EQ(app.jobSnapshot().state, kJobFailed);
  EXPECT_EQ(app.jobSnapshot().message, "exit status 1");
  EXPECT_TRUE(app.setJob(runningJob("download")).ok());
}

TEST_F(JobTrackerTest, CancelWithoutAJob) {
  const ResponseWriter w = callHandler(app, &App::cancelJob);
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.body(), "{\"error\":\"нет активной операции\"}\n");
}

TEST_F(JobTrackerTest, TwoCancelsBothAnswerStoppingAndTheJobEndsFailed) {
  BlockingWork work;
  ASSERT_TRUE(app.startJob(runningJob("restore"), work.fn()).ok());
  work.started->get_future().wait();

  const ResponseWriter first = callHandler(app, &App::cancelJob);
  const ResponseWriter second = callHandler(app, &App::cancelJob);
  EXPECT_EQ(first.status(), 200);
  EXPECT_EQ(first.body(), "{\"status\":\"stopping\"}\n");
  EXPECT_EQ(second.body(), "{\"status\":\"stopping\"}\n");

  waitUntilFinished(app);
  EXPECT_EQ(app.jobSnapshot().state, kJobFailed);
  EXPECT_EQ(app.jobSnapshot().message, kContextCanceled);
  // The worker cleared its handle: a cancel after the end finds no job.
  for (int i = 0; i < 1000 && callHandler(app, &App::cancelJob).status() != 400; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(callHandler(app, &App::cancelJob).status(), 400);
}

TEST_F(JobTrackerTest, StartWhileRunningIsRefusedAndStartsNothing) {
  BlockingWork work;
  ASSERT_TRUE(app.startJob(runningJob("download"), work.fn()).ok());
  work.started->get_future().wait();
  bool secondRan = false;
  const Error refused = app.startJob(runningJob("restore"), [&](const Context&) {
    secondRan = true;
    return Error();
  });
  EXPECT_EQ(refused.text(), kJobBusy);
  EXPECT_EQ(app.jobSnapshot().kind, "download");
  EXPECT_EQ(callHandler(app, &App::cancelJob).status(), 200);  // the first job's handle
  waitUntilFinished(app);
  EXPECT_FALSE(secondRan);
}

TEST_F(JobTrackerTest, OlderWorkerNeverClearsANewerJobsHandle) {
  // The first job finishes and records its outcome; before it clears its handle a second
  // job starts. The first worker's clearing must leave the second job's handle in place.
  auto [ctx1, handle1] = withCancel(Context::background());
  ASSERT_TRUE(app.setJob(runningJob("download")).ok());
  app.finishJob(Error());

  BlockingWork work;
  ASSERT_TRUE(app.startJob(runningJob("restore"), work.fn()).ok());
  work.started->get_future().wait();
  app.clearCancel(handle1);  // the older worker's late clearing

  EXPECT_EQ(callHandler(app, &App::cancelJob).status(), 200);
  waitUntilFinished(app);
  EXPECT_EQ(app.jobSnapshot().state, kJobFailed);
}

TEST_F(JobTrackerTest, JobStartedRightAfterAnotherKeepsItsOwnHandle) {
  ASSERT_TRUE(app.startJob(runningJob("download"), [](const Context&) { return Error(); }).ok());
  waitUntilFinished(app);
  BlockingWork work;
  ASSERT_TRUE(app.startJob(runningJob("restore"), work.fn()).ok());
  work.started->get_future().wait();
  EXPECT_EQ(callHandler(app, &App::cancelJob).status(), 200);
  waitUntilFinished(app);
  EXPECT_EQ(app.jobSnapshot().state, kJobFailed);
  EXPECT_EQ(app.jobSnapshot().kind, "restore");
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
    std::this_thread::sleep_for(100us);
    --running;
    return Error();
  };
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (app.startJob(runningJob("download"), work).ok()) ++started;
        callHandler(app, &App::cancelJob);
      }
    });
  }
  threads.clear();
  waitUntilFinished(app);
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_NE(app.jobSnapshot().state, kJobRunning);
}

}  // namespace
}  // namespace orrelin
