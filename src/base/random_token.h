// Session tokens from the platform's cryptographically secure random source.
#ifndef ORRELIN_BASE_RANDOM_TOKEN_H_
#define ORRELIN_BASE_RANDOM_TOKEN_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orrelin {

// `bytes` random bytes written as lowercase hexadecimal, high half first (2 digits a byte).
// Fails with the random source's error text.
Result<std::string> randomHexToken(std::size_t bytes);

// Compares two texts in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace orrelin

#endif  // ORRELIN_BASE_RANDOM_TOKEN_H_
