#include "restore/validate_ipsw.h"

#include <gtest/gtest.h>

namespace orrelin {
namespace {

const char kInfo[] =
    "Product Version: 10.6   Build: 21U580\n"
    "Supported Product Types: Watch6,1 Watch6,2\n"
    "Build Identities:\n"
    "  [1] Variant: Customer Erase Install (IPSW)   Behavior: Erase\n"
    "    ChipID: 8301   BoardID: 08   Model: n157sap   Apple Watch Series 6 (40mm)\n";

TEST(ValidateTest, SupportedProductTypesTable) {
  struct Case {
    std::string output;
    std::string productType;
    std::string error;  // "" for accepted
  };
  const Case cases[] = {
      {kInfo, "Watch6,1", ""},
      {kInfo, "Watch6,2", ""},
      {kInfo, "Watch6,3", "IPSW не содержит модель Watch6,3"},
      {kInfo, "watch6,1", "IPSW не содержит модель watch6,1"},
      {kInfo, "Watch6", "IPSW не содержит модель Watch6"},
      // An empty list: the white space runs on into the next line, whose words count.
      {"Supported Product Types:\nBuild Identities:\n", "Identities:", ""},
      {"Supported Product Types:\nBuild Identities:\n", "Watch6,1",
       "IPSW не содержит модель Watch6,1"},
      {"Supported Product Types:   \n\n  Watch7,1 Watch7,2\n", "Watch7,2", ""},
      // CRLF lines give the same words.
      {"Product Version: 10.6\r\nSupported Product Types: Watch6,1 Watch6,2\r\n", "Watch6,2", ""},
      {"Supported Product Types:\tWatch6,1\n", "Watch6,1", ""},
      // Only the first matching line is read; the line must start there.
      {"Supported Product Types: Watch1,1\nSupported Product Types: Watch6,1\n", "Watch6,1",
       "IPSW не содержит модель Watch6,1"},
      {"  Supported Product Types: Watch6,1\n", "Watch6,1",
       "в IPSW не указаны поддерживаемые модели"},
      {"Product Version: (null)   Build: (null)\nSupported Product Types:", "Watch6,1",
       "в IPSW не указаны поддерживаемые модели"},
      {"", "Watch6,1", "в IPSW не указаны поддерживаемые модели"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkSupportedProductTypes(c.output, c.productType).text(), c.error)
        << c.output << " / " << c.productType;
  }
}

}  // namespace
}  // namespace orrelin
