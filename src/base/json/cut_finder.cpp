#include "base/json/cut_finder.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace orrelin::json {
namespace {

constexpr std::size_t kChunk = 32;

// Bit i set when byte i of a chunk is a quote, or a backslash.
struct ChunkMarks {
  std::uint32_t quotes = 0;
  std::uint32_t backslashes = 0;
};

#if defined(__SSE2__) || defined(_M_X64)
std::uint32_t marked(__m128i low, __m128i high, char c) {
  const __m128i pattern = _mm_set1_epi8(c);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, pattern))) |
         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, pattern))) << 16;
}
#endif

ChunkMarks marksOf(const char* chunk) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16));
  return {marked(low, high, '"'), marked(low, high, '\\')};
#else
  ChunkMarks marks;
  for (std::size_t i = 0; i < kChunk; ++i) {
    if (chunk[i] == '"') marks.quotes |= 1U << i;
    if (chunk[i] == '\\') marks.backslashes |= 1U << i;
  }
  return marks;
#endif
}

// Whether a mask has an odd number of bits set.
bool oddBits(std::uint32_t x) {
  x ^= x >> 16;
  x ^= x >> 8;
  x ^= x >> 4;
  x ^= x >> 2;
  x ^= x >> 1;
  return (x & 1) != 0;
}

}  // namespace

void CutFinder::step(char c) {
  if (!inString_) {
    if (c == '"') {
      inString_ = true;
      clean_ = 0;
    }
  } else if (escaped_) {
    escaped_ = false;  // the escaped byte, after which a run starts again
  } else if (c == '"') {
    inString_ = false;
  } else if (c == '\\') {
    escaped_ = true;
    clean_ = 0;
  } else {
    clean_ = std::min(clean_ + 1, kCleanRun);
  }
}

CutFinder::Cuts CutFinder::scan(std::string_view piece) {
  Cuts cuts;
  const auto cutAt = [&](std::size_t at) {
    if (!inString_ || escaped_ || clean_ < kCleanRun) return;
    if (!cuts.first) cuts.first = at;
    cuts.last = at;
  };
  std::size_t at = 0;
  // Thirty-two bytes at a time; one by one only around backslashes (rare in a catalogue).
  for (; at + kChunk <= piece.size(); at += kChunk) {
    const ChunkMarks marks = marksOf(piece.data() + at);
    if (escaped_ || marks.backslashes != 0) {
      for (std::size_t i = at; i < at + kChunk; ++i) {
        step(piece[i]);
        cutAt(i + 1);
      }
      continue;
    }
    if (marks.quotes == 0) {
      if (!inString_) continue;
      clean_ = std::min(clean_ + kChunk, kCleanRun);
    } else {
      if (oddBits(marks.quotes)) inString_ = !inString_;
      // The bytes after the chunk's last quote.
      clean_ = inString_ ? static_cast<std::size_t>(std::countl_zero(marks.quotes)) : 0;
    }
    cutAt(at + kChunk);
  }
  for (; at < piece.size(); ++at) {
    step(piece[at]);
    cutAt(at + 1);
  }
  return cuts;
}

}  // namespace orrelin::json
