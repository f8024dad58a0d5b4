// The platform's cryptographically secure random source (random_source_posix.cpp): the
// kernel's, so that making a session token maps no crypto library.
//
// Thread-safety: may be called from any thread.
#ifndef ORRELIN_BASE_INTERNAL_RANDOM_SOURCE_H_
#define ORRELIN_BASE_INTERNAL_RANDOM_SOURCE_H_

#include <cstddef>

#include "base/error.h"

namespace orrelin {

// Fills `size` bytes at `out`. Fails with the system's error (lastOsError("random source"));
// `out` may then hold some random bytes.
Error fillRandom(unsigned char* out, std::size_t size);

}  // namespace orrelin

#endif  // ORRELIN_BASE_INTERNAL_RANDOM_SOURCE_H_
