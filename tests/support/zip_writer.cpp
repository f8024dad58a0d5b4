/*
 * Builds a zip archive in one string by walking the entries once. For each entry, zip appends a
 * local header, the name and the data to the output and at the same time collects a matching
 * record in a separate directory string; that string and the end record then close the archive.
 * storedZip and deflatedZip differ only in the method they pass. Numbers are written low byte
 * first through put16 and put32.
 */
#include "support/zip_writer.h"

#include <algorithm>
#include <array>

namespace orrelin::testing {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint16_t kVersion = 20;  // 2.0: what a stored entry needs
constexpr std::uint16_t kUtf8Names = 0x0800;
// Packed as years since 1980 in the top seven bits, then four bits of month and five of day: 44
// means 2024.
constexpr std::uint16_t kDosDate = (44 << 9) | (1 << 5) | 1;  // 2024-01-01

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// The fields that a local header and its central directory record share, from "version
// needed" to the extra field's length.
void putCommon(std::string& out, std::uint16_t method, std::uint32_t crc, std::size_t packed,
               std::size_t size, std::size_t nameSize) {
  put16(out, kVersion);
  put16(out, kUtf8Names);
  put16(out, method);
  put16(out, 0);  // time 00:00
  put16(out, kDosDate);
  put32(out, crc);
  put32(out, static_cast<std::uint32_t>(packed));  // compressed
  put32(out, static_cast<std::uint32_t>(size));    // uncompressed
  put16(out, static_cast<std::uint32_t>(nameSize));
  put16(out, 0);  // extra field
}

// `data` as a deflate stream of uncompressed blocks (RFC 1951, 3.2.4): each block a header
// byte (BFINAL on the last, BTYPE 00), its length and the length's complement, then the bytes.
std::string deflateUncompressed(std::string_view data) {
  constexpr std::size_t kBlock = 65535;
  std::string out;
  // Runs at least once, so empty data still gives the final block a stream must have. 70000 bytes
  // give a block of 65535 with header 0, then one of 4465 with header 1.
  do {
    const std::size_t n = std::min(kBlock, data.size());
    out.push_back(n == data.size() ? 1 : 0);
    put16(out, static_cast<std::uint32_t>(n));
    put16(out, static_cast<std::uint32_t>(~n & 0xffff));
    out.append(data.substr(0, n));
    data.remove_prefix(n);
  } while (!data.empty());
  return out;
}

std::string zip(const std::vector<std::pair<std::string, std::string>>& entries,
                std::uint16_t method) {
  std::string out;
  std::string directory;
  for (const auto& [name, contents] : entries) {
    // Taken over the unpacked contents whatever the method is, as the format requires.
    const std::uint32_t crc = crc32(contents);
    const std::string packed = method == kDeflated ? deflateUncompressed(contents) : contents;
    // Read before the header is appended, because the directory record must point at the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, kLocalHeader);
    putCommon(out, method, crc, packed.size(), contents.size(), name.size());
    out += name;
    out += packed;

    put32(directory, kCentralHeader);
    put16(directory, kVersion);  // made by
    putCommon(directory, method, crc, packed.size(), contents.size(), name.size());
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, kEndOfDirectory);
  put16(out, 0);  // this disk
  put16(out, 0);  // the directory's disk
  // The count goes in twice, for this disk and in total; 16 bits hold at most 65535 entries.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, 0);  // comment
  return out;
}

}  // namespace

std::uint32_t crc32(std::string_view data) {
  // Built once, on first use: entry i is the result of eight bitwise steps on byte i, so the loop
  // below handles a whole byte per lookup.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data)
    crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xff] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  return zip(entries, kStored);
}

std::string deflatedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  return zip(entries, kDeflated);
}

}  // namespace orrelin::testing
