// Writes a stream into a file and computes its SHA-256 on a thread of its own, so that the
// producer (a network transfer) reads on while earlier bytes go to the disk and into the
// digest: the digest costs the producer nothing but a copy.
//
// Bytes are gathered into blocks of kBlockBytes and written a whole block at a time (the last
// one at finish()). At most kBlocksWaiting full blocks wait for the writer; then append()
// waits for it, so memory stays bounded by a few blocks whatever the two speeds.
//
// Every wait of the producer ends when the writer's context ends, so a write that never
// returns (a hung network file system, a stuck device) cannot hold the producer: once the
// context is stopped, append() and finish() return its error, and destruction leaves a writer
// that is in the middle of a write to end on its own. That thread owns the file, the queued
// blocks and the digest; nothing of the HashingWriter object is used by it.
//
// Ownership: owns the file; finish() closes it, and so does the end of the writer thread.
// Thread-safety: append() and finish() from one producer thread at a time.
#ifndef ORRELIN_BASE_HASHING_WRITER_H_
#define ORRELIN_BASE_HASHING_WRITER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/env/file_system.h"
#include "base/env/threads.h"
#include "base/error.h"

namespace orrelin {

class HashingWriter {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kBlocksWaiting = 4;

  // Starts the writer thread. Fails (kUnavailable) when no thread or no digest can be had;
  // the file is then closed. `context` bounds every wait of the producer.
  static Result<std::unique_ptr<HashingWriter>> start(ThreadLauncher& threads,
                                                      std::unique_ptr<WritableFile> file,
                                                      const Context& context);
  // Abandons what is still queued and stops the writer thread: waits for it to end, except
  // that once the context has ended a write in progress is not waited for (the thread then
  // ends on its own when the write returns, closing the file).
  ~HashingWriter();
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  // Queues a copy of `piece`. Returns the writer's error once a write has failed (nothing is
  // written after that), or the context's error once it ended while the producer waited.
  Error append(std::string_view piece);

  // Writes everything queued, closes the file and returns the digest of all appended bytes
  // as 64 lower-case hexadecimal digits; or the first write error, else the close error;
  // or the context's error when it ended before the writer was done. Call once; nothing may
  // be appended afterwards.
  Result<std::string> finish();

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  struct Shared;  // what the producer and the writer thread share

  HashingWriter(std::shared_ptr<Shared> shared, const Context& context);
  static void writerLoop(Shared& s);
  // Hands the producer's block to the writer, waiting while kBlocksWaiting are queued.
  Error handOver();
  Block takeFreeBlock();

  const std::shared_ptr<Shared> shared_;
  const Context context_;
  Block filling_;  // the producer's
  std::jthread writer_;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_HASHING_WRITER_H_
