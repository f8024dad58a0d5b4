// Writes a stream into a file and computes its SHA-256 on a thread of its own, so that the
// producer (a network transfer) reads on while earlier bytes go to the disk and into the
// digest: the digest costs the producer nothing but a copy.
//
// Bytes are gathered into blocks of kBlockBytes and written a whole block at a time (the last
// one at finish()). At most kBlocksWaiting full blocks wait for the writer; then append()
// waits for it, so memory stays bounded by a few blocks whatever the two speeds.
//
// Ownership: owns the file; finish() closes it, and so does destruction.
// Thread-safety: append() and finish() from one producer thread at a time.
#ifndef ORRELIN_BASE_HASHING_WRITER_H_
#define ORRELIN_BASE_HASHING_WRITER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"
#include "base/sha256.h"
#include "base/threads.h"

namespace orrelin {

class HashingWriter {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kBlocksWaiting = 4;

  // Starts the writer thread. Fails (kUnavailable) when no thread or no digest can be had;
  // the file is then closed.
  static Result<std::unique_ptr<HashingWriter>> start(ThreadLauncher& threads,
                                                      std::unique_ptr<WritableFile> file);
  // Abandons what is still queued, stops the writer thread and closes the file.
  ~HashingWriter();
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  // Queues a copy of `piece`. Returns the writer's error once a write has failed; nothing is
  // written after that.
  Error append(std::string_view piece);

  // Writes everything queued, closes the file and returns the digest of all appended bytes
  // as 64 lower-case hexadecimal digits; or the first write error, else the close error.
  // Call once; nothing may be appended afterwards.
  Result<std::string> finish();

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };

  HashingWriter(std::unique_ptr<WritableFile> file, Sha256 digest);
  void writerLoop();
  // Hands the producer's block to the writer, waiting while kBlocksWaiting are queued.
  void handOver();
  Block takeFreeBlock();

  std::unique_ptr<WritableFile> file_;
  Sha256 digest_;  // the writer thread's
  Block filling_;  // the producer's

  std::mutex mu_;
  std::condition_variable queued_;  // a block was queued, or the stream ended or was dropped
  std::condition_variable freed_;   // a block was taken or recycled, or the writer failed
  std::deque<Block> ready_;
  std::vector<Block> free_;
  Error error_;           // the first write error
  bool ended_ = false;    // finish() was called: write what is queued, then stop
  bool dropped_ = false;  // destruction before finish(): stop at once
  std::atomic<bool> failed_{false};

  std::jthread writer_;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_HASHING_WRITER_H_
