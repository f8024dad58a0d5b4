// The answer of a handler that replies later (Handler::start), on its way back to the
// connection that waits for it.
//
// The connection's side delivers the answer (into the waiting request's frame, waking it);
// the handler's side replies from whatever thread its work ends on. The server abandons what
// is still pending before it goes, so a late reply reaches nothing that has gone.
//
// Thread-safety: reply() and abandon() from any thread; a delivery runs under mu_, so it
// is either over before abandon() returns or never happens.
#ifndef ORRELIN_SERVICE_PENDING_REPLY_H_
#define ORRELIN_SERVICE_PENDING_REPLY_H_

#include <functional>

#include "base/mutex.h"
#include "service/response_writer.h"

namespace orrelin {

class PendingReply {
 public:
  using Deliver = std::function<void(ResponseWriter)>;

  // `deliver` runs at most once: with the first reply, unless abandon() came first.
  explicit PendingReply(Deliver deliver) : deliver_(std::move(deliver)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Delivers `answer` the first time; later replies are dropped.
  void reply(ResponseWriter answer) EXCLUDES(mu_);
  // Drops the delivery, and what it holds, if it has not run; every later reply is dropped.
  void abandon() EXCLUDES(mu_);

 private:
  Mutex mu_;
  Deliver deliver_ GUARDED_BY(mu_);  // empty once it ran or was abandoned
};

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_PENDING_REPLY_H_
