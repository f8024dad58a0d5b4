#include "base/json/cut_finder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace orrelin::json {
namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
constexpr std::uint64_t kLowBits = 0x7f7f7f7f7f7f7f7f;

// The high bit of every byte of `word` that equals `c`, and no other bit.
constexpr std::uint64_t bytesEqual(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kEachByte * c);
  return ~(((x & kLowBits) + kLowBits) | x) & kHighBits;
}

// The index of the first byte in memory order that a mask of bytesEqual marks.
std::size_t firstMarked(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
  }
}

// The first quote or backslash in `text` from `at` on; text.size() when there is none.
// Eight bytes at a time: strings are most of a catalogue.
std::size_t nextQuoteOrBackslash(std::string_view text, std::size_t at) {
  const char* p = text.data();
  const std::size_t n = text.size();
  for (; at + 8 <= n; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + at, 8);
    const std::uint64_t mask = bytesEqual(word, '"') | bytesEqual(word, '\\');
    if (mask != 0) return at + firstMarked(mask);
  }
  for (; at < n; ++at) {
    if (p[at] == '"' || p[at] == '\\') return at;
  }
  return n;
}

}  // namespace

std::optional<std::size_t> CutFinder::scan(std::string_view piece) {
  std::optional<std::size_t> cut;
  std::size_t at = 0;
  while (at < piece.size()) {
    if (!inString_) {
      const void* quote = std::memchr(piece.data() + at, '"', piece.size() - at);
      if (quote == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(quote) - piece.data()) + 1;
      inString_ = true;
      clean_ = 0;
      continue;
    }
    if (escaped_) {  // the escaped byte itself
      escaped_ = false;
      ++at;
      continue;
    }
    const std::size_t special = nextQuoteOrBackslash(piece, at);
    clean_ = std::min(clean_ + (special - at), kCleanRun);
    if (clean_ >= kCleanRun) cut = special;
    at = special;
    if (at == piece.size()) break;
    if (piece[at] == '"') {
      inString_ = false;
    } else {
      escaped_ = true;
    }
    clean_ = 0;
    ++at;
  }
  return cut;
}

}  // namespace orrelin::json
