/*
 * Runs followJob() against scripted answers, a fake source of Ctrl-C and a view that records what
 * it is handed. A test queues job records with serve(), may arrange presses with
 * pressDuringPoll(), and then calls follow(), which meets the records in order, one per poll.
 * Presses are made from the api's onCall hook, in the middle of a GET /api/job, so the follower
 * notices them at its next wait.
 */
#include "cli/job_follower.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "support/cli_fakes.h"

namespace orrelin::cli {
namespace {

// Kind and start time are the same by default, so successive records count as one job; passing
// another `startedAt` makes a record of a different job.
Job record(const char* state, std::int64_t progress, const char* message = "Загрузка a.ipsw",
           const char* startedAt = "2024-05-01T14:03:07Z") {
  Job job;
  job.kind = "download";
  job.state = state;
  job.message = message;
  job.progress = progress;
  job.total = 100;
  job.startedAt = startedAt;
  return job;
}

class RecordingView final : public JobView {
 public:
  void update(const Job& job) override { progress.push_back(job.progress); }
  void note(std::string_view text) override { notes += text; }
  void close() override { ++closed; }
  std::vector<std::int64_t> progress;
  std::string notes;
  int closed = 0;
};

class FollowJobTest : public ::testing::Test {
 protected:
  // followJob() leaves this call to its caller, so the fixture makes it.
  void SetUp() override { interrupts.catchInterrupts(); }
  void serve(const Job& job) { api.answer("GET /api/job", json::encode(job)); }
  // Ctrl-C while the service answers the `n`th GET /api/job.
  void pressDuringPoll(std::vector<int> polls) {
    // `polls` is captured by copy because the hook runs after this function has returned. Polls
    // are numbered from 1, as the counter goes up before the comparison.
    api.onCall = [this, polls](const std::string& route) {
      if (route != "GET /api/job") return;
      ++polled;
      if (std::find(polls.begin(), polls.end(), polled) != polls.end()) interrupts.press();
    };
  }
  Result<Followed> follow(OnInterrupt on) {
    return followJob(api, interrupts, view,
                     {.onInterrupt = on, .warning = "warning\n", .cancelling = "cancelling\n"});
  }

  testing::FakeApi api;
  testing::FakeInterrupts interrupts;
  RecordingView view;
  int polled = 0;
};

// Three records need two waits: the third is already final, so the loop ends before waiting again.
TEST_F(FollowJobTest, ShowsEveryRecordUntilTheJobEnds) {
  serve(record(kJobRunning, 10));
  serve(record(kJobRunning, 50));
  serve(record(kJobCompleted, 100, kJobDoneMessage));
  Result<Followed> f = follow(OnInterrupt::kCancel);
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->job.state, kJobCompleted);
  EXPECT_FALSE(f->stopped);
  EXPECT_EQ(view.progress, (std::vector<std::int64_t>{10, 50, 100}));
  EXPECT_EQ(view.closed, 1);
  EXPECT_EQ(interrupts.waits, 2) << "one pause between two polls";
  EXPECT_EQ(api.count("POST /api/cancel"), 0);
}

TEST_F(FollowJobTest, AJobThatEndedIsShownOnce) {
  serve(record(kJobFailed, 5, "загрузка отменена"));
  Result<Followed> f = follow(OnInterrupt::kCancel);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->job.message, "загрузка отменена");
  EXPECT_EQ(view.progress, std::vector<std::int64_t>{5});
  EXPECT_EQ(interrupts.waits, 0);
}

// The cases differ in the policy and in the polls that a press falls into. With kCancel and
// presses in polls 1, 2 and 3, the first sends the cancel and the other two only move the
// follower's count on.
TEST_F(FollowJobTest, CtrlCAsThePolicySays) {
  const struct {
    const char* name;
    OnInterrupt on;
    std::vector<int> presses;  // during which polls
    int cancels;
    const char* notes;
    bool stopped;
  } cases[] = {
      {"cancel at the first", OnInterrupt::kCancel, {1}, 1, "cancelling\n", false},
      {"later presses ignored", OnInterrupt::kCancel, {1, 2, 3}, 1, "cancelling\n", false},
      {"one press only warns", OnInterrupt::kWarnThenCancel, {1}, 0, "warning\n", false},
      {"the second cancels",
       OnInterrupt::kWarnThenCancel,
       {1, 2},
       1,
       "warning\ncancelling\n",
       false},
      {"stop following", OnInterrupt::kStopFollowing, {2}, 0, "", true},
  };
  // `interrupts` is not replaced between cases, so its count carries over; followJob() compares
  // with the count at its start, which keeps earlier presses out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new FakeApi drops the previous case's leftover answers and its onCall hook.
    api = testing::FakeApi();
    view = RecordingView();
    polled = 0;
    // Four running records leave a poll to go even after a press in the third, before the final
    // record ends the job.
    for (int i = 0; i < 4; ++i) serve(record(kJobRunning, i));
    serve(record(kJobFailed, 4, "загрузка отменена"));
    api.answer("POST /api/cancel", "{\"status\":\"stopping\"}\n");
    pressDuringPoll(c.presses);
    Result<Followed> f = follow(c.on);
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(api.count("POST /api/cancel"), c.cancels);
    EXPECT_EQ(view.notes, c.notes);
    EXPECT_EQ(f->stopped, c.stopped);
    // When following stops, the last record is the one fetched during the press, and it still says
    // running.
    EXPECT_EQ(f->job.state, c.stopped ? kJobRunning : kJobFailed);
  }
}

// The refused cancel is an answer all the same, so followJob() does not fail on its status but
// polls once more and finds the completed record.
TEST_F(FollowJobTest, ACancelThatFindsNoJobWaitsForTheRecordOfTheEnd) {
  serve(record(kJobRunning, 1));
  serve(record(kJobCompleted, 100, kJobDoneMessage));
  api.script("POST /api/cancel", ApiAnswer{400, "{\"error\":\"нет активной операции\"}\n"});
  pressDuringPoll({1});
  Result<Followed> f = follow(OnInterrupt::kCancel);
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->job.state, kJobCompleted);
}

// Covers three failures in turn: another job takes over, the service becomes unreachable after one
// good poll, and the very first answer cannot be decoded.
TEST_F(FollowJobTest, FailuresEndTheFollowing) {
  serve(record(kJobRunning, 1));
  // The kind is still "download"; the later start time alone makes this another job.
  serve(record(kJobRunning, 1, "Восстановление Watch6,1", "2024-05-01T15:00:00Z"));
  Result<Followed> f = follow(OnInterrupt::kCancel);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().text(), "операцию сменила другая: Восстановление Watch6,1");
  EXPECT_EQ(view.closed, 1);

  api = testing::FakeApi();
  // Starts the count of close() calls at 0 again for the check below.
  view = RecordingView();
  serve(record(kJobRunning, 1));
  api.script("GET /api/job", Error(ErrorKind::kUnavailable, "нет связи со службой"));
  f = follow(OnInterrupt::kCancel);
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(f.error().is(ErrorKind::kUnavailable));
  EXPECT_EQ(view.closed, 1) << "the error is written below the display";

  api = testing::FakeApi();
  api.answer("GET /api/job", "not json");
  f = follow(OnInterrupt::kCancel);
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(f.error().text().starts_with("ответ /api/job не прочитан")) << f.error().text();
}

}  // namespace
}  // namespace orrelin::cli
