#include "device/shared_detection.h"

#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/event.h"

namespace orrelin {
namespace {

// What a request that left before its detection ended is answered with.
Error leftEarly() { return Error(ErrorKind::kCanceled, kContextCanceled); }

}  // namespace

// One request waiting for a detection.
struct SharedDetection::Member {
  explicit Member(Done d) : done(std::move(d)) {}
  Done done;
  // Leaves the detection when the request's context ends; set once the request has joined.
  // Declared last: it is called off (a call that runs on another thread waited for) before
  // the rest goes.
  std::optional<std::stop_callback<std::function<void()>>> leave;
};

// One detection and the requests that wait for it.
struct SharedDetection::Round {
  explicit Round(std::pair<Context, CancelHandle> c)
      : context(std::move(c.first)), cancel(std::move(c.second)) {}
  const Context context;      // the detection's own, depending on no request
  const CancelHandle cancel;  // stops it once every request has left
  std::vector<std::shared_ptr<Member>> members;
};

SharedDetection::~SharedDetection() {
  std::shared_ptr<Round> next;
  CancelHandle stop;
  {
    MutexLock lock(mu_);
    closed_ = true;
    next = std::move(next_);
    if (running_) stop = running_->cancel;
  }
  stop.cancel();
  if (next) {
    for (const std::shared_ptr<Member>& member : next->members) member->done(leftEarly());
  }
  next.reset();
  // The thread ends once the stopped detection has answered its requests.
  std::list<std::jthread> runners;
  {
    MutexLock lock(mu_);
    runners.swap(runners_);
  }
  runners.clear();
}

void SharedDetection::join(const Context& context, Done done) {
  if (Error e = context.err()) {
    done(e);
    return;
  }
  auto member = std::make_shared<Member>(std::move(done));
  bool joined = false;
  bool start = false;
  std::list<std::jthread> ended;
  {
    MutexLock lock(mu_);
    if (!closed_) {
      // While a detection runs, the request waits for the next one.
      std::shared_ptr<Round>& round = running_ ? next_ : running_;
      if (!round) round = std::make_shared<Round>(withCancel(Context::background()));
      round->members.push_back(member);
      joined = true;
      if (!threadRuns_) {
        threadRuns_ = true;
        start = true;
        ended.swap(runners_);
      }
    }
  }
  if (!joined) {
    member->done(leftEarly());
    return;
  }
  ended.clear();  // threads that have ended, or are about to
  if (start) {
    Result<std::jthread> runner = threads_.startThread([this] { runRounds(); });
    if (runner.ok()) {
      MutexLock lock(mu_);
      runners_.push_back(std::move(runner).value());
    } else {
      failWaiting(runner.error());
    }
  }
  // Registered last: when the context has ended meanwhile, the request leaves at once, here.
  member->leave.emplace(context.stopToken(),
                        std::function<void()>([this, raw = member.get()] { leave(raw); }));
}

Result<Device> SharedDetection::detect(const Context& context) {
  // Shared with `done`, which may run (and go) after this call has returned.
  struct Answer {
    Event ready;
    std::optional<Result<Device>> outcome;  // written before `ready` is set
  };
  auto answer = std::make_shared<Answer>();
  join(context, [answer](Result<Device> found) {
    answer->outcome = std::move(found);
    answer->ready.set();
  });
  answer->ready.wait(Context::background());
  if (!answer->outcome->ok() && answer->outcome->error().is(ErrorKind::kCanceled)) {
    if (Error e = context.err()) return e;  // it says whether it was its deadline
  }
  return std::move(*answer->outcome);
}

std::size_t SharedDetection::waiting() const {
  MutexLock lock(mu_);
  return (running_ ? running_->members.size() : 0) + (next_ ? next_->members.size() : 0);
}

std::uint64_t SharedDetection::started() const {
  MutexLock lock(mu_);
  return started_;
}

void SharedDetection::runRounds() {
  for (;;) {
    std::shared_ptr<Round> round;
    {
      MutexLock lock(mu_);
      if (!running_) {
        threadRuns_ = false;
        return;
      }
      round = running_;
      ++started_;
    }
    const Result<Device> found = detector_.detectDevice(round->context);
    std::vector<std::shared_ptr<Member>> members;
    {
      MutexLock lock(mu_);
      members = std::move(round->members);
      round->members.clear();
      // The requests that arrived meanwhile: their detection starts now.
      running_ = std::move(next_);
      next_ = nullptr;
    }
    for (const std::shared_ptr<Member>& member : members) member->done(found);
    // Outside the lock: a member goes only once a leave() that runs for it has returned.
    members.clear();
  }
}

void SharedDetection::leave(const Member* member) {
  std::shared_ptr<Member> gone;
  std::shared_ptr<Round> dropped;
  CancelHandle stop;
  {
    MutexLock lock(mu_);
    for (std::shared_ptr<Round>* round : {&running_, &next_}) {
      if (!*round) continue;
      std::vector<std::shared_ptr<Member>>& members = (*round)->members;
      for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->get() != member) continue;
        gone = std::move(*it);
        members.erase(it);
        break;
      }
      if (!gone) continue;
      if (members.empty()) {
        // Nobody waits for it any more: a running one is stopped, a due one never starts.
        if (round == &running_) {
          stop = (*round)->cancel;
        } else {
          dropped = std::move(*round);
          *round = nullptr;
        }
      }
      break;
    }
  }
  if (!gone) return;  // answered already
  stop.cancel();
  gone->done(leftEarly());
}

void SharedDetection::failWaiting(const Error& why) {
  std::shared_ptr<Round> running;
  std::shared_ptr<Round> next;
  {
    MutexLock lock(mu_);
    running = std::move(running_);
    next = std::move(next_);
    running_ = nullptr;
    next_ = nullptr;
    threadRuns_ = false;
  }
  for (const std::shared_ptr<Round>& round : {running, next}) {
    if (!round) continue;
    for (const std::shared_ptr<Member>& member : round->members) member->done(why);
  }
}

}  // namespace orrelin
