/*
 * Exercises the FileSystem returned by realFileSystem() against real files, so what is checked is
 * the operating system's behaviour as well as the wrappers'. Cases that change files set up a
 * scratch directory with plain helpers, act through the interface, then look at the disk
 * independently, by reading the text back or asking std::filesystem. Errors are compared by kind,
 * with their text used only as the failure message. An Error tests true when it holds a failure,
 * so ASSERT_FALSE on a bare Error means success, just as ASSERT_TRUE on its ok() does.
 */
#include "base/env/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

FileSystem& files() { return realFileSystem(); }

// Returns the first failure of create, append or close. Close is reported too, since a write error
// may surface only there.
Error writeNew(const std::filesystem::path& path, const std::string& text) {
  Result<std::unique_ptr<WritableFile>> f = files().createNewFile(path);
  if (!f.ok()) return f.error();
  if (Error e = f.value()->append(text)) return e;
  return f.value()->close();
}

TEST(FileSystemTest, CreateNewIsExclusiveAndCreateTruncates) {
  testing::TempDir dir;
  const auto path = dir.path() / "restore-1.log";
  ASSERT_TRUE(writeNew(path, "first run\n").ok());
  // The refusal comes from the create itself, so writeNew returns before its append and the first
  // text must survive.
  const Error again = writeNew(path, "second run\n");
  EXPECT_TRUE(again.is(ErrorKind::kExists)) << again.text();
  EXPECT_EQ(testing::readFileText(path), "first run\n") << "an exclusive create touched the file";

  Result<std::unique_ptr<WritableFile>> f = files().createFile(path);
  ASSERT_TRUE(f.ok()) << f.error().text();
  // Shorter than the old content on purpose: 3 bytes over 10 would leave a visible tail if
  // createFile did not truncate.
  ASSERT_TRUE(f.value()->append("new").ok());
  ASSERT_TRUE(f.value()->close().ok());
  EXPECT_EQ(testing::readFileText(path), "new");
}

TEST(FileSystemTest, RenameReplacesAnExistingFileInOneStep) {
  testing::TempDir dir;
  const auto partial = dir.path() / "Watch6,1.ipsw.partial";
  const auto final = dir.path() / "Watch6,1.ipsw";
  testing::writeFileText(final, "older download");
  testing::writeFileText(partial, "newer download");
  ASSERT_TRUE(files().renameFile(partial, final).ok());
  EXPECT_EQ(testing::readFileText(final), "newer download");
  EXPECT_FALSE(std::filesystem::exists(partial));

  // A failed rename leaves the earlier file as it was.
  const Error e = files().renameFile(dir.path() / "absent.partial", final);
  EXPECT_TRUE(e.is(ErrorKind::kNotFound)) << e.text();
  EXPECT_EQ(testing::readFileText(final), "newer download");
}

TEST(FileSystemTest, NamesWithCyrillicLettersAndBlanks) {
  testing::TempDir dir;
  // The service's texts are UTF-8; the names must reach the system as such.
  const std::filesystem::path folder =
      dir.path() / pathFromUtf8("Загрузки пользователя") / pathFromUtf8("Orrelin Firmware");
  ASSERT_TRUE(files().makeDirs(folder, 0700).ok());
  const std::filesystem::path file = folder / pathFromUtf8("прошивка часов.ipsw");
  ASSERT_TRUE(writeNew(file, "x").ok());
  EXPECT_TRUE(files().isExistingNonDirectory(file));
  EXPECT_EQ(utf8Path(file.filename()), "прошивка часов.ipsw");
  // The whole path makes the round trip here, so separators and the directory part must survive
  // the conversion too, not just the last name.
  EXPECT_EQ(pathFromUtf8(utf8Path(file)), file);
  // Reads the name back from the directory itself; opening by the same path again would succeed
  // even if both conversions were wrong in the same way.
  bool listed = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    listed = listed || utf8Path(entry.path().filename()) == "прошивка часов.ipsw";
  }
  EXPECT_TRUE(listed) << "the name on disk differs";
  ASSERT_TRUE(files().removeFile(file).ok());
  EXPECT_TRUE(files().removeFile(file).is(ErrorKind::kNotFound));
}

TEST(FileSystemTest, MakeDirsFailsWhenAFileIsInTheWay) {
  testing::TempDir dir;
  testing::writeFileText(dir.path() / "Logs", "a file, not a folder");
  // Two different failures: here the file stands where a parent folder is needed, in the next call
  // it stands at the requested path itself.
  EXPECT_FALSE(files().makeDirs(dir.path() / "Logs" / "inner", 0700).ok());
  EXPECT_FALSE(files().makeDirs(dir.path() / "Logs", 0700).ok());
  ASSERT_TRUE(files().makeDirs(dir.path() / "a" / "b" / "c", 0700).ok());
  ASSERT_TRUE(files().makeDirs(dir.path() / "a" / "b" / "c", 0700).ok()) << "exists already";
  EXPECT_FALSE(files().isExistingNonDirectory(dir.path() / "a" / "b"));
}

