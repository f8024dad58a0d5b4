/*
 * Trims, splits, fills and compares UTF-8 text, decoding rune by rune where white space or case
 * matters. The trimming and splitting functions return views into their argument, so the caller
 * must keep that text alive as long as the results.
 */
#include "base/text.h"

#include "base/internal/utf8.h"

namespace orrelin {
namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Width of the white-space rune that ends at `end` (exclusive), or 0. Invalid bytes are
// never white space.
std::size_t spaceEndingAt(std::string_view text, std::size_t end) {
  // Every rune accepted by isSpaceRune takes at most three bytes in UTF-8. The width must match
  // exactly: for U+00A0, stored as C2 A0, the lone A0 is invalid at width 1, and width 2 finds the
  // rune.
  for (std::size_t width = 1; width <= 3 && width <= end; ++width) {
    const utf8::Rune r = utf8::decode(text, end - width);
    if (r.value != utf8::kInvalid && r.width == width) return isSpaceRune(r.value) ? width : 0;
  }
  return 0;
}

char32_t foldRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + ('a' - 'A');
  if (r == 0x212A) return 'k';
  if (r == 0x017F) return 's';
  return r;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Rune r = utf8::decode(text, begin);
    if (!isSpaceRune(r.value)) break;
    begin += r.width;
  }
  std::size_t end = text.size();
  // Stopping at `begin` makes a text of white space alone come out empty.
  while (end > begin) {
    const std::size_t width = spaceEndingAt(text, end);
    if (width == 0) break;
    end -= width;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // npos means that no word is open, so a run of several spaces adds no empty words.
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const utf8::Rune r = utf8::decode(text, pos);
    if (isSpaceRune(r.value)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += r.width;
  }
  // A word that reaches the end of the text has no space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    // "a\nb\n" gives "a", "b" and an empty piece. A carriage return before the line feed stays in
    // the piece.
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

std::string replaceFirst(std::string_view message, std::string_view conversion,
                         std::string_view value) {
  std::string out(message);
  const std::size_t at = out.find(conversion);
  // The inserted value is not searched again, so a "%s" inside it stays as text. A message without
  // the conversion comes back unchanged.
  if (at != std::string::npos) out.replace(at, conversion.size(), value);
  return out;
}

}  // namespace

std::string formatMessage(std::string_view message, std::string_view value) {
  return replaceFirst(message, "%s", value);
}

std::string formatMessage(std::string_view message, long long value) {
  return replaceFirst(message, "%d", std::to_string(value));
}

bool equalFold(std::string_view a, std::string_view b) {
  // Two positions are needed because equal runes can differ in width: "k" is one byte, U+212A
  // three.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {  // most texts: no rune to decode
      if (foldRune(ca) != foldRune(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    const utf8::Rune ra = utf8::decode(a, i);
    const utf8::Rune rb = utf8::decode(b, j);
    // Bytes that do not decode have no case, so they match only as raw bytes.
    if (ra.value == utf8::kInvalid || rb.value == utf8::kInvalid) {
      if (a[i] != b[j]) return false;
    } else if (foldRune(ra.value) != foldRune(rb.value)) {
      return false;
    }
    i += ra.width;
    j += rb.width;
  }
  // Both texts must be used up; a mere prefix is not equal.
  return i == a.size() && j == b.size();
}

}  // namespace orrelin
