// Windows command lines: a child gets one text, which its C runtime (or
// CommandLineToArgvW) splits back into arguments. These functions write the text that splits
// back into exactly the given words.
#ifndef ORRELIN_BASE_PLATFORM_COMMAND_LINE_WIN_H_
#define ORRELIN_BASE_PLATFORM_COMMAND_LINE_WIN_H_

#include <string>
#include <string_view>
#include <vector>

namespace orrelin {

// One argument, quoted when it is empty or holds a blank, a tab, a line break or a double
// quote: quotes are escaped with a backslash, and backslashes are doubled where a quote
// follows them.
std::string quoteArgument(std::string_view word);

// The program (argv[0], whose own rule knows no escapes: a path never holds a quote) and the
// quoted arguments, joined by blanks.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace orrelin

#endif  // ORRELIN_BASE_PLATFORM_COMMAND_LINE_WIN_H_
