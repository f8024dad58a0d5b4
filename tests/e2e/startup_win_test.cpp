// Start-up of the real Windows binary: it takes its folders from the environment the test
// hands it (LOCALAPPDATA for its cache, USERPROFILE for the downloads), so the block
// CreateProcessW passes must reach it whole, non-ASCII text included, and replace the
// test's own environment rather than add to it.
#include <gtest/gtest.h>

#include <regex>

#include "base/utf8_path.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace orrelin::testing {
namespace {

TEST(StartupWinTest, PrintsTheTwoLinesAndMakesItsFoldersUnderLocalAppData) {
  TestInstall install;
  ServiceProcess service(install, {"-native"});
  ASSERT_TRUE(service.started());
  // Binary standard streams: no carriage returns.
  EXPECT_EQ(service.stdoutText(), service.baseUrl() + "\n" + service.token() + "\n");
  EXPECT_TRUE(std::regex_match(service.token(), std::regex("[0-9a-f]{48}"))) << service.token();
  EXPECT_TRUE(std::filesystem::is_directory(install.serviceCache() / "Logs"));
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
}

TEST(StartupWinTest, ACyrillicLocalAppDataReachesTheServiceIntact) {
  TestInstall install;
  const std::filesystem::path cache = install.root() / pathFromUtf8("Данные приложений");
  std::filesystem::create_directories(cache);
  ServiceProcess service(install, {"-native"}, {{"LOCALAPPDATA", utf8Path(cache)}});
  ASSERT_TRUE(service.started());
  EXPECT_TRUE(std::filesystem::is_directory(cache / "Orrelin Studio" / "Logs"));
  EXPECT_FALSE(std::filesystem::exists(install.serviceCache()));
}

TEST(StartupWinTest, WithoutLocalAppDataStartUpFails) {
  // The test's own process has the variable (Wine's prefix and Windows both set it): the
  // service sees only the block it was given.
  ASSERT_FALSE(std::string(std::getenv("LOCALAPPDATA") ? std::getenv("LOCALAPPDATA") : "").empty());
  TestInstall install;
  const ExitResult r = runToExit(install, {"-native"}, {{"LOCALAPPDATA", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("%LocalAppData% is not defined"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(install.serviceCache()));
}

}  // namespace
}  // namespace orrelin::testing
