#include "support/zip_writer.h"

#include <gtest/gtest.h>

namespace orrelin::testing {
namespace {

std::uint32_t read32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::uint32_t read16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

TEST(ZipWriterTest, Crc32KnownValues) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(ZipWriterTest, EntriesAreStoredWithTheirDirectory) {
  const std::string zip = storedZip({{"a.txt", "hello"}, {"dir/b.plist", std::string(3, '\0')}});
  // The local header of the first entry, its name and its bytes unchanged.
  EXPECT_EQ(read32(zip, 0), 0x04034b50u);
  EXPECT_EQ(read16(zip, 8), 0u) << "stored";
  EXPECT_EQ(read32(zip, 14), crc32("hello"));
  EXPECT_EQ(read32(zip, 18), 5u);
  EXPECT_EQ(read32(zip, 22), 5u);
  EXPECT_EQ(zip.substr(30, 10), "a.txthello");
  // The end record counts both entries and points at the central directory.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(read32(zip, end), 0x06054b50u);
  EXPECT_EQ(read16(zip, end + 10), 2u);
  const std::uint32_t directory = read32(zip, end + 16);
  EXPECT_EQ(directory + read32(zip, end + 12), end);
  EXPECT_EQ(read32(zip, directory), 0x02014b50u);
  EXPECT_EQ(read32(zip, directory + 42), 0u) << "the first entry's local header";
  // The second entry's directory record points at its local header.
  const std::size_t second = directory + 46 + 5;
  EXPECT_EQ(read32(zip, second), 0x02014b50u);
  EXPECT_EQ(read32(zip, read32(zip, second + 42)), 0x04034b50u);
  EXPECT_EQ(zip.substr(second + 46, 11), "dir/b.plist");
}

TEST(ZipWriterTest, DeflatedEntriesAreUncompressedDeflateBlocks) {
  const std::string contents(70000, 'x');  // two blocks: 65535 bytes, then the rest
  const std::string zip = deflatedZip({{"fs.dmg", contents}, {"empty", ""}});
  EXPECT_EQ(read16(zip, 8), 8u) << "deflated";
  EXPECT_EQ(read32(zip, 14), crc32(contents));
  EXPECT_EQ(read32(zip, 18), 70000u + 2 * 5) << "compressed: the bytes and two block headers";
  EXPECT_EQ(read32(zip, 22), 70000u);
  const std::size_t data = 30 + 6;
  EXPECT_EQ(zip[data], 0) << "not the last block, stored";
  EXPECT_EQ(read16(zip, data + 1), 65535u);
  EXPECT_EQ(read16(zip, data + 3), 0u) << "the length's complement";
  const std::size_t second = data + 5 + 65535;
  EXPECT_EQ(zip[second], 1) << "the last block";
  EXPECT_EQ(read16(zip, second + 1), 70000u - 65535u);
  EXPECT_EQ(read16(zip, second + 3), ~(70000u - 65535u) & 0xffffu);
  // An empty entry is one empty last block.
  const std::size_t next = second + 5 + (70000 - 65535);
  EXPECT_EQ(read32(zip, next), 0x04034b50u);
  EXPECT_EQ(read32(zip, next + 18), 5u);
  EXPECT_EQ(zip.substr(next + 30 + 5, 5), std::string("\x01\x00\x00\xff\xff", 5));
}

}  // namespace
}  // namespace orrelin::testing
