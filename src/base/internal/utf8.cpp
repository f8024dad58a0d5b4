/*
 * Decodes, encodes and cleans UTF-8. decode() takes the width from the lead byte, gathers six bits
 * from each continuation byte and then checks the resulting value. sanitize() walks a text with
 * it; a failure advances by one byte only, so a valid sequence right after a broken one is still
 * found.
 */
#include "base/internal/utf8.h"

namespace orrelin::utf8 {

Rune decode(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};

  std::size_t width;
  char32_t value;
  char32_t minimum;
  // C0 and C1 are left out because they could only start overlong forms of values below 0x80; F5
  // and above would pass 0x10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  if (left < width) return {kInvalid, 1};
  for (std::size_t i = 1; i < width; ++i) {
    const unsigned char b = byte(i);
    if ((b & 0xC0) != 0x80) return {kInvalid, 1};
    value = (value << 6) | (b & 0x3F);
  }
  // E0 80 AF has proper continuation bytes but yields 0x2F, below the minimum of 0x800, so it is
  // refused as overlong; ED A0 80 yields the surrogate 0xD800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {kInvalid, 1};
  }
  return {value, width};
}

void append(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    // For example, 0x20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Rune r = decode(text, pos);
    if (r.value == kInvalid) {
      // Three bytes stand in for one here, so the result can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(pos, r.width));
    }
    pos += r.width;
  }
  return out;
}

}  // namespace orrelin::utf8
