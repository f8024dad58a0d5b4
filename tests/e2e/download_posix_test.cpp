// The download end to end where it needs POSIX: a file-size limit set on the running service.
#include <sys/resource.h>

#include "e2e/download_fixture.h"

namespace orrelin::testing {
namespace {

using DownloadPosixTest = DownloadTest;

TEST_F(DownloadPosixTest, LocalFailuresKeepTheEarlierFile) {
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  loadCatalogue();

  // The disk fills up (a file-size limit on the service) while the partial file is written.
  placeEarlierFile();
  const rlimit small{1024 * 1024, RLIM_INFINITY};  // the soft limit only: raised again below
  ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &small, nullptr), 0);
  ASSERT_EQ(download().status, 200);
  auto record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_NE(textOf(record, "message").find("write"), std::string::npos)
      << textOf(record, "message");
  expectNothingLeft("the earlier download");
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);

  // The partial file's name is taken by a directory.
  std::filesystem::create_directories(partialFile / "inside");
  ASSERT_EQ(download().status, 200);
  record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_EQ(readFileText(finalFile), "the earlier download");
  EXPECT_TRUE(std::filesystem::exists(partialFile / "inside")) << "a directory is not removed";
  std::filesystem::remove_all(partialFile);

  // The download folder cannot be made: "Downloads" is a file.
  std::filesystem::remove_all(install.home() / "Downloads");
  writeFileText(install.home() / "Downloads", "");
  ASSERT_EQ(download().status, 200);
  record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_NE(textOf(record, "message").find("mkdir"), std::string::npos)
      << textOf(record, "message");
  EXPECT_EQ(server.count(kFilePath), 2) << "nothing is fetched without a place to put it";
  EXPECT_TRUE(processRuns(service.pid()));
}

}  // namespace
}  // namespace orrelin::testing
