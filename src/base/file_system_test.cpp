/*
 * Exercises the platform's real file system, each test inside a temporary directory of its own, so
 * no test depends on another's files. Results are checked by reading contents back or looking at
 * the directory, and failing calls are checked for what they leave behind as well as for their
 * error.
 */
#include "base/file_system.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

FileSystem& files() { return realFileSystem(); }

// Creates, fills and closes a file, returning the first error. The explicit close matters: an
// error met in the destructor would be lost.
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
  // The exclusive create fails before any append, so the first text must survive.
  const Error again = writeNew(path, "second run\n");
  EXPECT_TRUE(again.is(ErrorKind::kExists)) << again.text();
  EXPECT_EQ(testing::readFileText(path), "first run\n") << "an exclusive create touched the file";

  Result<std::unique_ptr<WritableFile>> f = files().createFile(path);
  ASSERT_TRUE(f.ok()) << f.error().text();
  ASSERT_TRUE(f.value()->append("new").ok());
  ASSERT_TRUE(f.value()->close().ok());
  // "new" is shorter than "first run\n", so leftover bytes would show if the file were not
  // truncated.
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
  EXPECT_EQ(pathFromUtf8(utf8Path(file)), file);
  // Reads the name back from the directory itself: opening the file by the same path would succeed
  // even if the name had been converted wrongly both times.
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
  // The recursion reaches Logs first and fails there, so inner is never tried; the next call meets
  // the file as the last element instead.
  EXPECT_FALSE(files().makeDirs(dir.path() / "Logs" / "inner", 0700).ok());
  EXPECT_FALSE(files().makeDirs(dir.path() / "Logs", 0700).ok());
  ASSERT_TRUE(files().makeDirs(dir.path() / "a" / "b" / "c", 0700).ok());
  // The second call finds the whole path present and returns before creating anything.
  ASSERT_TRUE(files().makeDirs(dir.path() / "a" / "b" / "c", 0700).ok()) << "exists already";
  EXPECT_FALSE(files().isExistingNonDirectory(dir.path() / "a" / "b"));
}

}  // namespace
}  // namespace orrelin
