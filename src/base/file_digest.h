// The SHA-256 of a whole file, read from its start in blocks of kFileDigestBlock bytes on the
// calling thread, for a file that is there already (a stream being written is hashed by
// hashing_writer.h instead).
//
// Thread-safety: the file belongs to the calling thread for the call; the context may be
// stopped from any thread, and the reading ends after the block in progress.
#ifndef ORRELIN_BASE_FILE_DIGEST_H_
#define ORRELIN_BASE_FILE_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/env/file_system.h"
#include "base/error.h"

namespace orrelin {

inline constexpr std::size_t kFileDigestBlock = std::size_t{1} << 20;

// Reads `file` to its end and returns the SHA-256 of its bytes as 64 lower-case hexadecimal
// digits. After each block, `progress` (when set) is told the bytes read so far. Fails with
// the context's error once it ended, the first read error, or kUnavailable when no digest
// can be had.
Result<std::string> sha256OfFile(ReadableFile& file, const Context& context,
                                 const std::function<void(std::int64_t)>& progress);

}  // namespace orrelin

#endif  // ORRELIN_BASE_FILE_DIGEST_H_
