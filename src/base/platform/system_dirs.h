// File-system locations of the platform, read once at start-up. Implemented per platform
// (system_dirs_posix.cpp).
#ifndef ORRELIN_BASE_PLATFORM_SYSTEM_DIRS_H_
#define ORRELIN_BASE_PLATFORM_SYSTEM_DIRS_H_

#include <filesystem>

#include "base/error.h"

namespace orrelin {

// The directory that holds the running executable.
Result<std::filesystem::path> executableDir();

// The per-user cache directory: $XDG_CACHE_HOME when set and absolute, else $HOME/.cache
// (POSIX); %LocalAppData% (Windows).
Result<std::filesystem::path> userCacheDir();

// The user's home directory: $HOME (POSIX); %USERPROFILE% (Windows).
Result<std::filesystem::path> homeDir();

// The executable suffix of the platform: "" on POSIX, ".exe" on Windows.
const char* executableSuffix();

}  // namespace orrelin

#endif  // ORRELIN_BASE_PLATFORM_SYSTEM_DIRS_H_
