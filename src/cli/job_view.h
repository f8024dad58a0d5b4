// What the user sees of a running job: the follower (job_follower.h) hands each record of
// the job to a view. A download shows its transfer (transfer_view.h), a restore its tool's
// log and steps (restore_view.h); with --json nothing is shown while the job runs.
#ifndef ORRELIN_CLI_JOB_VIEW_H_
#define ORRELIN_CLI_JOB_VIEW_H_

#include <string_view>

#include "cli/console.h"
#include "jobs/job.h"

namespace orrelin::cli {

class JobView {
 public:
  virtual ~JobView() = default;
  // Each record of the job as the service reports it, in order, the last one included.
  virtual void update(const Job& job) = 0;
  // A note for the user on lines of its own (`text` ends with a line feed), such as what a
  // Ctrl-C does now.
  virtual void note(std::string_view text) = 0;
  // After the last record: later output starts on a line of its own.
  virtual void close() = 0;
};

// Shows nothing of the job; notes go to standard error. `console` must outlive the view.
class QuietView final : public JobView {
 public:
  explicit QuietView(Console& console) : console_(console) {}
  void update(const Job&) override {}
  void note(std::string_view text) override { console_.err(text); }
  void close() override {}

 private:
  Console& console_;
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_JOB_VIEW_H_
