// Start-up of the service: command line, directories, token, listener, routes, the two
// lines on standard output, then serving until the process is ended from outside.
#ifndef ORRELIN_APP_STARTUP_H_
#define ORRELIN_APP_STARTUP_H_

#include <chrono>

namespace orrelin {

inline constexpr const char* kLaunchDesktopApp =
    "Launch Orrelin Studio.exe to start the desktop application";
inline constexpr const char* kCacheDirName = "Orrelin Studio";
inline constexpr const char* kLogsDirName = "Logs";
// The limit on each exchange of the HTTP client that the components share.
inline constexpr std::chrono::seconds kSharedHttpLimit{45};

// Runs the service; returns the process exit status (0 after help, 1 after a fatal line,
// 2 for a rejected command line). Returns only on failure in normal operation.
int runService(int argc, char** argv);

}  // namespace orrelin

#endif  // ORRELIN_APP_STARTUP_H_
