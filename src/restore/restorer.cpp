/*
 * Checks a restore request and turns it into a JobStart that the caller starts; the work inside it
 * leads to RestoreRun::performRestore.
 */
#include "restore/restorer.h"

#include "restore/validate_ipsw.h"

namespace orrelin {

// `run_` is built from `d_` because `deps` has been moved from by then; this relies on `d_` being
// declared before `run_` in the class.
Restorer::Restorer(RestoreDeps deps)
    : d_(std::move(deps)),
      run_(RestoreRunDeps{d_.tools, d_.jobs, d_.files, d_.clock, d_.cache, d_.logs}) {}

Result<JobStart> Restorer::restoreJob(const Context& context, std::string_view confirmation) const {
  if (confirmation != kConfirmationWord) return Error(ErrorKind::kInvalid, kConfirmationRefused);
  Result<Device> detected = d_.detector.detectDevice(context);
  if (!detected.ok()) return detected.error();
  const Device device = std::move(detected).value();
  if (!device.ready || device.ecid.empty()) return Error(ErrorKind::kInvalid, kDeviceNotReady);
  const SelectedIpsw ipsw = d_.selection.selected();
  if (ipsw.path.empty()) return Error(ErrorKind::kInvalid, kNoIpswSelected);
  {
    auto [bounded, release] = withTimeout(context, d_.clock, kValidationBound);
    const Error invalid = validateIPSW(d_.tools, bounded, ipsw.toolArgument, device.productType);
    release.cancel();
    if (invalid) return invalid;
  }

  JobStart start;
  start.job.kind = "restore";
  start.job.state = kJobRunning;
  start.job.message = kRestoreStarting + device.productType;
  start.job.startedAt = d_.jobs.timeStamp();
  // The work may run after the request has ended, so it copies `device` and `ipsw`; `this` is a
  // plain pointer, so the Restorer must outlive the job.
  start.work = [this, device, ipsw](const Context& work) {
    return run_.performRestore(work, device, ipsw);
  };
  start.subject = device.productType;
  return start;
}

}  // namespace orrelin
