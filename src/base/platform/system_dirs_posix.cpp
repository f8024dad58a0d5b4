/*
 * Takes the directories from /proc/self/exe and the environment, and returns an error when the
 * source gives none; the environment's paths are not checked for existence.
 */
#include <cstdlib>
#include <string>

#include "base/platform/system_dirs.h"

namespace orrelin {

Result<std::filesystem::path> executableDir() {
  std::error_code ec;
  // The link leads to the running binary, whatever argv[0] or the working directory say.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("readlink /proc/self/exe: " + ec.message());
  return exe.parent_path();
}

Result<std::filesystem::path> userCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // An empty or relative value counts as unset: with "cache/x" the result comes from $HOME.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return Error("neither $XDG_CACHE_HOME nor $HOME are defined");
  }
  return std::filesystem::path(home) / ".cache";
}

Result<std::filesystem::path> homeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return Error("$HOME is not defined");
  return std::filesystem::path(home);
}

const char* executableSuffix() { return ""; }

}  // namespace orrelin
