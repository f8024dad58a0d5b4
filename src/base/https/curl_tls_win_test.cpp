// The Windows libcurl is the one that trusts the Windows store: Schannel, and no CA file or
// folder of the machine that built it compiled in (that path would mean nothing on Windows,
// and every HTTPS request would fail there).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace orrelin {
namespace {

TEST(CurlTlsWinTest, SchannelWithNoBuiltInCaPath) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos)
      << info->ssl_version;
  EXPECT_TRUE(info->cainfo == nullptr || info->cainfo[0] == '\0') << info->cainfo;
  EXPECT_TRUE(info->capath == nullptr || info->capath[0] == '\0') << info->capath;
}

}  // namespace
}  // namespace orrelin
