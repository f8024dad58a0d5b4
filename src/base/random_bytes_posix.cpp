/*
 * Fills the buffer from OpenSSL and reports a failure with the text of OpenSSL's queued error.
 */
#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "base/random_bytes.h"

namespace orrelin {

Error fillRandom(unsigned char* out, std::size_t size) {
  // RAND_bytes takes an int, so a larger size would not survive the cast below.
  if (size > INT_MAX) return Error(ErrorKind::kInvalid, "random source: request too large");
  if (RAND_bytes(out, static_cast<int>(size)) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return Error(std::string("random source: ") + reason);
  }
  return Error();
}

}  // namespace orrelin
