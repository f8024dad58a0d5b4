#include "base/random_token.h"

#include <vector>

#include "base/random_bytes.h"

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
  // Every byte is looked at, whatever differs first; the volatile keeps the compiler from
  // ending the loop early.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace orrelin
