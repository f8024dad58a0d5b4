#include "base/hashing_writer.h"

#include <gtest/gtest.h>

#include <future>

#include "base/internal/sha256.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace orrelin {
namespace {

using testing::FakeThreads;
using testing::FaultyFileSystem;
using testing::TempDir;

std::string digestOf(std::string_view data) {
  Sha256 digest = Sha256::make().value();
  digest.update(data);
  return digest.finishHex();
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in pieces that straddle the 64-byte blocks of the algorithm.
  Sha256 pieces = Sha256::make().value();
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  pieces.update(text.substr(0, 7));
  pieces.update(text.substr(7));
  EXPECT_EQ(pieces.finishHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

class HashingWriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<HashingWriter> start(const std::string& name) {
    Result<std::unique_ptr<WritableFile>> file = files.createFile(dir.path() / name);
    EXPECT_TRUE(file.ok());
    Result<std::unique_ptr<HashingWriter>> writer =
        HashingWriter::start(threads, std::move(file).value(), Context::background());
    EXPECT_TRUE(writer.ok()) << writer.error().text();
    return std::move(writer).value();
  }

  TempDir dir;
  FaultyFileSystem files;
  FakeThreads threads;
};

TEST_F(HashingWriterTest, FileAndDigestHoldEveryByteInOrderWhateverThePieces) {
  constexpr std::size_t kBlock = HashingWriter::kBlockBytes;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {"empty", 0, 1},
      {"one byte", 1, 1},
      {"one whole block", kBlock, 16 * 1024},
      {"a block and a byte", kBlock + 1, 16 * 1024},
      {"pieces larger than a block", 3 * kBlock + 17, kBlock + 5},
      // More blocks than may wait at once, in odd pieces: the producer must wait and resume.
      {"many blocks", (HashingWriter::kBlocksWaiting + 5) * kBlock + 999, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = testing::noise(c.size);
    std::unique_ptr<HashingWriter> writer = start("out.bin");
    for (std::size_t at = 0; at < data.size(); at += c.piece) {
      ASSERT_FALSE(writer->append(std::string_view(data).substr(at, c.piece)));
    }
    Result<std::string> digest = writer->finish();
    ASSERT_TRUE(digest.ok()) << digest.error().text();
    EXPECT_EQ(digest.value(), digestOf(data));
    EXPECT_TRUE(testing::readFileText(dir.path() / "out.bin") == data);
  }
}

TEST_F(HashingWriterTest, WriteErrorReachesTheProducerAndStopsTheWriting) {
  files.failWritesTo = "out";
  std::unique_ptr<HashingWriter> writer = start("out.bin");
  const std::string block(HashingWriter::kBlockBytes, 'x');
  // Appends go on until the writer's failure is seen; none of them may hang.
  Error seen;
  for (int i = 0; i < 100 && !seen; ++i) seen = writer->append(block);
  EXPECT_EQ(seen.text(), files.writeError.text());
  EXPECT_EQ(files.writes.load(), 1) << "nothing is written after the first failure";
  Result<std::string> finished = writer->finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().text(), files.writeError.text());
}

TEST_F(HashingWriterTest, WriteErrorOfTheLastBlockComesFromFinish) {
  files.failWritesTo = "out";
  std::unique_ptr<HashingWriter> writer = start("out.bin");
  ASSERT_FALSE(writer->append("short"));  // stays in the producer's block
  Result<std::string> finished = writer->finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().text(), files.writeError.text());
}

TEST_F(HashingWriterTest, CloseErrorFailsFinish) {
  files.failClosesTo = "out";
  std::unique_ptr<HashingWriter> writer = start("out.bin");
  ASSERT_FALSE(writer->append("data"));
  Result<std::string> finished = writer->finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().text(), files.closeError.text());
}

TEST_F(HashingWriterTest, NoThreadNoWriter) {
  threads.refuse = true;
  Result<std::unique_ptr<WritableFile>> file = files.createFile(dir.path() / "out.bin");
  ASSERT_TRUE(file.ok());
  Result<std::unique_ptr<HashingWriter>> writer =
      HashingWriter::start(threads, std::move(file).value(), Context::background());
  ASSERT_FALSE(writer.ok());
  EXPECT_TRUE(writer.error().is(ErrorKind::kUnavailable));
}

TEST_F(HashingWriterTest, DroppedMidStreamStopsWithoutFinishing) {
  std::unique_ptr<HashingWriter> writer = start("out.bin");
  const std::string data = testing::noise(3 * HashingWriter::kBlockBytes + 10);
  ASSERT_FALSE(writer->append(data));
  writer.reset();  // must neither hang nor write the unfinished block
  EXPECT_LE(testing::readFileText(dir.path() / "out.bin").size(), 3 * HashingWriter::kBlockBytes);
}

// A write that never returns (a hung network file system) holds the producer only until
// the context ends: append() and finish() return its error, and dropping the writer leaves
// the stuck thread to end on its own.
TEST_F(HashingWriterTest, AStuckWriteHoldsTheProducerOnlyUntilTheContextEnds) {
  constexpr std::size_t kBlock = HashingWriter::kBlockBytes;
  const struct {
    const char* name;
    std::size_t size;  // of the stream
    bool stopsInAppend;
  } cases[] = {
      // The first block is stuck in the writer, the next kBlocksWaiting wait, one more has
      // no room.
      {"waiting for room", (HashingWriter::kBlocksWaiting + 3) * kBlock, true},
      {"waiting in finish", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem stalling;  // a gate of its own, closed
    stalling.stallWritesTo = "stuck";
    Result<std::unique_ptr<WritableFile>> file = stalling.createFile(dir.path() / "stuck.bin");
    ASSERT_TRUE(file.ok());
    auto [context, cancel] = withCancel(Context::background());
    Result<std::unique_ptr<HashingWriter>> started =
        HashingWriter::start(threads, std::move(file).value(), context);
    ASSERT_TRUE(started.ok());
    std::unique_ptr<HashingWriter> writer = std::move(started).value();

    const std::string data = testing::noise(c.size);
    Error appended;
    Error finished;
    std::future<void> producer = std::async(std::launch::async, [&] {
      appended = writer->append(data);
      if (!appended) {
        Result<std::string> digest = writer->finish();
        if (!digest.ok()) finished = digest.error();
      }
    });
    ASSERT_TRUE(stalling.stalledWrites->waitForArrivals(1));
    cancel.cancel();
    // A safety net only: on failure the gate opens so that the test can end.
    if (producer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      stalling.stalledWrites->open();
      FAIL() << "the producer still waits for the stuck write after the cancel";
    }
    const Error& stopped = c.stopsInAppend ? appended : finished;
    EXPECT_TRUE(stopped.is(ErrorKind::kCanceled)) << stopped.text();
    EXPECT_EQ(stopped.text(), kContextCanceled);
    writer.reset();                  // returns although the write is still stuck
    stalling.stalledWrites->open();  // the thread left behind ends on its own
    threads.waitUntilAllEnded();     // before `stalling`, which it writes through, goes
  }
}

}  // namespace
}  // namespace orrelin
