// The restore: POST /api/restore checks the confirmation, the watch and the selected IPSW,
// then starts the erase-restore as the service's job.
//
// Thread-safety: every method may be called from any thread; the Restorer keeps no state
// of its own beyond its configuration.
#ifndef ORRELIN_RESTORE_RESTORE_H_
#define ORRELIN_RESTORE_RESTORE_H_

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/env/clock.h"
#include "base/env/file_system.h"
#include "base/error.h"
#include "device/detection.h"
#include "device/tool_runner.h"
#include "firmware/ipsw_selection.h"
#include "jobs/job_tracker.h"
#include "service/request.h"
#include "service/response_writer.h"

namespace orrelin {

inline constexpr std::size_t kRestoreBodyLimit = 1024;
inline constexpr SteadyClock::duration kValidationBound = std::chrono::seconds(120);
inline constexpr const char* kConfirmationWord = "ПРОШИТЬ";
inline constexpr const char* kConfirmationRefused = "для удаления данных введите ПРОШИТЬ";
inline constexpr const char* kDeviceNotReady = "DFU/Recovery и ECID не подтверждены";
inline constexpr const char* kNoIpswSelected = "сначала выберите IPSW";
inline constexpr const char* kRestoreStarting = "Восстановление ";

// What the restore needs of the rest of the service; every reference must outlive the
// Restorer.
struct RestoreDeps {
  const ToolRunner& tools;
  const WatchDetector& detector;
  const IpswSelection& selection;
  JobTracker& jobs;
  FileSystem& files;
  const Clock& clock;
  std::filesystem::path cache;  // handed to the restore tool as its cache
  std::filesystem::path logs;   // where each run's log file goes
};

class Restorer {
 public:
  explicit Restorer(RestoreDeps deps) : d_(std::move(deps)) {}

  void restore(ResponseWriter& w, Request& r);  // POST /api/restore

  // Asks the restore tool whether the IPSW (in its tool-argument form) supports the model;
  // the error text is for the user. `context` bounds the tool run.
  Error validateIPSW(const Context& context, const std::string& ipsw,
                     const std::string& productType) const;

  // The restore worker: runs the erase-restore of `device` with the selected `ipsw`,
  // copying the tool's output line by line into a log file of its own and into the job's
  // log tail. Returns the run's outcome; the caller records it.
  Error performRestore(const Context& context, const Device& device,
                       const SelectedIpsw& ipsw) const;

 private:
  RestoreDeps d_;
};

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_RESTORE_H_
