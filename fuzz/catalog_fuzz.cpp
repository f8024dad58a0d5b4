// The catalogue body as the service reads it, in the pieces it arrives in, decoded and reduced:
// whatever the bytes and wherever they are cut, no crash; the outcome is the one the whole
// body gives (the same rows, or the same failure text); and every row that comes out keeps
// the promises of the list: a watch model, once, in model order, with a link that the
// download accepts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "catalog/build_catalog.h"
#include "catalog/firmware_hosts.h"

namespace {

using namespace orrelin;

// The body cut into pieces of lengths drawn from the body itself, from single bytes to
// whole transport buffers, so that every mutation also moves the cuts.
Result<std::vector<Firmware>> readInPieces(std::string_view body, const FirmwareHosts& hosts) {
  std::uint32_t state = 2166136261U;
  for (const char c : body.substr(0, 64))
    state = (state ^ static_cast<unsigned char>(c)) * 16777619U;
  CatalogReader reader(hosts);
  while (!body.empty()) {
    state = state * 1103515245U + 12345U;
    const std::size_t limits[] = {1, 7, 64, 1000, 16384};
    const std::size_t n = 1 + (state >> 8) % limits[(state >> 4) % std::size(limits)];
    reader.write(body.substr(0, n));
    body.remove_prefix(std::min(n, body.size()));
  }
  return std::move(reader).finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FirmwareHosts hosts = parseFirmwareHosts(kDefaultFirmwareHosts);
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Result<std::vector<Firmware>> whole = buildCatalogFromJson(body, hosts);
  const Result<std::vector<Firmware>> rows = readInPieces(body, hosts);
  if (rows.ok() != whole.ok()) std::abort();
  if (!rows.ok()) {
    if (rows.error() != whole.error()) std::abort();
    return 0;
  }
  const std::vector<Firmware>& list = rows.value();
  if (list != whole.value()) std::abort();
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
