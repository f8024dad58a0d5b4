/*
 * Redraws one terminal line by writing a carriage return and the new text over the old. The text
 * shown and its width in columns are remembered between calls, so that leftovers can be blanked
 * out.
 */
#include "cli/status_line.h"

#include "cli/text_width.h"

namespace orrelin::cli {

void StatusLine::show(std::string_view line) {
  const std::size_t width = displayWidth(line);
  std::string text = "\r";
  text += line;
  if (width < shownWidth_) {
    // Blanks over the rest of the longer line shown before, then back to the line's end.
    text.append(shownWidth_ - width, ' ');
    text += "\r";
    text += line;
  }
  console_.out(text);
  shown_.assign(line);
  shownWidth_ = width;
}

void StatusLine::print(std::string_view text) {
  // A copy, so that the view passed on does not point into shown_, which the other overload
  // reassigns.
  const std::string line = shown_;
  print(text, line);
}

void StatusLine::print(std::string_view text, std::string_view line) {
  std::string out;
  if (!shown_.empty()) {
    out = "\r";
    out.append(shownWidth_, ' ');
    out += "\r";
  }
  out += text;
  out += line;
  console_.out(out);
  shown_.assign(line);
  shownWidth_ = displayWidth(line);
}

void StatusLine::close() {
  if (shownWidth_ == 0 && shown_.empty()) return;
  console_.out("\n");
  shown_.clear();
  shownWidth_ = 0;
}

}  // namespace orrelin::cli
