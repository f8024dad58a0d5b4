// orrelin download MODEL
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.h"
#include "cli/api_records.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/job_follower.h"
#include "cli/transfer_view.h"
#include "cli/units.h"
#include "cli/visible_text.h"

namespace orrelin::cli {
namespace {

// Finds the first catalogue row of this model. A catalogue that does not decode and a model that
// is not listed give the same nullopt: the row only feeds the texts shown to the user, so neither
// stops the download here, and the service decides on the request itself.
std::optional<Firmware> rowFor(std::string_view catalogue, const std::string& productType) {
  Result<std::vector<Firmware>> rows = decodeCatalog(catalogue);
  if (!rows.ok()) return std::nullopt;
  for (Firmware& row : rows.value()) {
    // `rows` is local and is dropped on return, so the row's strings can be moved out of it.
    if (row.productType == productType) return std::move(row);
  }
  return std::nullopt;
}

// Without a row the heading names just the model; with one it gives file, version, build and
// watch, and adds the size only when it is above 0.
std::string heading(const std::optional<Firmware>& row, const std::string& productType) {
  if (!row) return "Загрузка IPSW для " + visible(productType) + "\n";
  std::string text = "Загрузка " + visible(row->filename) + ": watchOS " + visible(row->version) +
                     " (" + visible(row->build) + ") для " + visible(row->deviceName);
  if (row->size > 0) text += ", " + formatBytes(row->size);
  return text + "\n";
}

}  // namespace

int runDownload(Session& s, const std::string& productType) {
  // The service downloads only what its stored catalogue lists, which a GET fills.
  Result<std::string> catalogue = getOk(s, "/api/catalog");
  if (!catalogue.ok()) return fail(s, catalogue.error());
  const std::optional<Firmware> row = rowFor(catalogue.value(), productType);

  Result<std::string> started = postOk(s, "/api/download", requestBody("productType", productType));
  if (!started.ok()) return fail(s, started.error());
  // Printed after the service has accepted the request, so a refused download shows its error
  // without a heading.
  if (!s.json) s.console.out(heading(row, productType));

  s.interrupts.catchInterrupts();
  TransferView transfer(s.console, s.clock);
  QuietView quiet(s.console);
  JobView& view = s.json ? static_cast<JobView&>(quiet) : transfer;
  // Ctrl-C cancels the download at once, without the warning that runRestore gives first.
  const FollowPolicy policy{.onInterrupt = OnInterrupt::kCancel,
                            .cancelling = "Отмена загрузки…\n",
                            .pollInterval = s.pollInterval};
  Result<Followed> followed = followJob(s.api, s.interrupts, view, policy);
  if (!followed.ok()) return fail(s, followed.error());
  const Job& job = followed->job;

  // With --json the answers are gathered here and printed once: "download" and "job" for a job
  // that did not complete, with "status" added after one that did.
  AnswerDocument doc;
  doc.add("download", started.value());
  doc.add("job", json::encode(job));
  if (job.state != kJobCompleted) {
    if (s.json) printAnswer(s, doc.text());
    s.console.err(visible(job.message, TextForm::kLines) + "\n");
    return kExitFailed;
  }
  // The service selects the file before it reports the job completed.
  Result<std::string> statusBody = getOk(s, "/api/status");
  if (!statusBody.ok()) return fail(s, statusBody.error());
  Result<Status> status = decodeStatus(statusBody.value());
  if (!status.ok()) return fail(s, status.error());
  if (s.json) {
    doc.add("status", statusBody.value());
    printAnswer(s, doc.text());
    return kExitOk;
  }
  // The service says when it did something else than a transfer (the checked file was
  // there already).
  if (job.message != kJobDoneMessage) s.console.err(job.message + "\n");
  // The closing text speaks of a SHA-256 check only if the catalogue row carried a hash; with no
  // row, or an empty hash, it says just that the file was downloaded. The path under it is read
  // back from the status, not built from the row's file name.
  const bool checked = row && !row->sha256.empty();
  s.console.out(std::string(checked ? "Файл проверен по SHA-256 и выбран для прошивки:\n"
                                    : "Файл загружен и выбран для прошивки:\n") +
                visible(status->selectedIPSW) + "\n");
  return kExitOk;
}

}  // namespace orrelin::cli
