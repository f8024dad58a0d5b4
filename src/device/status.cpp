/*
 * Answers a status request with what detection finds at that moment. status runs detectDevice
 * under the request's context, copies the current selection under the mutex and writes device,
 * hint and selection as one JSON object. A failed detection still gives an ordinary answer: the
 * device stays unset and the error's text becomes the hint.
 */
#include <optional>

#include "device/detection.h"
#include "service/app.h"

namespace orrelin {
namespace {

constexpr SteadyClock::duration kDetectionBound = std::chrono::seconds(12);

constexpr const char* kHintNormalMode = "Для восстановления переведите часы в DFU или Recovery";
constexpr const char* kHintReady = "Recovery/DFU обнаружен";
constexpr const char* kHintUnconfirmed = "Часы видны, но DFU/Recovery не подтверждён";

struct StatusAnswer {
  std::optional<Device> device;
  std::string hint;
  std::string selectedIPSW;
};

void writeJson(json::Writer& w, const StatusAnswer& a) {
  w.beginObject();
  w.key("device");
  json::writeJson(w, a.device);
  w.key("hint");
  w.string(a.hint);
  w.key("selectedIPSW");
  w.string(a.selectedIPSW);
  w.endObject();
}

}  // namespace

Result<Device> App::detectDevice(const Context& context) const {
  auto [bounded, release] = withTimeout(context, kDetectionBound);
  const RunOperation run = [this](const Context& ctx, std::string_view name,
                                  const std::vector<std::string>& args) {
    return runTool(ctx, tool(name), args);
  };
  Result<Device> found = detectWatch(bounded, run);
  // Cancelled only once detectWatch has returned, because it works under this context.
  release.cancel();
  return found;
}

void App::status(ResponseWriter& w, Request& r) {
  Result<Device> found = detectDevice(r.context);
  StatusAnswer answer;
  {
    // Taken after detection and held just for the copy, so slow tool runs do not keep mu locked
    // here.
    std::lock_guard lock(mu);
    answer.selectedIPSW = selectedIPSW;
  }
  if (!found.ok()) {
    answer.hint = found.error().text();
  } else {
    answer.device = std::move(found).value();
    // normalUSB is tested first, so it decides the hint even when ready is set too.
    if (answer.device->normalUSB) {
      answer.hint = kHintNormalMode;
    } else if (answer.device->ready) {
      answer.hint = kHintReady;
    } else {
      answer.hint = kHintUnconfirmed;
    }
  }
  writeJSON(w, answer);
}

}  // namespace orrelin
