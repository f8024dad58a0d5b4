// The terminal or the pipes the front-end talks through, as a seam: standard output and
// error, whether standard output is a terminal and how wide it is, and lines typed on
// standard input. The real console is per platform (console_posix.cpp, console_win.cpp);
// tests hand in one that records what is written.
//
// Thread-safety: a Console is used by one thread.
#ifndef ORRELIN_CLI_CONSOLE_H_
#define ORRELIN_CLI_CONSOLE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orrelin::cli {

class Console {
 public:
  virtual ~Console() = default;
  // UTF-8 text to standard output or standard error, written at once, bytes as given (a line
  // ends with a line feed alone on every platform). A failed write is ignored.
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
  // True when standard output is a terminal, where a progress line is redrawn in place.
  virtual bool outIsTerminal() const = 0;
  // The terminal's width in columns; kDefaultWidth when it is not known.
  virtual std::size_t outWidth() const = 0;
  // One line of standard input as UTF-8, without its line end; nullopt at the end of input.
  virtual std::optional<std::string> readLine() = 0;

  static constexpr std::size_t kDefaultWidth = 80;
};

// The process's own console, set up on first use to write UTF-8 as bytes; lives for the whole
// process.
Console& realConsole();

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_CONSOLE_H_
