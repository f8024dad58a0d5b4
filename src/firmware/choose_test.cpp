/*
 * Checks the two path helpers with tables of inputs and expected results; no file on disk is
 * needed, as both work on the text alone.
 */
#include "firmware/choose.h"

#include <gtest/gtest.h>

namespace orrelin {
namespace {

// For two quotes and nothing else, the first loop of normalizeChosenPath removes both and the
// second finds an empty view.
TEST(ChooseTest, Normalisation) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\fw\\w.ipsw", "C:\\fw\\w.ipsw"},
      {"\"C:\\fw\\w.ipsw\"", "C:\\fw\\w.ipsw"},
      {"  \"C:\\fw\\w.ipsw\"  ", "C:\\fw\\w.ipsw"},
      {"\t\r\n/tmp/w.ipsw \n", "/tmp/w.ipsw"},
      {"\"\"\"/tmp/w.ipsw\"\"", "/tmp/w.ipsw"},
      {"\" /tmp/w.ipsw \"", " /tmp/w.ipsw "},              // blanks inside the quotes stay
      {"\"/tmp/a\"b.ipsw\"", "/tmp/a\"b.ipsw"},            // only leading and trailing quotes go
      {"\xC2\xA0/tmp/w.ipsw\xE3\x80\x80", "/tmp/w.ipsw"},  // Unicode white space
      {"./rel/../w.ipsw", "./rel/../w.ipsw"},              // not cleaned, not made absolute
      {"", ""},
      {"\"\"", ""},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(normalizeChosenPath(input), want) << input;
  }
}

// A trailing blank fails because hasIpswExtension does not trim; chooseIPSW normalises the path
// beforehand. "w.ipsw/" stops at the slash before a dot is seen, and "ipsw" is scanned to its
// start without finding one.
TEST(ChooseTest, Extension) {
  const std::pair<std::string, bool> cases[] = {
      {"w.ipsw", true},
      {"/x/y/Watch6,1_10.6_21U580_Restore.IPSW", true},
      {"C:\\x\\w.IpSw", true},
      {"w.ip\xC5\xBFw", true},  // LONG S folds onto s
      {"w.ipsw ", false},
      {"w.ipsw.part", false},
      {"w.ipsw/", false},
      {"/dir.ipsw/file", false},
      {"C:\\dir.ipsw\\file", false},
      {"ipsw", false},
      {".ipsw", true},
      {"", false},
      {"w.ipswx", false},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(hasIpswExtension(path), want) << path;
  }
}

}  // namespace
}  // namespace orrelin
