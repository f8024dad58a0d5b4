// UTF-8 decoding with the rules the JSON reader and writer share: every byte that does not
// start a valid, shortest-form, non-surrogate sequence counts as one invalid byte.
#ifndef ORRELIN_BASE_INTERNAL_UTF8_H_
#define ORRELIN_BASE_INTERNAL_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orrelin::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Rune {
  char32_t value;     // kInvalid for an invalid byte
  std::size_t width;  // bytes consumed: 1 for an invalid byte
};

// Decodes the sequence that starts at text[pos]; pos must be inside text.
Rune decode(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (a valid scalar value).
void append(std::string& out, char32_t rune);

// Returns text with every invalid byte replaced by U+FFFD.
std::string sanitize(std::string_view text);

}  // namespace orrelin::utf8

#endif  // ORRELIN_BASE_INTERNAL_UTF8_H_
