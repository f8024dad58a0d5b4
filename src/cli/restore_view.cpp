/*
 * Splits a job's log into progress and ordinary output and shows both through the console. On a
 * terminal, update gathers the output of one call and hands it to the status line together with
 * the bar; elsewhere it writes straight to the console.
 */
#include "cli/restore_view.h"

#include "cli/progress_bar.h"
#include "cli/visible_text.h"
#include "jobs/log_tail.h"

namespace orrelin::cli {

RestoreView::RestoreView(Console& console)
    : console_(console), terminal_(console.outIsTerminal()), line_(console), log_(kJobLogLimit) {}

void RestoreView::update(const Job& job) {
  std::string text;
  for (const std::string& line : log_.update(job.log.view())) {
    if (std::optional<ToolProgress> p = parseToolProgress(line)) {
      current_ = *p;
      if (!terminal_) showProgress(*p);
    } else {
      // A carriage return that ends the line was the first half of its line end.
      const std::string_view shown =
          line.ends_with('\r') ? std::string_view(line).substr(0, line.size() - 1) : line;
      text += visible(shown) + "\n";
    }
    // Written line by line here, so that output and progress sentences keep the order of the log.
    if (!terminal_ && !text.empty()) {
      console_.out(text);
      text.clear();
    }
  }
  if (!terminal_) return;
  // The last progress outlives the call, so output that arrives without a new progress line still
  // gets its bar.
  const std::string bar =
      current_
          ? stepLine({visible(progressName(*current_)), current_->fraction}, console_.outWidth())
          : "";
  if (!text.empty()) {
    line_.print(text, bar);
  } else if (current_) {
    line_.show(bar);
  }
}

void RestoreView::showProgress(const ToolProgress& p) {
  const std::string name = visible(progressName(p));
  // The cast drops the rest of the tenth: 0.31 and 0.39 both give "/3", so the second writes
  // nothing.
  const std::string shown = name + "/" + std::to_string(static_cast<int>(p.fraction * 10));
  if (shown == plainShown_) return;
  plainShown_ = shown;
  console_.out(stepText({name, p.fraction}) + "\n");
}

void RestoreView::note(std::string_view text) {
  if (terminal_) {
    line_.print(text);
  } else {
    console_.out(text);
  }
}

void RestoreView::close() {
  if (terminal_) line_.close();
}

}  // namespace orrelin::cli
