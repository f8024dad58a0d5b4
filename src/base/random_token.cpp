#include "base/random_token.h"

#include <vector>

#include "base/internal/random_source.h"

namespace orrelin {

Result<std::string> randomHexToken(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (Error e = fillRandom(raw.data(), raw.size())) return e;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the earlier ones were; the volatile accumulator keeps
  // the compiler from stopping at the first difference.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ = differ | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

}  // namespace orrelin
