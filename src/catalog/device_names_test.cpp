/*
 * Checks the model-name parser on hand-written lines and on a captured listing. The first test
 * pairs each text with the whole map expected of it; the second reads the capture from the shared
 * samples directory and spot-checks it.
 */
#include "catalog/device_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orrelin {
namespace {

using Names = std::map<std::string, std::string, std::less<>>;

TEST(DeviceNamesTest, Lines) {
  const struct {
    const char* output;
    Names want;
  } cases[] = {
      {"", {}},
      {"Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)\n",
       {{"Watch6,1", "Apple Watch Series 6 (40mm)"}}},
      {"Watch6,1  n157sap\t0x08 0x8301   Apple  Watch\tS6\r\n", {{"Watch6,1", "Apple Watch S6"}}},
      {"Watch6,1 n157sap 0x08 0x8301 X\r", {{"Watch6,1", "X"}}},
      {"Watch6,1 n157sap 0x08 0x8301\n", {}},             // four fields: no name
      {"iPhone1,1 m68ap 0x00 0x8900 iPhone 2G\n", {}},    // not a watch
      {"watch6,1 n157sap 0x08 0x8301 lower case\n", {}},  // exact case only
      {"  Watch6,1 n157sap 0x08 0x8301 Indented\n", {{"Watch6,1", "Indented"}}},
      {"Watch n 0 0 Bare\n", {{"Watch", "Bare"}}},
      {"Watch6,1 a 0 0 First\nWatch6,1 b 0 0 Second\n", {{"Watch6,1", "Second"}}},
      {"Watch1,1 a 0 0 One\nWatch1,2 b 0 0 Two", {{"Watch1,1", "One"}, {"Watch1,2", "Two"}}},
  };
  // Whole maps are compared, so an unexpected entry fails a case just as a missing one does.
  for (const auto& c : cases) EXPECT_EQ(deviceNames(c.output), c.want) << c.output;
}

// What irecovery 1.3 prints for --devices, captured from a real run.
TEST(DeviceNamesTest, RealToolOutput) {
  const std::string file =
      std::string(ORRELIN_SHARED_DIR) + "/samples/device-tools/irecovery-devices.txt";
  // Binary mode keeps the capture's line endings as they are, so the parser gets the bytes
  // unchanged.
  std::ifstream in(file, std::ios::binary);
  if (!in) GTEST_SKIP() << file << " is not there";
  std::stringstream text;
  text << in.rdbuf();
  const Names names = deviceNames(text.str());
  // The size catches dropped or extra models that the look-ups below would miss; at() throws if
  // its model is absent, which also fails the test.
  EXPECT_EQ(names.size(), 57u);
  EXPECT_EQ(names.at("Watch1,1"), "Apple Watch 38mm (1st gen)");
  EXPECT_EQ(names.at("Watch5,10"), "Apple Watch SE (44mm)");
  EXPECT_EQ(names.at("Watch6,1"), "Apple Watch Series 6 (40mm)");
  EXPECT_FALSE(names.contains("iPhone1,1"));
}

}  // namespace
}  // namespace orrelin
