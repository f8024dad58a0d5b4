/*
 * Hashes a file block by block through one reused heap buffer, feeding each block to the digest
 * before reporting the running total.
 */
#include "base/file_digest.h"

#include <memory>
#include <string_view>

#include "base/internal/sha256.h"

namespace orrelin {

Result<std::string> sha256OfFile(ReadableFile& file, const Context& context,
                                 const std::function<void(std::int64_t)>& progress) {
  Result<Sha256> digest = Sha256::make();
  if (!digest.ok()) return digest.error();
  const std::unique_ptr<char[]> block(new char[kFileDigestBlock]);
  std::int64_t done = 0;
  for (;;) {
    // Asked before every read, so a context that has already ended gives its error with nothing
    // read.
    if (Error e = context.err()) return e;
    Result<std::size_t> n = file.read(block.get(), kFileDigestBlock);
    if (!n.ok()) return n.error();
    // Zero bytes mean the end; an empty file thus gets the digest of no data and no progress call.
    if (n.value() == 0) return digest->finishHex();
    digest->update(std::string_view(block.get(), n.value()));
    done += static_cast<std::int64_t>(n.value());
    if (progress) progress(done);
  }
}

}  // namespace orrelin
