#include <unistd.h>

#include <algorithm>

#include "base/internal/os_error.h"
#include "base/internal/random_source.h"

namespace orrelin {

Error fillRandom(unsigned char* out, std::size_t size) {
  // getentropy serves at most 256 bytes a call; it blocks only until the kernel's pool was
  // first seeded, never afterwards.
  constexpr std::size_t kMostPerCall = 256;
  while (size > 0) {
    const std::size_t n = std::min(size, kMostPerCall);
    if (getentropy(out, n) != 0) return lastOsError("random source", "");
    out += n;
    size -= n;
  }
  return Error::none();
}

}  // namespace orrelin
