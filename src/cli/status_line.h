// One line at the bottom of a terminal, redrawn in place with a carriage return (and blanks
// over what is left of a longer line), with ordinary lines written above it. No escape
// sequences: every console shows it the same way.
//
// Not thread-safe; the line belongs to one display.
#ifndef ORRELIN_CLI_STATUS_LINE_H_
#define ORRELIN_CLI_STATUS_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/console.h"

namespace orrelin::cli {

class StatusLine {
 public:
  // `console` must outlive the line.
  explicit StatusLine(Console& console) : console_(console) {}

  // Draws `line` (one line, narrower than the terminal) in place of the one shown.
  void show(std::string_view line);
  // Writes `text` (whole lines, each ended by a line feed) above the status line, which is
  // drawn again below it.
  void print(std::string_view text);
  // The same, drawing `line` (empty: none) below the text in place of the one shown.
  void print(std::string_view text, std::string_view line);
  // Leaves the status line as it stands and moves below it; the next show() starts a new one.
  void close();

 private:
  Console& console_;
  std::string shown_;
  std::size_t shownWidth_ = 0;
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_STATUS_LINE_H_