// The partial file of a transfer: held from the open to the end, emptied only once held,
// and neither emptied nor removed by a second transfer (here, or in another process).
TEST(FileSystemTest, AHeldFileBelongsToOneTransfer) {
  testing::TempDir dir;
  const auto partial = dir.path() / "Watch6_Restore.ipsw.part";
  const auto final = dir.path() / "Watch6_Restore.ipsw";
  testing::writeFileText(partial, "a leftover of an earlier run");
  testing::writeFileText(final, "the earlier download");
  {
    Result<std::unique_ptr<HeldFile>> held = files().holdFile(partial);
    ASSERT_TRUE(held.ok()) << held.error().text();
    EXPECT_EQ(std::filesystem::file_size(partial), 0u) << "emptied once held";
    // Declared after the hold, so on an early exit from a failed assertion the writer is destroyed
    // first.
    Result<std::unique_ptr<WritableFile>> writer = held.value()->openWriter();
    ASSERT_TRUE(writer.ok()) << writer.error().text();
    ASSERT_FALSE(writer.value()->append("the new firmware"));

    const Error second = files().holdFile(partial).error();
    EXPECT_TRUE(second.is(ErrorKind::kBusy)) << second.text();
    const Error removed = files().removeUnheldFile(partial);
    EXPECT_TRUE(removed.is(ErrorKind::kBusy)) << removed.text();
    // "the new firmware" is 16 bytes, so this size shows that the refused hold did not truncate
    // the file.
    EXPECT_EQ(std::filesystem::file_size(partial), 16u) << "neither emptied nor removed";

    // Closing the writer does not end the hold, which lives in the HeldFile; the move below still
    // works through it.
    ASSERT_FALSE(writer.value()->close());
    ASSERT_FALSE(held.value()->moveTo(final)) << "moved while still held";
    EXPECT_FALSE(std::filesystem::exists(partial));
  }
  // Read only after the block has destroyed the HeldFile: on Windows the hold is an unshared
  // handle that follows the file to its new name, and opening it by name would fail until then.
  EXPECT_EQ(testing::readFileText(final), "the new firmware");

  // Once let go of, the name can be held again; a removal while held takes the file away.
  {
    // The move took the earlier file away, so this hold also has to create the file.
    Result<std::unique_ptr<HeldFile>> again = files().holdFile(partial);
    ASSERT_TRUE(again.ok()) << again.error().text();
    ASSERT_FALSE(again.value()->remove());
  }
  // Checked outside the block because Windows completes the deletion when the last handle closes.
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST(FileSystemTest, AnUnheldFileIsRemovedAndAHeldOneStays) {
  testing::TempDir dir;
  const auto abandoned = dir.path() / "a.part";
  testing::writeFileText(abandoned, "left by a service that was killed");
  EXPECT_FALSE(files().removeUnheldFile(abandoned));
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(files().removeUnheldFile(abandoned).is(ErrorKind::kNotFound));

  const auto running = dir.path() / "b.part";
  // Nothing exists at this path yet; holding creates the file, and the hold lasts until the test
  // ends, covering both checks below.
  Result<std::unique_ptr<HeldFile>> held = files().holdFile(running);
  ASSERT_TRUE(held.ok()) << held.error().text();
  EXPECT_TRUE(files().removeUnheldFile(running).is(ErrorKind::kBusy));
  EXPECT_TRUE(std::filesystem::exists(running));
}

TEST(FileSystemTest, OpenRegularFileReadsFromTheStartAndRefusesTheRest) {
  testing::TempDir dir;
  const auto file = dir.path() / pathFromUtf8("прошивка.ipsw");
  testing::writeFileText(file, "firmware bytes");
  Result<std::unique_ptr<ReadableFile>> opened = files().openRegularFile(file);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(opened.value()->size(), 14);
  std::string read;
  // Smaller than the content, to force several reads: 14 bytes arrive as 5, 5 and 4 when each read
  // fills what it can, then 0 marks the end.
  char buffer[5];
  for (;;) {
    Result<std::size_t> n = opened.value()->read(buffer, sizeof buffer);
    ASSERT_TRUE(n.ok()) << n.error().text();
    if (n.value() == 0) break;
    read.append(buffer, n.value());
  }
  EXPECT_EQ(read, "firmware bytes");

  const Error missing = files().openRegularFile(dir.path() / "absent").error();
  EXPECT_TRUE(missing.is(ErrorKind::kNotFound)) << missing.text();
  std::filesystem::create_directory(dir.path() / "folder");
  // A folder does exist, so it must be told apart from a missing path: kInvalid, not kNotFound.
  const Error folder = files().openRegularFile(dir.path() / "folder").error();
  EXPECT_TRUE(folder.is(ErrorKind::kInvalid)) << folder.text();
}

TEST(FileSystemTest, ListDirNamesEveryEntry) {
  testing::TempDir dir;
  testing::writeFileText(dir.path() / "a.part", "");
  testing::writeFileText(dir.path() / pathFromUtf8("прошивка.ipsw"), "");
  std::filesystem::create_directory(dir.path() / "inner");
  Result<std::vector<std::filesystem::path>> names = files().listDir(dir.path());
  ASSERT_TRUE(names.ok()) << names.error().text();
  std::vector<std::string> listed;
  for (const auto& name : names.value()) listed.push_back(utf8Path(name));
  // Directory order is up to the file system, so sort first. Comparison is by unsigned byte, which
  // puts the Cyrillic name after the ASCII ones.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a.part", "inner", "прошивка.ipsw"}));

  const Error missing = files().listDir(dir.path() / "absent").error();
  EXPECT_TRUE(missing.is(ErrorKind::kNotFound)) << missing.text();
}

}  // namespace
}  // namespace orrelin
