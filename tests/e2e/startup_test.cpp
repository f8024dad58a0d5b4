// Start-up of the real binary: command line, fatal lines, the two lines.
#include <gtest/gtest.h>

#include <regex>

#include "support/raw_http.h"
#include "support/service_process.h"

namespace orrelin::testing {
namespace {

// Used with regex_match, which has to match the whole of stderr, so a second line or a missing
// final newline fails the test.
const std::regex kFatalLine(
    R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Launch Orrelin Studio\.exe to start the desktop application\n)");
const char kHelpText[] = "start the local service for the Windows desktop app";

TEST(StartupTest, WithoutNativeOnlyAFatalLine) {
  // In the last case -native follows a plain word and is expected not to count as a flag.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"-native=false"}, {"--native=0"}, {"extra", "-native"}}) {
    // A fresh install for each case, so the cache check below cannot see a folder left by an
    // earlier one.
    TestInstall install;
    const ExitResult r = runToExit(install, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, kFatalLine)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(install.cache())) << "nothing is created on disk";
  }
}

TEST(StartupTest, RejectedCommandLineAndHelp) {
  TestInstall install;
  ExitResult r = runToExit(install, {"-bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("-bogus"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-native"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(kHelpText), std::string::npos) << r.err;

  // A value that is not a boolean is a rejected command line with status 2, while -native=false is
  // accepted and ends in the fatal line with status 1.
  r = runToExit(install, {"-native=maybe"});
  EXPECT_EQ(r.status, 2);

  for (const char* help : {"-h", "-help", "--help"}) {
    r = runToExit(install, {help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, "") << help;
    EXPECT_NE(r.err.find(kHelpText), std::string::npos) << help;
  }
  // All five runs above share one install, so this single check covers them all.
  EXPECT_FALSE(std::filesystem::exists(install.cache()));
}

TEST(StartupTest, TwoServicesSideBySide) {
  TestInstall install;
  // Both services run at once on the same install until the test ends, so neither may claim it for
  // itself.
  ServiceProcess a(install, {"--native"});
  ServiceProcess b(install, {"-native=true"});
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(b.started());
  EXPECT_NE(a.port(), b.port());
  EXPECT_NE(a.token(), b.token());
  EXPECT_EQ(call(a.port(), {.path = "/api/job"}).status, 200);
  EXPECT_EQ(call(b.port(), {.path = "/api/job"}).status, 200);
}

TEST(StartupTest, MissingBinDoesNotStopStartUp) {
  TestInstall install(Tools::kNone);
  std::filesystem::remove_all(install.bin());
  ServiceProcess service(install);
  EXPECT_TRUE(service.started());
}

}  // namespace
}  // namespace orrelin::testing
