/*
 * Feeds each job record to the rate meter, then shows it as a live line or as occasional plain
 * lines, depending on whether the console was a terminal at construction.
 */
#include "cli/transfer_view.h"

#include <string>

#include "cli/progress_bar.h"
#include "cli/units.h"

namespace orrelin::cli {

TransferView::TransferView(Console& console, const Clock& clock)
    : console_(console), clock_(clock), terminal_(console.outIsTerminal()), line_(console) {}

void TransferView::update(const Job& job) {
  // Added before the rate is read, and on every record, even when no plain line follows.
  rate_.add(clock_.steadyNow(), job.progress);
  const TransferProgress p{job.progress, job.total, rate_.bytesPerSecond()};
  if (terminal_) {
    line_.show(transferLine(p, console_.outWidth()));
    return;
  }
  const std::optional<int> percent = percentOf(p.done, p.total);
  // 25 percent falls in tenth 2. As plainStep_ starts at -1, the first record prints too.
  const std::int64_t step = percent ? *percent / 10 : p.done / kPlainStepWithoutTotal;
  if (step == plainStep_) return;
  plainStep_ = step;
  console_.out("Загружено " + transferText(p) + "\n");
}

void TransferView::note(std::string_view text) {
  if (terminal_) {
    line_.print(text);
  } else {
    console_.out(text);
  }
}

void TransferView::close() {
  if (terminal_) line_.close();
}

}  // namespace orrelin::cli
