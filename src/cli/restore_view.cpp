#include "cli/restore_view.h"

#include "base/internal/utf8.h"
#include "cli/progress_bar.h"
#include "jobs/log_tail.h"

namespace orrelin::cli {

std::string printable(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) continue;
    out.push_back(c);
  }
  return utf8::sanitize(out);
}

RestoreView::RestoreView(Console& console)
    : console_(console), terminal_(console.outIsTerminal()), line_(console), log_(kJobLogLimit) {}

void RestoreView::update(const Job& job) {
  std::string text;
  for (const std::string& line : log_.update(job.log.view())) {
    if (std::optional<ToolProgress> p = parseToolProgress(line)) {
      current_ = *p;
      if (!terminal_) showProgress(*p);
    } else {
      text += printable(line) + "\n";
    }
    if (!terminal_ && !text.empty()) {
      console_.out(text);
      text.clear();
    }
  }
  if (!terminal_) return;
  const std::string bar =
      current_ ? stepLine({progressName(*current_), current_->fraction}, console_.outWidth()) : "";
  if (!text.empty()) {
    line_.print(text, bar);
  } else if (current_) {
    line_.show(bar);
  }
}

void RestoreView::showProgress(const ToolProgress& p) {
  const std::string name = progressName(p);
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
