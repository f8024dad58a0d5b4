/*
 * Finds the program's, cache and home directories on Linux and creates directory chains. Failures
 * come back as Error texts, not as exceptions from the file system calls.
 */
#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/paths.h"

namespace orrelin {
namespace {

Error posixError(const std::string& operation, const std::filesystem::path& path, int err) {
  return Error(operation + " " + path.string() + ": " + std::strerror(err));
}

bool isDirectory(const std::filesystem::path& p) {
  // stat follows symbolic links, so a link to a directory counts as one.
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::filesystem::path> executableDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("readlink /proc/self/exe: " + ec.message());
  return exe.parent_path();
}

Result<std::filesystem::path> userCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // An empty or relative value is passed over in favour of HOME.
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

Error makeDirs(const std::filesystem::path& dir, unsigned permission) {
  if (isDirectory(dir)) return Error();
  const std::filesystem::path parent = dir.parent_path();
  // Parents come first: for /a/b/c the recursion goes to /a/b, then /a, and stops before the root.
  if (!parent.empty() && parent != dir && parent != dir.root_path()) {
    if (Error e = makeDirs(parent, permission)) return e;
  }
  // The process umask can clear bits of permission; directories that already exist keep their
  // mode.
  if (::mkdir(dir.c_str(), static_cast<mode_t>(permission)) != 0) {
    // Saved at once, because the stat inside isDirectory may overwrite errno.
    const int err = errno;
    // Another process may have created it meanwhile.
    if (err == EEXIST && isDirectory(dir)) return Error();
    return posixError("mkdir", dir, err == EEXIST ? ENOTDIR : err);
  }
  return Error();
}

const char* executableSuffix() { return ""; }

}  // namespace orrelin
