// The download end to end where it needs POSIX: a file-size limit set on the running service,
// links and FIFOs in the download folder, its permission bits and its owner.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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

// What lies at the partial file's name and is not a regular file is neither followed nor
// removed: the firmware never goes where a link leads, and a FIFO does not wedge the job.
TEST_F(DownloadPosixTest, WhatIsNotARegularFileAtThePartialNameIsRefused) {
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  loadCatalogue();
  const std::filesystem::path outside = install.home() / "outside.txt";
  const std::filesystem::path absent = install.home() / "made by the download";
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"link to a file outside", [&] { std::filesystem::create_symlink(outside, partialFile); }},
      {"link to nothing", [&] { std::filesystem::create_symlink(absent, partialFile); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(partialFile.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    writeFileText(outside, "the user's own file");
    c.arrange();
    ASSERT_EQ(download().status, 200);
    const auto record = waitForEnd();
    EXPECT_EQ(textOf(record, "state"), "failed");
    EXPECT_EQ(textOf(record, "message"),
              "на месте частичного файла загрузки лежит не обычный файл: " + partialFile.string());
    EXPECT_EQ(readFileText(outside), "the user's own file");
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(partialFile)))
        << "what the user put there stays";
    EXPECT_FALSE(std::filesystem::exists(finalFile));
    EXPECT_EQ(selected(), "");
  }
}

// The download folder is the user's alone: one that others may write into is made private
// first; a link in its place, or another user's folder, is refused.
TEST_F(DownloadPosixTest, TheDownloadFolderIsKeptToTheUser) {
  server.answer(kFilePath, ScriptedAnswer{.body = body});
  loadCatalogue();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  ASSERT_EQ(download().status, 200);
  auto record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "completed") << textOf(record, "message");
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  const std::string refused =
      "папка загрузки должна быть обычной папкой текущего пользователя: " + folder.string();
  const std::filesystem::path elsewhere = install.home() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory_symlink(elsewhere, folder);
  ASSERT_EQ(download().status, 200);
  record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_EQ(textOf(record, "message"), refused);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing is written where the link leads";

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(download().status, 200);
  record = waitForEnd();
  EXPECT_EQ(textOf(record, "state"), "failed");
  EXPECT_EQ(textOf(record, "message"), refused);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace orrelin::testing
