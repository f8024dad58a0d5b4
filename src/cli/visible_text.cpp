/*
 * Rewrites text so that control characters become printable escapes. visible() copies printable
 * ASCII directly and decodes the rest as UTF-8; isControl() and the form then decide whether a
 * character is kept, dropped or handed to appendEscape(). Nothing is remembered between calls.
 */
#include "cli/visible_text.h"

#include "base/internal/utf8.h"

namespace orrelin::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\uFFFD";

void appendEscape(std::string& out, char32_t c, bool json) {
  const auto low = static_cast<unsigned>(c) & 0xFF;
  out += json || c >= 0x80 ? "\\u00" : "\\x";
  out.push_back(kHex[low >> 4]);
  out.push_back(kHex[low & 0xF]);
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string visible(std::string_view text, TextForm form) {
  const bool json = form == TextForm::kJson;
  const bool keepLineFeeds = form != TextForm::kLine;
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(text[pos++]);
      continue;
    }
    // Decoding whole characters keeps "Л" (D0 9B) intact, though its second byte alone is in the
    // C1 range.
    const utf8::Rune r = utf8::decode(text, pos);
    const std::string_view sequence = text.substr(pos, r.width);
    pos += r.width;
    if (r.value == utf8::kInvalid) {
      out += json ? std::string_view("\\ufffd") : kReplacement;
    } else if (!isControl(r.value) || r.value == '\t' || (r.value == '\n' && keepLineFeeds)) {
      out += sequence;
    } else if (r.value == '\r' && form == TextForm::kLines && pos < text.size() &&
               text[pos] == '\n') {
      // CR LF ends a line as LF does.
    } else {
      appendEscape(out, r.value, json);
    }
  }
  return out;
}

}  // namespace orrelin::cli
