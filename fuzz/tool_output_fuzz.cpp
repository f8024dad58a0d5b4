// The parsers of the device tools' output, fed any bytes: no crash, and what they report
// keeps its promises (a watch's product type begins with "Watch"; a restore may only be
// ready with a chip ID; a query that is no watch has a text for the user; names belong to
// watch models).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/device_names.h"
#include "device/detection.h"
#include "restore/validate_ipsw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orrelin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<Device> d = parseDevice(text)) {
    if (!d->productType.starts_with("Watch")) std::abort();
    if (d->ready && d->ecid.empty()) std::abort();
    if (d->raw != text) std::abort();
  } else if (notAWatchText(text).empty()) {
    std::abort();  // a failed query always has a text for the user
  }
  if (const Result<Device> d = parseNormalUSBWatch(text); d.ok()) {
    if (!d->productType.starts_with("Watch")) std::abort();
    if (d->ready) std::abort();
  }
  for (const auto& [productType, name] : deviceNames(text)) {
    if (!productType.starts_with("Watch") || name.empty()) std::abort();
  }
  // The model to look for is taken from the input's first line.
  const std::string_view model = text.substr(0, text.find('\n'));
  (void)checkSupportedProductTypes(text, model);
  (void)parseUnsignedAnyBase(text);
  return 0;
}
