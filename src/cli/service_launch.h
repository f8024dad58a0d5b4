// Starts the service that sits beside the front-end and ends it with the front-end.
//
// The service is started with "-native", standard input empty, its standard error the
// front-end's own (so a fatal line of its start-up reaches the user as it is), and out of
// reach of the terminal's Ctrl-C, which the front-end meets itself (job_follower.h). It ends
// when the RunningService goes, and also when the front-end is killed outright: on Linux
// through the parent-death signal (SIGTERM, on which the service cancels its job before it
// ends), on Windows through a job object that kills it when the front-end's handle closes.
// Per platform: service_launch_posix.cpp, service_launch_win.cpp.
#ifndef ORRELIN_CLI_SERVICE_LAUNCH_H_
#define ORRELIN_CLI_SERVICE_LAUNCH_H_

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"

namespace orrelin::cli {

// The two lines that the service writes once it serves.
struct ServiceLines {
  std::string baseUrl;
  std::string token;
};

class RunningService {
 public:
  // Ends the service and waits for its end: on POSIX SIGTERM, and SIGKILL when it has not
  // ended a few seconds later; on Windows the job object is terminated.
  virtual ~RunningService() = default;
  virtual const ServiceLines& lines() const = 0;
};

// The service executable beside the running one ("orrelin-service", ".exe" on Windows).
Result<std::filesystem::path> serviceBesideUs();

// Starts `program` and waits for its two lines. Fails (kind kUnavailable) when it cannot be
// started, or ends or stays silent before both lines came; the text names the program and,
// when it ended, its exit status.
Result<std::unique_ptr<RunningService>> startService(const std::filesystem::path& program);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_SERVICE_LAUNCH_H_
