#include <windows.h>

#include <string>

#include "base/platform/environment.h"
#include "base/platform/system_dirs.h"
#include "base/utf8_path.h"

namespace orrelin {

Result<std::filesystem::path> executableDir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return Error("GetModuleFileName: error " + std::to_string(::GetLastError()));
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);  // cut short: try a larger buffer
  }
}

// The variables, as the system sets them for each user's session, can be redirected per
// process (the tests do).
Result<std::filesystem::path> userCacheDir() {
  const std::string dir = environmentVariable("LocalAppData");
  if (dir.empty()) return Error("%LocalAppData% is not defined");
  return pathFromUtf8(dir);
}

Result<std::filesystem::path> homeDir() {
  const std::string dir = environmentVariable("USERPROFILE");
  if (dir.empty()) return Error("%userprofile% is not defined");
  return pathFromUtf8(dir);
}

const char* executableSuffix() { return ".exe"; }

}  // namespace orrelin
