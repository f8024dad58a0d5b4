/*
 * Checks how an IPSW's path becomes a folder name, then runs the removal on a real directory tree
 * in a temporary folder. The removal test works through one tree in order: A is removed first,
 * asked for again as a missing folder, and B stays until the injected error at the end.
 */
#include "restore/extracted_images.h"

#include <gtest/gtest.h>

#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

TEST(ExtractedImagesTest, FolderIsTheIpswsNameWithoutItsExtension) {
  const std::filesystem::path cache = "cache";
  const struct {
    const char* ipsw;
    const char* folder;  // "" for none
  } cases[] = {
      {"/home/u/Downloads/Watch6,1_10.6.1_21U580_Restore.ipsw", "Watch6,1_10.6.1_21U580_Restore"},
      {"/x/UPPER.IPSW", "UPPER"},
      {"/x/name.with.dots.ipsw", "name.with.dots"},
      {"/x/no-extension", "no-extension"},
      {"/x/version.10", "version.10"},  // a digit after the dot: no extension
      {"/x/trailing.", "trailing."},
      {"relative.ipsw", "relative"},
      {"/x/.ipsw", ""},
      {"/x/...ipsw", ""},
  };
  // In "/x/...ipsw" the last dot is the one before "ipsw"; cutting there leaves "..", which is
  // refused. "/x/.ipsw" leaves nothing at all.
  for (const auto& c : cases) {
    // The empty path is built separately because `cache / ""` gives "cache/", which is not empty.
    const std::filesystem::path want =
        *c.folder == '\0' ? std::filesystem::path() : cache / c.folder;
    EXPECT_EQ(extractionFolder(cache, c.ipsw), want) << c.ipsw;
  }
}

TEST(ExtractedImagesTest, RemovesTheFolderOfThatIpswAndNothingElse) {
  testing::TempDir dir;
  const std::filesystem::path cache = dir.path() / "cache";
  const std::filesystem::path logs = cache / "Logs";
  std::filesystem::create_directories(cache / "A" / "sub");
  testing::writeFileText(cache / "A" / "fs.dmg", "image");
  testing::writeFileText(cache / "A" / "sub" / "part", "x");
  std::filesystem::create_directories(cache / "B");
  testing::writeFileText(cache / "B" / "fs.dmg", "another IPSW's image");
  std::filesystem::create_directories(logs);
  testing::writeFileText(logs / "restore-20240501-120000.log", "log");
  testing::writeFileText(cache / "record", "a file of the service");
  std::filesystem::create_directories(dir.path() / "outside");
  testing::writeFileText(dir.path() / "outside" / "kept", "x");
  // Links where the system makes them (not always under Wine).
  std::error_code noLinks;
  std::filesystem::create_directory_symlink(dir.path() / "outside", cache / "linked", noLinks);
  if (!noLinks) {
    // A link inside the folder to be removed: the link has to go with A, while the folder it
    // points to keeps its file.
    std::filesystem::create_directory_symlink(dir.path() / "outside", cache / "A" / "escape",
                                              noLinks);
  }
  testing::FaultyFileSystem files;

  EXPECT_TRUE(removeExtractedImages(files, cache, "/dl/A.ipsw", logs).ok());
  EXPECT_FALSE(std::filesystem::exists(cache / "A"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside" / "kept")) << "a link is not followed";
  EXPECT_TRUE(std::filesystem::exists(cache / "B" / "fs.dmg"));

  // Nothing there, the service's own folders and files, a link: nothing happens.
  for (const char* ipsw : {"/dl/A.ipsw", "/dl/Logs.ipsw", "/dl/logs.ipsw", "/dl/record.ipsw",
                           "/dl/linked.ipsw", "/dl/.ipsw"}) {
    // "logs" differs from the kept "Logs" in case only, so it must be spared on case-sensitive
    // systems too. "record" is a file, and ".ipsw" yields no folder name.
    EXPECT_TRUE(removeExtractedImages(files, cache, ipsw, logs).ok()) << ipsw;
  }
  EXPECT_TRUE(std::filesystem::exists(logs / "restore-20240501-120000.log"));
  EXPECT_EQ(testing::readFileText(cache / "record"), "a file of the service");
  EXPECT_TRUE(noLinks || std::filesystem::is_symlink(cache / "linked"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside" / "kept"));

  // B still exists, and this error is neither "not found" nor "invalid", so it must reach the
  // caller with its text unchanged.
  files.removeTreeError = Error("remove: permission denied");
  EXPECT_EQ(removeExtractedImages(files, cache, "/dl/B.ipsw", logs).text(),
            "remove: permission denied");
}

}  // namespace
}  // namespace orrelin
