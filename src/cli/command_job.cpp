// orrelin job, orrelin cancel
#include <memory>
#include <string>

#include "base/json/writer.h"
#include "cli/api_records.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/job_follower.h"
#include "cli/restore_view.h"
#include "cli/transfer_view.h"
#include "cli/visible_text.h"

namespace orrelin::cli {
namespace {

// --json is tested first, so it gives the quiet view whatever the job is. A kind other than
// "download" gets the restore view.
std::unique_ptr<JobView> viewFor(Session& s, const Job& job) {
  if (s.json) return std::make_unique<QuietView>(s.console);
  if (job.kind == "download") return std::make_unique<TransferView>(s.console, s.clock);
  return std::make_unique<RestoreView>(s.console);
}

}  // namespace

int runJob(Session& s) {
  Result<std::string> body = getOk(s, "/api/job");
  if (!body.ok()) return fail(s, body.error());
  Result<Job> current = decodeJob(body.value());
  if (!current.ok()) return fail(s, current.error());
  // An empty state stands for "no job yet". It is a normal answer, so the command ends with
  // kExitOk and there is nothing to follow.
  if (current->state.empty()) {
    if (s.json) {
      printAnswer(s, body.value());
    } else {
      s.console.out("Операций ещё не было.\n");
    }
    return kExitOk;
  }
  if (!s.json) s.console.out(visible(current->message, TextForm::kLines) + "\n");

  s.interrupts.catchInterrupts();
  const std::unique_ptr<JobView> view = viewFor(s, current.value());
  // Ctrl-C ends the following and leaves the job running, unlike in runDownload and runRestore,
  // which started their job themselves.
  const FollowPolicy policy{.onInterrupt = OnInterrupt::kStopFollowing,
                            .pollInterval = s.pollInterval};
  Result<Followed> followed = followJob(s.api, s.interrupts, *view, policy);
  if (!followed.ok()) return fail(s, followed.error());
  const Job& job = followed->job;
  if (s.json) printAnswer(s, json::encode(job));
  // Must come before the check of the state: a job left running is not kJobCompleted and would
  // otherwise be reported as failed.
  if (followed->stopped) {
    if (!s.json) s.console.out("Слежение остановлено; операция продолжается.\n");
    return kExitOk;
  }
  if (job.state != kJobCompleted) {
    // Written with --json too: the document is on standard output by now, and the message goes to
    // standard error beside it.
    s.console.err(visible(job.message, TextForm::kLines) + "\n");
    return kExitFailed;
  }
  if (!s.json) s.console.out(visible(job.message, TextForm::kLines) + "\n");
  return kExitOk;
}

// Asks the service to cancel, then follows the job to its end, so that a script can go on once the
// command returns. The job's final state does not change the exit status: when the following ends
// without an error, the result is kExitOk.
int runCancel(Session& s) {
  Result<std::string> answer = postOk(s, "/api/cancel", "");
  if (!answer.ok()) return fail(s, answer.error());
  if (!s.json) s.console.out("Операция останавливается…\n");

  s.interrupts.catchInterrupts();
  QuietView quiet(s.console);
  // The request to cancel has already been sent, so Ctrl-C here gives up only the waiting for the
  // job to end.
  const FollowPolicy policy{.onInterrupt = OnInterrupt::kStopFollowing,
                            .pollInterval = s.pollInterval};
  Result<Followed> followed = followJob(s.api, s.interrupts, quiet, policy);
  if (!followed.ok()) return fail(s, followed.error());
  if (s.json) {
    AnswerDocument doc;
    doc.add("cancel", answer.value());
    doc.add("job", json::encode(followed->job));
    printAnswer(s, doc.text());
  } else if (!followed->stopped) {
    // Left out when the user stopped the waiting, because the end of the job was then not seen.
    s.console.out("Операция остановлена: " + visible(followed->job.message, TextForm::kLines) +
                  "\n");
  }
  return kExitOk;
}

}  // namespace orrelin::cli
