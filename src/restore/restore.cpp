/*
 * Answers a restore request in one pass: it decodes the body, checks the confirmation word, the
 * watch, the selected IPSW and whether the two fit, and then hands the run to the job tracker. A
 * refused check writes its error with status 400 and returns, so no job starts. The answer names
 * the model whose restore has started, not its outcome, which goes to the job.
 */
#include "restore/restore.h"

#include <boost/describe/class.hpp>
#include <map>

#include "base/json/decode.h"

namespace orrelin {
namespace {

struct RestoreRequest {
  std::string confirmation;
};
BOOST_DESCRIBE_STRUCT(RestoreRequest, (), (confirmation))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const RestoreRequest*) {
  return "restoreRequest";
}

}  // namespace

void Restorer::restore(ResponseWriter& w, Request& r) {
  RestoreRequest request;
  if (Error e = json::decode(r.body, request)) {
    respondError(w, e, 400);
    return;
  }
  if (request.confirmation != kConfirmationWord) {
    respondError(w, Error(ErrorKind::kInvalid, kConfirmationRefused), 400);
    return;
  }
  Result<Device> detected = d_.detector.detectDevice(r.context);
  if (!detected.ok()) {
    respondError(w, detected.error(), 400);
    return;
  }
  const Device device = std::move(detected).value();
  if (!device.ready || device.ecid.empty()) {
    respondError(w, Error(ErrorKind::kInvalid, kDeviceNotReady), 400);
    return;
  }
  const SelectedIpsw ipsw = d_.selection.selected();
  if (ipsw.path.empty()) {
    respondError(w, Error(ErrorKind::kInvalid, kNoIpswSelected), 400);
    return;
  }
  {
    // The block keeps the 120-second bound to the check alone; the job's work gets a context of
    // its own.
    auto [bounded, release] = withDeadline(r.context, d_.clock.steadyNow() + kValidationBound);
    const Error invalid = validateIPSW(bounded, ipsw.toolArgument, device.productType);
    release.cancel();
    if (invalid) {
      respondError(w, invalid, 400);
      return;
    }
  }

  Job job;
  job.kind = "restore";
  job.state = kJobRunning;
  job.message = kRestoreStarting + device.productType;
  job.startedAt = d_.jobs.timeStamp();
  const Error notStarted =
      d_.jobs.startJob(std::move(job), [this, device, ipsw](const Context& context) {
        return performRestore(context, device, ipsw);
      });
  if (notStarted) {
    respondError(w, notStarted, startFailureStatus(notStarted));
    return;
  }
  writeJSON(w, std::map<std::string, std::string>{{"started", device.productType}});
}

}  // namespace orrelin
