// The catalogue body, decoded and reduced: whatever the bytes, no crash, and every row that
// comes out keeps the promises of the list: a watch model, once, in model order, with a link
// that the download accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "catalog/build_catalog.h"
#include "catalog/firmware_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orrelin;
  static const FirmwareHosts hosts = parseFirmwareHosts(kDefaultFirmwareHosts);
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Result<std::vector<Firmware>> rows = buildCatalogFromJson(body, hosts);
  if (!rows.ok()) return 0;
  const std::vector<Firmware>& list = rows.value();
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Firmware& row = list[i];
    if (!row.productType.starts_with("Watch")) std::abort();
    if (!seen.insert(row.productType).second) std::abort();
    if (!isAppleFirmwareURL(row.url, hosts)) std::abort();
    if (row.filename != fileNameOf(row.url)) std::abort();
    if (i > 0 && rowBefore(row, list[i - 1])) std::abort();
  }
  return 0;
}
