// The platform's cryptographically secure random source. Implemented per platform
// (random_bytes_posix.cpp: OpenSSL's RAND_bytes; random_bytes_win.cpp: the system's
// BCryptGenRandom).
#ifndef ORRELIN_BASE_RANDOM_BYTES_H_
#define ORRELIN_BASE_RANDOM_BYTES_H_

#include <cstddef>

#include "base/error.h"

namespace orrelin {

// Fills `size` bytes at `out`; fails with the source's error text. Thread-safe.
Error fillRandom(unsigned char* out, std::size_t size);

}  // namespace orrelin

#endif  // ORRELIN_BASE_RANDOM_BYTES_H_
