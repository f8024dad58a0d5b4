#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>
#include <string>

#include "base/internal/random_source.h"

namespace orrelin {

// The system's preferred generator (the same one the platform's TLS uses).
Error fillRandom(unsigned char* out, std::size_t size) {
  if (size > ULONG_MAX) return Error(ErrorKind::kInvalid, "random source: request too large");
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) {
    return Error("random source: BCryptGenRandom status " +
                 std::to_string(static_cast<unsigned long>(status)));
  }
  return Error::none();
}

}  // namespace orrelin
