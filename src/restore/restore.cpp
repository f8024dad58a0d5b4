#include "restore/restore.h"

#include <map>

#include "base/json_decode.h"
#include "base/time_stamp.h"
#include "service/app.h"

namespace orrelin {
namespace {

struct RestoreRequest {
  std::string confirmation;
};
std::vector<json::Field> jsonFields(RestoreRequest& r) {
  return {json::field("confirmation", r.confirmation)};
}
[[maybe_unused]] constexpr std::string_view jsonTypeName(const RestoreRequest*) {
  return "restoreRequest";
}

}  // namespace

void App::restore(ResponseWriter& w, Request& r) {
  RestoreRequest request;
  if (Error e = json::decode(r.body, request)) {
    respondError(w, e, 400);
    return;
  }
  if (request.confirmation != kConfirmationWord) {
    respondError(w, Error(kConfirmationRefused), 400);
    return;
  }
  Result<Device> detected = detectDevice(r.context);
  if (!detected.ok()) {
    respondError(w, detected.error(), 400);
    return;
  }
  const Device device = std::move(detected).value();
  if (!device.ready || device.ecid.empty()) {
    respondError(w, Error(kDeviceNotReady), 400);
    return;
  }
  std::string ipsw;
  {
    std::lock_guard lock(mu);
    ipsw = selectedIPSW;
  }
  if (ipsw.empty()) {
    respondError(w, Error(kNoIpswSelected), 400);
    return;
  }
  {
    auto [bounded, release] = withTimeout(r.context, kValidationBound);
    const Error invalid = validateIPSW(bounded, ipsw, device.productType);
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
  job.startedAt = nowRfc3339();
  const Error busy = startJob(std::move(job), [this, device, ipsw](const Context& context) {
    return performRestore(context, device, ipsw);
  });
  if (busy) {
    respondError(w, busy, 409);
    return;
  }
  writeJSON(w, std::map<std::string, std::string>{{"started", device.productType}});
}

}  // namespace orrelin
