#include "base/hashing_writer.h"

#include <algorithm>
#include <cstring>

namespace orrelin {

HashingWriter::HashingWriter(std::unique_ptr<WritableFile> file, Sha256 digest)
    : file_(std::move(file)), digest_(std::move(digest)) {}

Result<std::unique_ptr<HashingWriter>> HashingWriter::start(ThreadLauncher& threads,
                                                            std::unique_ptr<WritableFile> file) {
  Result<Sha256> digest = Sha256::make();
  if (!digest.ok()) return digest.error();
  std::unique_ptr<HashingWriter> writer(
      new HashingWriter(std::move(file), std::move(digest).value()));
  Result<std::jthread> thread = threads.startThread([w = writer.get()] { w->writerLoop(); });
  if (!thread.ok()) return thread.error();
  writer->writer_ = std::move(thread).value();
  return writer;
}

HashingWriter::~HashingWriter() {
  {
    std::lock_guard lock(mu_);
    dropped_ = true;
  }
  queued_.notify_one();
  if (writer_.joinable()) writer_.join();
}

HashingWriter::Block HashingWriter::takeFreeBlock() {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      Block block = std::move(free_.back());
      free_.pop_back();
      return block;
    }
  }
  // Not zeroed: every byte is written before it is read.
  return Block{std::make_unique_for_overwrite<char[]>(kBlockBytes), 0};
}

void HashingWriter::handOver() {
  {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [this] { return ready_.size() < kBlocksWaiting || failed_; });
    if (failed_) {
      // Nothing more is written; the block is kept for nothing.
      filling_.size = 0;
      return;
    }
    ready_.push_back(std::move(filling_));
  }
  queued_.notify_one();
  filling_ = Block{};
}

Error HashingWriter::append(std::string_view piece) {
  while (!piece.empty() && !failed_) {
    if (!filling_.data) filling_ = takeFreeBlock();
    const std::size_t n = std::min(piece.size(), kBlockBytes - filling_.size);
    std::memcpy(filling_.data.get() + filling_.size, piece.data(), n);
    filling_.size += n;
    piece.remove_prefix(n);
    if (filling_.size == kBlockBytes) handOver();
  }
  if (!failed_) return Error();
  std::lock_guard lock(mu_);
  return error_;
}

Result<std::string> HashingWriter::finish() {
  if (filling_.size > 0) handOver();
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  queued_.notify_one();
  if (writer_.joinable()) writer_.join();
  Error failure;
  {
    std::lock_guard lock(mu_);
    failure = error_;
  }
  const Error closed = file_->close();
  if (failure) return failure;
  if (closed) return closed;
  return digest_.finishHex();
}

void HashingWriter::writerLoop() {
  for (;;) {
    Block block;
    {
      std::unique_lock lock(mu_);
      queued_.wait(lock, [this] { return !ready_.empty() || ended_ || dropped_; });
      if (dropped_ || ready_.empty()) return;
      block = std::move(ready_.front());
      ready_.pop_front();
    }
    freed_.notify_one();
    if (!failed_) {
      const std::string_view bytes(block.data.get(), block.size);
      if (Error e = file_->append(bytes)) {
        {
          std::lock_guard lock(mu_);
          error_ = std::move(e);
          failed_ = true;
        }
        freed_.notify_one();
      } else {
        digest_.update(bytes);
      }
    }
    block.size = 0;
    std::lock_guard lock(mu_);
    free_.push_back(std::move(block));
  }
}

}  // namespace orrelin
