/*
 * Checks the quoting in two ways: single words against a table of literal forms, and a whole
 * command line by letting CommandLineToArgvW split it and comparing the words that come back. The
 * line goes to UTF-16 and the words return as UTF-8, so the Cyrillic path tests that trip as well.
 */
#include "base/platform/command_line_win.h"

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "base/internal/wide_text_win.h"

namespace orrelin {
namespace {

// What the child's runtime reads back from the command line.
std::vector<std::string> splitBack(const std::string& line) {
  int count = 0;
  // The array and its strings are one block, which a single LocalFree releases once the words are
  // copied out.
  wchar_t** words = ::CommandLineToArgvW(toWide(line).c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(toUtf8(words[i]));
  ::LocalFree(words);
  return out;
}

TEST(CommandLineTest, QuotedFormsTable) {
  // In a\"b the one backslash before the quote becomes 1 * 2 + 1 = 3, then the quote follows; the
  // one that ends "two words\" becomes two, as the closing quote comes next.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"trailing\\", "trailing\\"},  // no quotes: the backslash stays single
      {"two words\\", "\"two words\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(quoteArgument(word), want) << word;
}

TEST(CommandLineTest, EveryArgumentSplitsBackExactly) {
  const std::vector<std::string> args = {
      "plain",
      "",
      "with space",
      "\"quoted\"",
      "trailing\\",
      "trailing blank and backslashes \\\\",
      "inner \\\" quote",
      "\\\\server\\share\\file name.ipsw",
      "tab\there",
      "Папка с пробелами\\прошивка.ipsw",
      "--ecid",
      "0x1234",
  };
  const std::string program = "C:\\Program Files\\Orrelin Studio\\bin\\idevicerestore.exe";
  const std::vector<std::string> back = splitBack(buildCommandLine(program, args));
  // One more than the arguments, for the program; the loop below indexes up to args.size(), so a
  // wrong count must stop the test here.
  ASSERT_EQ(back.size(), args.size() + 1);
  EXPECT_EQ(back[0], program);
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]) << i;
}

}  // namespace
}  // namespace orrelin
