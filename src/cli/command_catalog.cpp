// orrelin catalog
#include <string>
#include <vector>

#include "cli/api_records.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/table.h"
#include "cli/units.h"

namespace orrelin::cli {

int runCatalog(Session& s) {
  Result<std::string> body = getOk(s, "/api/catalog");
  if (!body.ok()) return fail(s, body.error());
  // The body goes out as the service sent it, before decodeCatalog sees it, so with --json an
  // answer that would not decode is still printed and ends in kExitOk.
  if (s.json) {
    printAnswer(s, body.value());
    return kExitOk;
  }
  Result<std::vector<Firmware>> rows = decodeCatalog(body.value());
  if (!rows.ok()) return fail(s, rows.error());
  if (rows->empty()) {
    s.console.out("Каталог пуст: в нём нет прошивок для Apple Watch.\n");
    return kExitOk;
  }
  const std::vector<Column> columns = {
      {"Модель", Align::kLeft, true}, {"Тип", Align::kLeft},     {"Версия", Align::kLeft},
      {"Сборка", Align::kLeft},       {"Подпись", Align::kLeft}, {"Размер", Align::kRight},
  };
  std::vector<std::vector<std::string>> cells;
  for (const Firmware& f : rows.value()) {
    // A size of 0 is shown as a dash, not as zero bytes.
    cells.push_back({f.deviceName, f.productType, f.version, f.build, f.isSigned ? "да" : "нет",
                     f.size > 0 ? formatBytes(f.size) : "—"});
  }
  // One column is left free at the right edge of a terminal; for a pipe or a file layoutTable gets
  // 0 in place of a width.
  const std::size_t width = s.console.outIsTerminal() ? s.console.outWidth() - 1 : 0;
  s.console.out(layoutTable(columns, cells, width));
  return kExitOk;
}

}  // namespace orrelin::cli
