/*
 * Measures UTF-8 text in terminal columns, and pads or cuts it to a given width. Each code point
 * counts as 0, 1 or 2 columns according to the range tables below, and the padding and cutting
 * functions rely on those same counts.
 */
#include "cli/text_width.h"

#include "base/internal/utf8.h"

namespace orrelin::cli {
namespace {

constexpr std::string_view kEllipsis = "…";

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Both ends of a range belong to it. The search is linear, so the tables need not be sorted.
template <std::size_t N>
bool inRanges(char32_t c, const Range (&ranges)[N]) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

std::size_t runeWidth(char32_t c) {
  if (c == utf8::kInvalid) return 1;
  // Control characters, tab and line feed among them, count as no columns.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (inRanges(c, kZeroWidth)) return 0;
  return inRanges(c, kWide) ? 2 : 1;
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Rune r = utf8::decode(text, pos);
    width += runeWidth(r.value);
    // r.width is the length in bytes, not the width in columns.
    pos += r.width;
  }
  return width;
}

// Text that is already wide enough comes back whole; nothing is cut here.
std::string padRight(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t has = displayWidth(text);
  if (has < width) out.append(width - has, ' ');
  return out;
}

std::string padLeft(std::string_view text, std::size_t width) {
  const std::size_t has = displayWidth(text);
  std::string out(has < width ? width - has : 0, ' ');
  out += text;
  return out;
}

std::string fitWidth(std::string_view text, std::size_t width) {
  if (displayWidth(text) <= width) return std::string(text);
  if (width == 0) return "";
  std::string out;
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Rune r = utf8::decode(text, pos);
    const std::size_t w = runeWidth(r.value);
    // One column is kept for the ellipsis: at width 6, "Apple Watch" keeps five letters and
    // becomes "Apple…". A two-column character that would need the kept column is left out, so the
    // result can be one column short of the width.
    if (used + w > width - 1) break;
    out.append(text.substr(pos, r.width));
    used += w;
    pos += r.width;
  }
  return out + std::string(kEllipsis);
}

}  // namespace orrelin::cli
