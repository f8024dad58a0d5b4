// The file system where it needs POSIX: links, FIFOs, hard links, permission bits and owners.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/env/file_system.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

FileSystem& files() { return realFileSystem(); }

// Anything but a regular file with one name at a partial file's name is refused as it is: a
// link is not followed (its target outside the folder stays as it was, or absent), a FIFO
// does not block the open, and nothing is emptied or removed. Opened for reading, only a
// regular file is (the same tests as a final file that is there already).
TEST(FileSystemPosixTest, WhatIsNotARegularFileIsNeitherHeldNorRemoved) {
  testing::TempDir dir;
  const auto outside = dir.path() / "outside";
  const auto partial = dir.path() / "folder" / "Watch6_Restore.ipsw.part";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool removable;  // removeUnheldFile takes it away all the same (a second name only)
  };
  const Case cases[] = {
      {"link to a file outside", [&] { std::filesystem::create_symlink(outside, partial); }, false},
      {"link to nothing", [&] { std::filesystem::create_symlink(dir.path() / "absent", partial); },
       false},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0); }, false},
      {"directory", [&] { std::filesystem::create_directory(partial); }, false},
      {"second name of a file outside",
       [&] { std::filesystem::create_hard_link(outside, partial); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() / "folder");
    std::filesystem::create_directory(dir.path() / "folder");
    testing::writeFileText(outside, "the user's own file");
    c.arrange();

    const Result<std::unique_ptr<HeldFile>> held = files().holdFile(partial);
    ASSERT_FALSE(held.ok());
    EXPECT_TRUE(held.error().is(ErrorKind::kInvalid)) << held.error().text();
    EXPECT_EQ(held.error().text(), "open " + partial.string() + ": not a regular file");
    EXPECT_EQ(testing::readFileText(outside), "the user's own file");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(partial)));

    // Read as what it is: a second name is a regular file, the rest is refused unopened.
    const Result<std::unique_ptr<ReadableFile>> read = files().openRegularFile(partial);
    if (c.removable) {
      EXPECT_TRUE(read.ok()) << read.error().text();
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_TRUE(read.error().is(ErrorKind::kInvalid)) << read.error().text();
    }

    const Error removed = files().removeUnheldFile(partial);
    if (c.removable) {
      EXPECT_FALSE(removed) << removed.text();
    } else {
      EXPECT_TRUE(removed.is(ErrorKind::kInvalid)) << removed.text();
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(partial)));
    }
    EXPECT_EQ(testing::readFileText(outside), "the user's own file");
  }
}

TEST(FileSystemPosixTest, KeepDirPrivateTakesWritePermissionFromOthers) {
  testing::TempDir dir;
  const auto folder = dir.path() / "Orrelin Firmware";
  using std::filesystem::perms;
  const struct {
    perms before;
    perms after;
  } cases[] = {
      {perms::all, perms::owner_all},
      {perms::owner_all | perms::group_all, perms::owner_all},
      {perms::owner_all | perms::others_write, perms::owner_all},
      // Readable by others but not writable: left as the user made it.
      {perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
           perms::others_exec,
       perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
           perms::others_exec},
      {perms::owner_all, perms::owner_all},
  };
  std::filesystem::create_directory(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    std::filesystem::permissions(folder, c.before);
    ASSERT_FALSE(files().keepDirPrivate(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & perms::all, c.after);
  }
}

TEST(FileSystemPosixTest, KeepDirPrivateRefusesLinksFilesAndOtherUsersFolders) {
  testing::TempDir dir;
  const auto target = dir.path() / "elsewhere";
  std::filesystem::create_directory(target);
  std::filesystem::permissions(target, std::filesystem::perms::all);
  std::filesystem::create_directory_symlink(target, dir.path() / "link");
  testing::writeFileText(dir.path() / "file", "");
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    const Error e = files().keepDirPrivate(dir.path() / name);
    EXPECT_TRUE(e.is(ErrorKind::kInvalid)) << e.text();
    EXPECT_EQ(e.text(), "open " + (dir.path() / name).string() + ": not a directory");
  }
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::all)
      << "a link's target is not changed";

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  const Error e = files().keepDirPrivate(target);
  EXPECT_TRUE(e.is(ErrorKind::kInvalid)) << e.text();
  EXPECT_EQ(e.text(), "open " + target.string() + ": owned by another user");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::all);
}

}  // namespace
}  // namespace orrelin
