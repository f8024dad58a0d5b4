// Shared detections over a recovery query that the test lets end one run at a time: which
// detection each request gets, how many run, and what a request that leaves costs.
#include "device/shared_detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_env.h"

namespace orrelin {
namespace {

using namespace std::chrono_literals;

// A bound that only turns a hang into a failure; no test waits for it to pass.
constexpr auto kHang = 20s;

// The recovery query: run n waits until the test lets it end, then answers a watch in DFU
// whose ECID is n, so each answer tells which detection it came from. A run whose context
// stops ends at once and fails. Every other tool fails as with nothing attached.
class GatedQuery {
 public:
  RunOperation operation() {
    return [this](const Context& context, std::string_view tool,
                  const std::vector<std::string>&) -> ToolOutput {
      if (tool != "irecovery") return ToolOutput{"", Error("exit status 255")};
      std::unique_lock lock(mu_);
      const int run = ++started_;
      changed_.notify_all();
      std::condition_variable_any& changed = changed_;
      changed.wait(lock, context.stopToken(), [&] { return released_ >= run; });
      if (released_ < run) {
        ++stopped_;
        changed_.notify_all();
        return ToolOutput{"", Error("signal: killed")};
      }
      return ToolOutput{"ECID: " + std::to_string(run) + "\nMODE: DFU\nPRODUCT: Watch6,1\n",
                        Error()};
    };
  }
  // Lets the runs up to `run` end.
  void release(int run) {
    std::lock_guard lock(mu_);
    released_ = run;
    changed_.notify_all();
  }
  bool waitForStarted(int n) {
    return waitFor([&] { return started_ >= n; });
  }
  bool waitForStopped(int n) {
    return waitFor([&] { return stopped_ >= n; });
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  template <class Predicate>
  bool waitFor(Predicate done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, done);
  }

  std::mutex mu_;
  std::condition_variable_any changed_;
  int started_ = 0;
  int released_ = 0;
  int stopped_ = 0;
};

// What each request was answered, by name.
class Answers {
 public:
  SharedDetection::Done to(const std::string& name) {
    return [this, name](Result<Device> found) {
      std::lock_guard lock(mu_);
      got_.emplace(name, found.ok() ? "ecid " + found->ecid : "error " + found.error().text());
      changed_.notify_all();
    };
  }
  // The answer of `name`, waiting for it ("none" after kHang).
  std::string of(const std::string& name) {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, kHang, [&] { return got_.count(name) != 0; })) return "none";
    return got_.at(name);
  }
  bool has(const std::string& name) {
    std::lock_guard lock(mu_);
    return got_.count(name) != 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::string> got_;
};

class SharedDetectionTest : public ::testing::Test {
 protected:
  void TearDown() override { query.release(1000); }

