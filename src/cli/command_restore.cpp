// orrelin restore [FILE]
#include <optional>
#include <string>

#include "base/json/writer.h"
#include "cli/api_records.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/job_follower.h"
#include "cli/restore_view.h"
#include "cli/visible_text.h"

namespace orrelin::cli {
namespace {

// The word the service asks for before it erases a watch.
constexpr const char* kConfirmationWord = "ПРОШИТЬ";

constexpr const char* kNoIpsw =
    "IPSW не выбран: укажите файл (orrelin restore ФАЙЛ) или скачайте его (orrelin download "
    "МОДЕЛЬ)";

const char kWarning[] =
    "Отмена прервёт прошивку: часы останутся в режиме восстановления (Recovery) без "
    "системы, и прошивку придётся начать заново. Чтобы всё же отменить, нажмите Ctrl-C ещё "
    "раз.\n";

// Names the watch and the file so that the user can compare them with what is meant before typing
// the word. The model in brackets is left out when it is empty.
std::string whatIsErased(const Device& d, const std::string& ipsw) {
  std::string watch = visible(d.productType);
  if (!d.model.empty()) watch += " (" + visible(d.model) + ")";
  return "Все данные на часах будут стёрты, и на них будет записана прошивка:\n"
         "  часы: " +
         watch + ", режим " + visible(d.mode) + ", ECID " + visible(d.ecid) +
         "\n  IPSW: " + visible(ipsw) + "\n";
}

}  // namespace

// Selects the file if one is given, reads the status, shows what will be erased, gets the word,
// starts the restore and follows it. An error before the start ends the command through fail(),
// and the answers gathered in `doc` are then not printed.
int runRestore(Session& s, const std::optional<std::string>& ipsw,
               const std::optional<std::string>& confirmation) {
  AnswerDocument doc;
  // Done before the status is read, so that selectedIPSW below already tells of this file. Without
  // a file the earlier selection in the service is used.
  if (ipsw) {
    Result<std::string> chosen = postOk(s, "/api/choose", requestBody("path", *ipsw));
    if (!chosen.ok()) return fail(s, chosen.error());
    doc.add("choose", chosen.value());
  }
  Result<std::string> statusBody = getOk(s, "/api/status");
  if (!statusBody.ok()) return fail(s, statusBody.error());
  Result<Status> status = decodeStatus(statusBody.value());
  if (!status.ok()) return fail(s, status.error());
  // From here on the device is known to be present, which the dereference on the next line needs.
  // The service's hint serves as the error text.
  if (!status->device) return fail(s, Error(status->hint));
  const Device& device = *status->device;
  // This check and the next come before the question, so the user is not asked for the word when
  // the restore could not begin.
  if (!device.ready) return fail(s, Error("часы не готовы к прошивке: " + status->hint));
  if (status->selectedIPSW.empty()) return fail(s, Error(kNoIpsw));

  // With --json standard output carries the document only.
  const auto tell = [&s](const std::string& text) {
    if (s.json) {
      s.console.err(text);
    } else {
      s.console.out(text);
    }
  };
  // Shown even when --confirm was given, so the log of a script also records which watch and which
  // file were meant.
  tell(whatIsErased(device, status->selectedIPSW));
  std::string word;
  // A word given with --confirm is used as it is, even an empty one, and nothing is read from the
  // console.
  if (confirmation) {
    word = *confirmation;
  } else {
    tell(std::string("Чтобы продолжить, введите ") + kConfirmationWord + ": ");
    // When no line can be read the word is empty; it is still sent, and the service's answer
    // decides.
    word = s.console.readLine().value_or("");
  }
  // The service checks the word; a wrong one is refused before the watch is touched.
  Result<std::string> started = postOk(s, "/api/restore", requestBody("confirmation", word));
  if (!started.ok()) return fail(s, started.error());
  doc.add("restore", started.value());
  tell("Восстановление началось; не отключайте часы до его конца.\n");

  // Called once the restore has been accepted, so the warning about a broken-off restore belongs
  // to a job that exists.
  s.interrupts.catchInterrupts();
  RestoreView restore(s.console);
  QuietView quiet(s.console);
  // The cast gives both branches the common type JobView; without it the two unrelated views could
  // not stand in one conditional.
  JobView& view = s.json ? static_cast<JobView&>(quiet) : restore;
  // The first Ctrl-C shows kWarning and a second one cancels, since breaking off leaves the watch
  // without a system.
  const FollowPolicy policy{.onInterrupt = OnInterrupt::kWarnThenCancel,
                            .warning = kWarning,
                            .cancelling = "Отмена восстановления…\n",
                            .pollInterval = s.pollInterval};
  Result<Followed> followed = followJob(s.api, s.interrupts, view, policy);
  if (!followed.ok()) return fail(s, followed.error());
  const Job& job = followed->job;
  doc.add("job", json::encode(job));
  // Printed before the state is looked at, so a restore that did not complete also leaves its full
  // document: "choose" if a file was given, "restore" and "job".
  if (s.json) printAnswer(s, doc.text());
  if (job.state != kJobCompleted) {
    s.console.err(visible(job.message, TextForm::kLines) + "\n");
    return kExitFailed;
  }
  if (!s.json) s.console.out("Восстановление завершено.\n");
  return kExitOk;
}

}  // namespace orrelin::cli
