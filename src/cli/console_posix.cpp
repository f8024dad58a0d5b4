/*
 * Writes go straight to the standard descriptors with no buffer in between, and input is read one
 * byte per call. Whether standard output is a terminal is settled once, when realConsole() first
 * builds the console.
 */
#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console.h"

namespace orrelin::cli {
namespace {

// write() may take only part of the text, so the loop drops what was taken and offers the rest. A
// signal that interrupts the call (EINTR) is not a failure.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class PosixConsole final : public Console {
 public:
  PosixConsole() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

  void out(std::string_view text) override { writeAll(STDOUT_FILENO, text); }
  void err(std::string_view text) override { writeAll(STDERR_FILENO, text); }
  bool outIsTerminal() const override { return terminal_; }

  // Asked each time: the window may have been resized.
  std::size_t outWidth() const override {
    winsize size{};
    // A terminal may report 0 columns, which counts as an unknown width.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
  }

  // Byte by byte, so that nothing after the line is taken from standard input.
  std::optional<std::string> readLine() override {
    std::string line;
    for (;;) {
      char c;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A last line without a line feed is still returned; a read error is treated as the end of
        // input.
        if (line.empty()) return std::nullopt;
        break;
      }
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  const bool terminal_;
};

}  // namespace

Console& realConsole() {
  static PosixConsole console;
  return console;
}

}  // namespace orrelin::cli
