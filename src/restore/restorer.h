// The restore request: the confirmation, the watch and the selected IPSW are checked, and
// the erase-restore is handed over as the service's job.
//
// Thread-safety: every method may be called from any thread; the Restorer keeps no state
// of its own beyond its configuration.
#ifndef ORRELIN_RESTORE_RESTORER_H_
#define ORRELIN_RESTORE_RESTORER_H_

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/context.h"
#include "base/env/clock.h"
#include "base/env/file_system.h"
#include "base/error.h"
#include "device/detection.h"
#include "device/tool_runner.h"
#include "firmware/ipsw_selection.h"
#include "jobs/job_start.h"
#include "jobs/job_tracker.h"
#include "restore/restore_run.h"

namespace orrelin {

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
  explicit Restorer(RestoreDeps deps);

  // The job that erases and restores the watch (its subject is the watch's product type),
  // for JobTracker::startJob. Checks, in this order and within `context` (the request's:
  // detection and the IPSW check run the device tools, so this blocks): the confirmation is
  // exactly kConfirmationWord (else kInvalid, kConfirmationRefused); a watch is detected
  // (else detection's error); it is ready with a known ECID (else kInvalid,
  // kDeviceNotReady); an IPSW is selected (else kInvalid, kNoIpswSelected); the IPSW
  // supports the watch's model (validateIPSW, within kValidationBound). Starts nothing.
  Result<JobStart> restoreJob(const Context& context, std::string_view confirmation) const;

 private:
  RestoreDeps d_;
  RestoreRun run_;
};

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_RESTORER_H_
