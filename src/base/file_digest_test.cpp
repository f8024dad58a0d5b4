/*
 * Runs the file hashing over real files in a temporary folder. One test compares digests and
 * progress reports for lengths around the block size; the other makes a read fail and cancels a
 * context beforehand, using a file system that injects errors and counts the bytes read.
 */
#include "base/file_digest.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/internal/sha256.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin {
namespace {

using testing::writeFileText;

// Hashes the data in a single update, so the larger cases compare reading in blocks with hashing
// in one piece. The literal digests of the empty and "abc" cases check the hash independently of
// this helper.
std::string sha256Of(const std::string& data) {
  Sha256 digest = Sha256::make().value();
  digest.update(data);
  return digest.finishHex();
}

// The whole file, whatever its length against the block; progress after every block.
TEST(FileDigestTest, DigestOfTheWholeFileWithProgressPerBlock) {
  // With blocks of 1048576 bytes this is 2097157 bytes: two full blocks and a last one of 5, hence
  // three progress values.
  const std::string threeBlocksAndABit = testing::noise(2 * kFileDigestBlock + 5);
  const struct {
    const char* name;
    std::string content;
    std::string digest;
    std::vector<std::int64_t> progress;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", {}},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", {3}},
      {"one block",
       testing::noise(kFileDigestBlock),
       sha256Of(testing::noise(kFileDigestBlock)),
       {static_cast<std::int64_t>(kFileDigestBlock)}},
      {"blocks and a bit",
       threeBlocksAndABit,
       sha256Of(threeBlocksAndABit),
       {static_cast<std::int64_t>(kFileDigestBlock),
        static_cast<std::int64_t>(2 * kFileDigestBlock),
        static_cast<std::int64_t>(2 * kFileDigestBlock + 5)}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileText(dir.path() / "f", c.content);
    Result<std::unique_ptr<ReadableFile>> file = realFileSystem().openRegularFile(dir.path() / "f");
    ASSERT_TRUE(file.ok()) << file.error().text();
    EXPECT_EQ(file.value()->size(), static_cast<std::int64_t>(c.content.size()));
    std::vector<std::int64_t> progress;
    Result<std::string> digest = sha256OfFile(*file.value(), Context::background(),
                                              [&](std::int64_t done) { progress.push_back(done); });
    ASSERT_TRUE(digest.ok()) << digest.error().text();
    EXPECT_EQ(digest.value(), c.digest);
    // The exact one-block case expects a single entry, since the read that finds the end of the
    // file reports nothing.
    EXPECT_EQ(progress, c.progress);
  }
}

TEST(FileDigestTest, ReadErrorAndCancellationEndTheReading) {
  testing::TempDir dir;
  writeFileText(dir.path() / "broken", "some bytes");
  writeFileText(dir.path() / "fine", testing::noise(3 * kFileDigestBlock));
  testing::FaultyFileSystem files;
  // Only reading fails: opening the file still succeeds below, so the error must come out of the
  // hashing loop.
  files.failReadsFrom = "broken";

  Result<std::unique_ptr<ReadableFile>> broken = files.openRegularFile(dir.path() / "broken");
  ASSERT_TRUE(broken.ok());
  // A null progress becomes an empty std::function, which the loop must skip rather than call.
  Result<std::string> digest = sha256OfFile(*broken.value(), Context::background(), nullptr);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().text(), files.readError.text());

  auto [context, cancel] = withCancel(Context::background());
  // Cancelled before the call, so the check ahead of the first read has to catch it.
  cancel.cancel();
  Result<std::unique_ptr<ReadableFile>> fine = files.openRegularFile(dir.path() / "fine");
  ASSERT_TRUE(fine.ok());
  digest = sha256OfFile(*fine.value(), context, nullptr);
  ASSERT_FALSE(digest.ok());
  EXPECT_TRUE(digest.error().is(ErrorKind::kCanceled)) << digest.error().text();
  EXPECT_EQ(files.bytesRead, 0) << "nothing is read once the context has ended";
}

}  // namespace
}  // namespace orrelin
