#include "base/platform/command_line_win.h"

namespace orrelin {

std::string quoteArgument(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped by one more.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled, so that it stays a closing quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line;
  if (program.find_first_of(" \t") != std::string_view::npos || program.empty()) {
    line = "\"" + std::string(program) + "\"";
  } else {
    line = std::string(program);
  }
  for (const std::string& a : args) {
    line.push_back(' ');
    line += quoteArgument(a);
  }
  return line;
}

}  // namespace orrelin
