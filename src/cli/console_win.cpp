/*
 * Each standard handle is looked up once, when the console is built, and its text goes one of two
 * ways. A real console is written and read as UTF-16 and converted here, while a pipe or a file
 * passes UTF-8 bytes through unchanged. Both ways of reading stop right after the line feed and
 * share the same end-of-input and carriage-return handling.
 */
#include <windows.h>

#include <string>

#include "base/internal/wide_text_win.h"
#include "cli/console.h"

namespace orrelin::cli {
namespace {

// GetConsoleMode() succeeds only for a console handle, so a handle redirected to a pipe or a file
// yields false.
bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// A console gets UTF-16 (its code page would garble UTF-8); a pipe or a file the bytes.
void writeAll(HANDLE h, bool console, std::string_view text) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  if (console) {
    const std::wstring wide = toWide(text);
    DWORD written = 0;
    ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // One call may write less than asked, so the rest is offered again until nothing is left.
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

class WinConsole final : public Console {
 public:
  WinConsole()
      : out_(::GetStdHandle(STD_OUTPUT_HANDLE)),
        err_(::GetStdHandle(STD_ERROR_HANDLE)),
        in_(::GetStdHandle(STD_INPUT_HANDLE)),
        outConsole_(isConsole(out_)),
        errConsole_(isConsole(err_)) {}

  void out(std::string_view text) override { writeAll(out_, outConsole_, text); }
  void err(std::string_view text) override { writeAll(err_, errConsole_, text); }
  bool outIsTerminal() const override { return outConsole_; }

  std::size_t outWidth() const override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (outConsole_ && ::GetConsoleScreenBufferInfo(out_, &info)) {
      // Both window edges are inclusive: Left 0 and Right 119 make 120 columns.
      const int width = info.srWindow.Right - info.srWindow.Left + 1;
      if (width > 0) return static_cast<std::size_t>(width);
    }
    return kDefaultWidth;
  }

  std::optional<std::string> readLine() override {
    std::string line;
    // Tells an empty line, where at least its line feed was read, from the end of input, where
    // nothing was.
    bool any = false;
    if (isConsole(in_)) {
      // A typed line in UTF-16, whatever the console's code page.
      std::wstring wide;
      for (;;) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!::ReadConsoleW(in_, &c, 1, &n, nullptr) || n == 0) break;
        any = true;
        if (c == L'\n') break;
        wide.push_back(c);
      }
      // Converted only once the line is complete: a character outside the basic plane arrives as
      // two wchar_t units, which cannot be converted one by one.
      line = toUtf8(wide);
    } else {
      for (;;) {
        char c = 0;
        DWORD n = 0;
        if (!::ReadFile(in_, &c, 1, &n, nullptr) || n == 0) break;
        any = true;
        if (c == '\n') break;
        line.push_back(c);
      }
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  const HANDLE out_;
  const HANDLE err_;
  const HANDLE in_;
  // The flags must stay declared after the handles: members are initialised in declaration order,
  // and the constructor computes these from out_ and err_.
  const bool outConsole_;
  const bool errConsole_;
};

}  // namespace

Console& realConsole() {
  static WinConsole console;
  return console;
}

}  // namespace orrelin::cli
