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

}  // namespace
}  // namespace orrelin::testing
