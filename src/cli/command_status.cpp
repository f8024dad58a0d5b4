// orrelin status
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/api_records.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/text_width.h"
#include "cli/visible_text.h"

namespace orrelin::cli {
namespace {

using Field = std::pair<std::string, std::string>;

// One line per field; the values (the service's, mostly) with their controls made visible.
std::string labelled(const std::vector<Field>& fields) {
  // Measured in columns, not bytes: a Cyrillic letter takes two bytes in UTF-8 but one column, so
  // size() would misalign the values. The + 1 is the colon.
  std::size_t width = 0;
  for (const auto& [label, value] : fields) width = std::max(width, displayWidth(label) + 1);
  std::string out;
  for (const auto& [label, value] : fields) {
    // The extra column keeps a space after the longest label. "Готовы к прошивке" is 17 columns,
    // so width is 18 and the values start after column 19; without a watch the longest label is
    // "Подсказка", 9 columns, and they start after column 11.
    out += padRight(label + ":", width + 1) + visible(value) + "\n";
  }
  return out;
}

}  // namespace

int runStatus(Session& s) {
  Result<std::string> body = getOk(s, "/api/status");
  if (!body.ok()) return fail(s, body.error());
  // The answer goes out undecoded, so with --json a body that decodeStatus would reject is still
  // printed, with kExitOk.
  if (s.json) {
    printAnswer(s, body.value());
    return kExitOk;
  }
  Result<Status> status = decodeStatus(body.value());
  if (!status.ok()) return fail(s, status.error());
  std::vector<Field> fields;
  if (const std::optional<Device>& d = status->device) {
    fields.emplace_back("Часы", d->productType);
    fields.emplace_back("Модель", d->model.empty() ? "неизвестна" : d->model);
    fields.emplace_back("Режим", d->mode);
    fields.emplace_back("ECID", d->ecid.empty() ? "неизвестен" : d->ecid);
    fields.emplace_back("Готовы к прошивке", d->ready ? "да" : "нет");
  } else {
    fields.emplace_back("Часы", "не найдены");
  }
  fields.emplace_back("Подсказка", status->hint);
  fields.emplace_back("IPSW", status->selectedIPSW.empty() ? "не выбран" : status->selectedIPSW);
  s.console.out(labelled(fields));
  return kExitOk;
}

}  // namespace orrelin::cli