  testing::FakeClock clock;
  testing::FakeThreads threads;
  GatedQuery query;
  WatchDetector detector{query.operation(), clock};
  Answers answers;
  SharedDetection shared{detector, threads};
};

// A request joins the detection that starts next, never the one under way: requests that
// arrive while one runs all share the one after it, and answers never come from a detection
// that began before the request.
TEST_F(SharedDetectionTest, RequestsThatArriveWhileOneRunsShareTheNext) {
  shared.join(Context::background(), answers.to("first"));
  ASSERT_TRUE(query.waitForStarted(1));
  for (const char* name : {"b", "c", "d", "e", "f"}) {
    shared.join(Context::background(), answers.to(name));
  }
  EXPECT_EQ(shared.waiting(), 6u);
  query.release(1);
  EXPECT_EQ(answers.of("first"), "ecid 1");
  ASSERT_TRUE(query.waitForStarted(2));
  // Arrived while the second runs: it waits for a third.
  shared.join(Context::background(), answers.to("late"));
  query.release(2);
  for (const char* name : {"b", "c", "d", "e", "f"}) EXPECT_EQ(answers.of(name), "ecid 2") << name;
  EXPECT_FALSE(answers.has("late"));
  query.release(3);
  EXPECT_EQ(answers.of("late"), "ecid 3");
  EXPECT_EQ(query.started(), 3) << "seven requests, three detections";
  EXPECT_EQ(shared.started(), 3u);
  EXPECT_EQ(shared.waiting(), 0u);

  // Once none runs, the next request starts one at once, on a new thread.
  shared.join(Context::background(), answers.to("again"));
  query.release(4);
  EXPECT_EQ(answers.of("again"), "ecid 4");
}

// A request whose client leaves is answered at once with the context's error. A detection
// that still has a request waiting goes on; the last request to leave stops the running one,
// and a due one whose requests all left never starts.
TEST_F(SharedDetectionTest, RequestsThatLeaveCostNothingOnceNobodyWaits) {
  auto [first, leaveFirst] = withCancel(Context::background());
  auto [second, leaveSecond] = withCancel(Context::background());
  auto [due, leaveDue] = withCancel(Context::background());
  shared.join(first, answers.to("first"));
  ASSERT_TRUE(query.waitForStarted(1));
  shared.join(second, answers.to("second"));  // waits for the next
  shared.join(due, answers.to("due"));
  leaveSecond.cancel();
  leaveDue.cancel();
  EXPECT_EQ(answers.of("second"), "error context canceled");
  EXPECT_EQ(answers.of("due"), "error context canceled");
  EXPECT_EQ(shared.waiting(), 1u);

  leaveFirst.cancel();
  EXPECT_EQ(answers.of("first"), "error context canceled");
  ASSERT_TRUE(query.waitForStopped(1)) << "the detection nobody waits for runs on";
  threads.waitUntilAllEnded();
  EXPECT_EQ(query.started(), 1) << "the due detection started although nobody waits for it";

  // A request that stays keeps its detection running when another one leaves.
  auto [leaving, leave] = withCancel(Context::background());
  shared.join(Context::background(), answers.to("opener"));
  ASSERT_TRUE(query.waitForStarted(2));
  shared.join(Context::background(), answers.to("stays"));
  shared.join(leaving, answers.to("leaves"));
  query.release(2);
  EXPECT_EQ(answers.of("opener"), "ecid 2");
  ASSERT_TRUE(query.waitForStarted(3));
  leave.cancel();
  EXPECT_EQ(answers.of("leaves"), "error context canceled");
  query.release(3);
  EXPECT_EQ(answers.of("stays"), "ecid 3");

  // A context that has ended already is answered at once, and starts nothing.
  auto [ended, end] = withCancel(Context::background());
  end.cancel();
  shared.join(ended, answers.to("ended"));
  EXPECT_EQ(answers.of("ended"), "error context canceled");
  threads.waitUntilAllEnded();
  EXPECT_EQ(query.started(), 3);
}

// The blocking form returns what the detection found, or the context's own error.
TEST_F(SharedDetectionTest, DetectWaitsForTheNextDetection) {
  query.release(1);
  const Result<Device> found = shared.detect(Context::background());
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->ecid, "1");
  EXPECT_TRUE(found->ready);

  auto [context, stop] = withDeadline(Context::background(), clock, clock.steadyNow());
  const Result<Device> late = shared.detect(context);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), kContextDeadlineExceeded);
}

// Without a thread for the detection, everyone waiting is told why, and the next request
// tries again.
TEST_F(SharedDetectionTest, AThreadThatCannotStartAnswersEveryoneWaiting) {
  threads.refuse = true;
  shared.join(Context::background(), answers.to("refused"));
  EXPECT_EQ(answers.of("refused"), "error cannot start a thread: Resource temporarily unavailable");
  EXPECT_EQ(shared.waiting(), 0u);
  threads.refuse = false;
  query.release(1);
  shared.join(Context::background(), answers.to("later"));
  EXPECT_EQ(answers.of("later"), "ecid 1");
}

// Going away stops the running detection, whose requests get its outcome, and answers the
// requests that wait for the next one.
TEST_F(SharedDetectionTest, GoingAwayAnswersEveryRequest) {
  {
    SharedDetection going{detector, threads};
    going.join(Context::background(), answers.to("running"));
    ASSERT_TRUE(query.waitForStarted(1));
    going.join(Context::background(), answers.to("next"));
  }
  EXPECT_EQ(answers.of("next"), "error context canceled");
  EXPECT_EQ(answers.of("running"), std::string("error ") + kNoWatch);
  EXPECT_EQ(query.started(), 1);
}

}  // namespace
}  // namespace orrelin
