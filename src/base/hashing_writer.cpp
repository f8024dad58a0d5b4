#include "base/hashing_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "base/cond_var.h"
#include "base/internal/sha256.h"
#include "base/mutex.h"

namespace orrelin {

struct HashingWriter::Shared {
  Shared(std::unique_ptr<WritableFile> f, Sha256 d) : file(std::move(f)), digest(std::move(d)) {}

  // Only the writer thread touches these while it runs; the producer after it ended.
  std::unique_ptr<WritableFile> file;
  Sha256 digest;

  Mutex mu;
  CondVar queued;  // a block was queued, or the stream ended or was dropped
  // A block was taken or recycled, a write ended or failed, or the writer is done.
  CondVar freed;
  std::deque<Block> ready GUARDED_BY(mu);
  std::vector<Block> free GUARDED_BY(mu);
  Error error GUARDED_BY(mu);           // the first write error
  bool ended GUARDED_BY(mu) = false;    // finish() was called: write what is queued, then stop
  bool dropped GUARDED_BY(mu) = false;  // destruction before finish(): stop at once
  bool writing GUARDED_BY(mu) = false;  // a write is in progress
  bool done GUARDED_BY(mu) = false;     // the writer thread has left its loop
  std::atomic<bool> failed{false};

  // Waits on the producer's side until `until` holds or `context` ends; false for the end.
  template <class Predicate>
  bool waitFreed(const Context& context, Predicate until) REQUIRES(mu) {
    return freed.wait(mu, context.stopToken(), std::move(until));
  }
};

HashingWriter::HashingWriter(std::shared_ptr<Shared> shared, const Context& context)
    : shared_(std::move(shared)), context_(context) {}

Result<std::unique_ptr<HashingWriter>> HashingWriter::start(ThreadLauncher& threads,
                                                            std::unique_ptr<WritableFile> file,
                                                            const Context& context) {
  Result<Sha256> digest = Sha256::make();
  if (!digest.ok()) return digest.error();
  auto shared = std::make_shared<Shared>(std::move(file), std::move(digest).value());
  // The thread keeps the shared state alive for as long as it runs.
  Result<std::jthread> thread = threads.startThread([shared] { writerLoop(*shared); });
  if (!thread.ok()) return thread.error();
  std::unique_ptr<HashingWriter> writer(new HashingWriter(std::move(shared), context));
  writer->writer_ = std::move(thread).value();
  return writer;
}

HashingWriter::~HashingWriter() {
  Shared& s = *shared_;
  bool stuck = false;
  {
    MutexLock lock(s.mu);
    s.dropped = true;
    s.queued.notifyOne();
    // A writer between writes sees `dropped` at once; one inside a write is waited for
    // only until the context ends.
    stuck = !s.waitFreed(context_, [&s]() REQUIRES(s.mu) { return s.done || !s.writing; });
  }
  if (!writer_.joinable()) return;
  if (stuck) {
    writer_.detach();
  } else {
    writer_.join();
  }
}

HashingWriter::Block HashingWriter::takeFreeBlock() {
  {
    MutexLock lock(shared_->mu);
    if (!shared_->free.empty()) {
      Block block = std::move(shared_->free.back());
      shared_->free.pop_back();
      return block;
    }
  }
  // Not zeroed: every byte is written before it is read.
  return Block{std::make_unique_for_overwrite<char[]>(kBlockBytes), 0};
}

Error HashingWriter::handOver() {
  Shared& s = *shared_;
  {
    MutexLock lock(s.mu);
    if (!s.waitFreed(context_, [&s]() REQUIRES(s.mu) {
          return s.ready.size() < kBlocksWaiting || s.failed;
        })) {
      return context_.err();
    }
    if (s.failed) {
      // Nothing more is written; the block is kept for nothing.
      filling_.size = 0;
      return Error::none();
    }
    s.ready.push_back(std::move(filling_));
  }
  s.queued.notifyOne();
  filling_ = Block{};
  return Error::none();
}

Error HashingWriter::append(std::string_view piece) {
  Shared& s = *shared_;
  while (!piece.empty() && !s.failed) {
    if (!filling_.data) filling_ = takeFreeBlock();
    const std::size_t n = std::min(piece.size(), kBlockBytes - filling_.size);
    std::memcpy(filling_.data.get() + filling_.size, piece.data(), n);
    filling_.size += n;
    piece.remove_prefix(n);
    if (filling_.size == kBlockBytes) {
      if (Error e = handOver()) return e;
    }
  }
  if (!s.failed) return Error::none();
  MutexLock lock(s.mu);
  return s.error;
}

Result<std::string> HashingWriter::finish() {
  Shared& s = *shared_;
  if (filling_.size > 0) {
    if (Error e = handOver()) return e;
  }
  {
    MutexLock lock(s.mu);
    s.ended = true;
    s.queued.notifyOne();
    if (!s.waitFreed(context_, [&s]() REQUIRES(s.mu) { return s.done; })) return context_.err();
  }
  writer_.join();
  // The writer is gone: the file and the digest are the producer's now.
  Error failure;
  {
    MutexLock lock(s.mu);
    failure = s.error;
  }
  const Error closed = s.file->close();
  if (failure) return failure;
  if (closed) return closed;
  return s.digest.finishHex();
}

void HashingWriter::writerLoop(Shared& s) {
  for (;;) {
    Block block;
    bool write = false;
    {
      MutexLock lock(s.mu);
      s.queued.wait(s.mu,
                    [&s]() REQUIRES(s.mu) { return !s.ready.empty() || s.ended || s.dropped; });
      if (s.dropped || s.ready.empty()) {
        s.done = true;
        s.freed.notifyAll();
        return;
      }
      block = std::move(s.ready.front());
      s.ready.pop_front();
      write = !s.failed;
      s.writing = write;
    }
    s.freed.notifyAll();
    Error failure;
    if (write) {
      const std::string_view bytes(block.data.get(), block.size);
      failure = s.file->append(bytes);
      if (!failure) s.digest.update(bytes);
    }
    block.size = 0;
    {
      MutexLock lock(s.mu);
      s.writing = false;
      if (failure) {
        s.error = std::move(failure);
        s.failed = true;
      }
      s.free.push_back(std::move(block));
    }
    s.freed.notifyAll();
  }
}

}  // namespace orrelin
