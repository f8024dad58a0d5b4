// Zip archives for tests, made in memory without a library: every entry stored (no
// compression), or deflated in uncompressed deflate blocks (so that readers must inflate it,
// as they do a real IPSW's images), with the CRC-32 and the central directory that readers
// such as libzip check. Enough for a synthetic IPSW; no ZIP64, so each entry and the whole
// archive stay under 4 GiB.
#ifndef ORRELIN_TESTS_SUPPORT_ZIP_WRITER_H_
#define ORRELIN_TESTS_SUPPORT_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrelin::testing {

// CRC-32 as zip (and gzip, PNG) use it: polynomial 0xEDB88320, reflected, inverted.
std::uint32_t crc32(std::string_view data);

// The bytes of a zip archive holding `entries` (name, contents) in this order.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries);
// The same with each entry deflated (method 8).
std::string deflatedZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_ZIP_WRITER_H_
