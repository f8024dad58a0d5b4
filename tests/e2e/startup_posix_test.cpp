// Start-up of the real binary where it needs POSIX: the folders' permission bits, the
// cache folder that XDG_CACHE_HOME and HOME name, and a CA bundle that is a FIFO or a device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/raw_http.h"
#include "support/service_process.h"

namespace orrelin::testing {
namespace {

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(StartupPosixTest, PrintsBaseUrlAndTokenAndCreatesPrivateDirectories) {
  TestInstall install;
  ServiceProcess service(install, {"-native", "further", "words"});
  ASSERT_TRUE(service.started());
  EXPECT_TRUE(std::regex_match(service.baseUrl(), std::regex(R"(http://127\.0\.0\.1:[1-9]\d*)")))
      << service.baseUrl();
  EXPECT_TRUE(std::regex_match(service.token(), std::regex("[0-9a-f]{48}"))) << service.token();
  EXPECT_EQ(service.stdoutText(), service.baseUrl() + "\n" + service.token() + "\n");
  EXPECT_EQ(modeOf(install.serviceCache()), 0700u);
  EXPECT_EQ(modeOf(install.serviceCache() / "Logs"), 0700u);
  // Serving right away.
  EXPECT_EQ(call(service.port(), {.path = "/api/job"}).status, 200);
}

TEST(StartupPosixTest, ExistingDirectoriesAreReusedUnchanged) {
  TestInstall install;
  std::filesystem::create_directories(install.serviceCache() / "Logs");
  ::chmod(install.serviceCache().c_str(), 0755);
  writeFileText(install.serviceCache() / "Logs" / "restore-old.log", "kept");
  ServiceProcess service(install);
  ASSERT_TRUE(service.started());
  EXPECT_EQ(modeOf(install.serviceCache()), 0755u);
  EXPECT_EQ(readFileText(install.serviceCache() / "Logs" / "restore-old.log"), "kept");
}

TEST(StartupPosixTest, CacheDirectoryFailuresAreFatal) {
  TestInstall install;
  writeFileText(install.root() / "not-a-dir", "x");
  ExitResult r = runToExit(install, {"-native"},
                           {{"XDG_CACHE_HOME", (install.root() / "not-a-dir").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d mkdir .*/not-a-dir: Not a directory\n)")))
      << r.err;

  r = runToExit(install, {"-native"}, {{"XDG_CACHE_HOME", ""}, {"HOME", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("neither $XDG_CACHE_HOME nor $HOME are defined"), std::string::npos)
      << r.err;

  // A relative XDG_CACHE_HOME is ignored in favour of $HOME/.cache.
  ServiceProcess service(install, {"-native"}, {{"XDG_CACHE_HOME", "relative"}});
  ASSERT_TRUE(service.started());
  EXPECT_TRUE(std::filesystem::is_directory(install.home() / ".cache" / "Orrelin Studio" / "Logs"));
}

TEST(StartupPosixTest, ACaBundleThatIsNotARegularFileIsFatalWithoutWaitingOnIt) {
  TestInstall install;
  const std::filesystem::path fifo = install.root() / "ca-fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(install.root() / "ca-folder.pem");
  const std::filesystem::path cases[] = {fifo, "/dev/null", install.root() / "ca-folder.pem"};
  for (const auto& bundle : cases) {
    // A FIFO with no writer: a blocking open or read would wait forever.
    const ExitResult r = runToExit(install, {"-native"}, {{"ORRELIN_CA_BUNDLE", bundle.string()}});
    EXPECT_EQ(r.status, 1) << bundle;
    EXPECT_EQ(r.out, "") << bundle;
    // One fatal line: the date and time, then the refusal.
    const std::string refusal = "CA bundle " + bundle.string() + ": not a regular file\n";
    if (!r.err.ends_with(refusal)) {
      ADD_FAILURE() << bundle << ": " << r.err;
      continue;
    }
    EXPECT_TRUE(std::regex_match(r.err.substr(0, r.err.size() - refusal.size()),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )")))
        << r.err;
  }
}

}  // namespace
}  // namespace orrelin::testing
