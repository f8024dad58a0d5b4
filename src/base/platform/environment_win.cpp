/*
 * Reads the variable as UTF-16, growing the buffer until the value fits.
 */
#include <windows.h>

#include "base/internal/wide_text_win.h"
#include "base/platform/environment.h"

namespace orrelin {

std::string environmentVariable(const char* name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::string();
    // On success n leaves out the NUL: 255 characters fit the first buffer, while 256 give n = 257
    // and another round.
    if (n < value.size()) {
      value.resize(n);
      return toUtf8(value);
    }
    value.resize(n);  // n counts the terminating NUL
  }
}

}  // namespace orrelin
