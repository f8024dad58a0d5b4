// The job routes' answers, and the answer every route that starts a job gives.
#include "jobs/job_routes.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_env.h"
#include "support/held_work.h"
#include "support/route_call.h"

namespace orrelin {
namespace {

using testing::runningJob;

// Wires the routes to a real tracker with a fake clock and fake threads. The member order matters:
// members are destroyed in reverse, so the router goes first, then the tracker, whose destructor
// waits for its worker, and last the clock and threads it refers to.
class JobRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { addJobRoutes(routes, jobs, GuardConfig{}); }

  testing::FakeClock clock;
  testing::FakeThreads threads;
  JobTracker jobs{clock, threads};
  Router routes;
};

TEST_F(JobRoutesTest, GetJobAnswersTheRecordAsJson) {
  const ResponseWriter w = testing::callRoute(routes, "GET /api/job");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header("Content-Type"), kJsonContentType);
  EXPECT_EQ(w.body(),
            "{\"kind\":\"\",\"state\":\"\",\"message\":\"\",\"progress\":0,\"total\":0,"
            "\"startedAt\":\"\",\"log\":\"\"}\n");
}

// The route keeps its last answer while the record stays as it was: every kind of change
// is answered at the next request.
TEST_F(JobRoutesTest, GetJobAnswersEveryChangeOfTheRecord) {
  testing::HeldWork work;
  const struct {
    const char* name;
    std::function<void()> change;
    const char* shows;
  } steps[] = {
      {"before any job", [] {}, "\"state\":\"\""},
      {"started",
       [&] {
         ASSERT_TRUE(jobs.startJob(runningJob("download"), work.work()).ok());
         work.waitUntilRunning();
       },
       "\"state\":\"running\""},
      {"progress published", [&] { jobs.publishProgress(5); }, "\"progress\":5,"},
      {"progress published again", [&] { jobs.publishProgress(6); }, "\"progress\":6,"},
      {"record changed", [&] { jobs.updateJob([](Job& j) { j.total = 9; }); },
       "\"progress\":6,\"total\":9,"},
      {"finished",
       [&] {
         work.release();
         // Joins the worker, so the outcome is in the record before the next request; after
         // release alone, that request could still find the job running.
         jobs.waitForWorker();
       },
       "\"state\":\"completed\""},
  };
  for (const auto& step : steps) {
    step.change();
    for (int i = 0; i < 2; ++i) {  // the second answer comes from what the first kept
      const ResponseWriter w = testing::callRoute(routes, "GET /api/job");
      EXPECT_EQ(w.header("Content-Type"), kJsonContentType) << step.name;
      // Compared with a fresh encoding to catch a stale kept answer; the search below then shows
      // that the step did change the record as meant.
      EXPECT_EQ(w.body(), json::encode(jobs.snapshot())) << step.name;
      EXPECT_NE(w.body().find(step.shows), std::string::npos) << step.name << ": " << w.body();
    }
  }
}

TEST_F(JobRoutesTest, CancelAnswersStoppingOnlyWhileAJobRuns) {
  ResponseWriter w = testing::callRoute(routes, "POST /api/cancel");
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.header("Content-Type"), kJsonContentType);
  EXPECT_EQ(w.body(), "{\"error\":\"нет активной операции\"}\n");

  testing::HeldWork work;
  ASSERT_TRUE(jobs.startJob(runningJob("restore"), work.work()).ok());
  work.waitUntilRunning();
  w = testing::callRoute(routes, "POST /api/cancel");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "{\"status\":\"stopping\"}\n");
  // The cancel only asks: the worker writes the outcome, so the message can be checked only once
  // that thread has been joined.
  jobs.waitForWorker();
  EXPECT_EQ(jobs.snapshot().message, kContextCanceled);
}

TEST_F(JobRoutesTest, StartAnswersTheSubjectOrTheRefusal) {
  const struct {
    const char* name;
    bool busy;            // a job runs already
    bool threadsRefused;  // no worker thread can be made
    int status;
    std::string body;
  } cases[] = {
      {"started", false, false, 200, "{\"started\":\"Watch6,1\"}\n"},
      {"busy", true, false, 409, "{\"error\":\"другая операция уже выполняется\"}\n"},
      {"no thread", false, true, 500,
       "{\"error\":\"cannot start a thread: Resource temporarily unavailable\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tracker, so a job left running in one cannot make the next answer
    // 409.
    testing::FakeThreads caseThreads;
    JobTracker caseJobs{clock, caseThreads};
    if (c.busy) {
      ASSERT_TRUE(caseJobs
                      .startJob(runningJob("download"),
                                [](const Context& ctx) {
                                  // Nothing sets this event, so the job holds the slot until
                                  // shutdown cancels its context, and the start under test meets
                                  // kBusy.
                                  Event never;
                                  (void)never.wait(ctx);
                                  return ctx.err();
                                })
                      .ok());
    }
    // Set after the busy job's start, so that only the start under test can be refused a thread.
    caseThreads.refuse = c.threadsRefused;
    bool ran = false;
    JobStart start{runningJob("restore"),
                   [&ran](const Context&) {
                     ran = true;
                     return Error::none();
                   },
                   "Watch6,1"};
    ResponseWriter w;
    startJobAndAnswer(w, caseJobs, std::move(start));
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.header("Content-Type"), kJsonContentType);
    EXPECT_EQ(w.body(), c.body);
    // Joins the worker before ran is read. The work runs even if this cancel comes first, since
    // the worker calls it without looking at the context, so the started case still sees true; a
    // refused start leaves it false.
    caseJobs.shutdown();
    EXPECT_EQ(ran, c.status == 200);
  }
}

}  // namespace
}  // namespace orrelin
