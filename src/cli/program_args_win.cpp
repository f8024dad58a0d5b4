#include <windows.h>
// (after windows.h)
#include <shellapi.h>

#include "base/internal/wide_text_win.h"
#include "cli/program_args.h"

namespace orrelin::cli {

// argv holds the arguments in the system's code page, which loses what it cannot show (a
// Cyrillic file name on a Western system); the UTF-16 command line keeps everything.
std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  }
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(toUtf8(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace orrelin::cli
