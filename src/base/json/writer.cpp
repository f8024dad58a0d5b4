/*
 * Builds compact JSON by appending to one string. Values and keys pass through beforeValue, which
 * decides on the comma from first_ and afterKey_, while begin calls push an entry on first_ and
 * end calls pop it. Callers must pair those calls and give each key exactly one value.
 */
#include "base/json/writer.h"

#include "base/internal/utf8.h"

namespace orrelin::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly four hex digits, so value must fit in 16 bits: 0x2028 splits into 2, 0, 2, 8.
void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  out.push_back(kHex[(value >> 12) & 0xF]);
  out.push_back(kHex[(value >> 8) & 0xF]);
  out.push_back(kHex[(value >> 4) & 0xF]);
  out.push_back(kHex[value & 0xF]);
}

// True for ASCII bytes that stand in a string literal as they are.
bool isPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (isPlainAscii(c)) {
      // Copies a whole run of plain bytes in one append; the byte that ends it is handled by the
      // next round.
      std::size_t end = pos + 1;
      while (end < text.size() && isPlainAscii(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          appendUnicodeEscape(out, c);
          break;  // other controls and < > &
      }
      ++pos;
      continue;
    }
    const utf8::Rune r = utf8::decode(text, pos);
    if (r.value == utf8::kInvalid) {
      out += "\\ufffd";
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      appendUnicodeEscape(out, static_cast<unsigned>(r.value));
    } else {
      out.append(text.substr(pos, r.width));
    }
    // The width must be at least 1 even for invalid input, or the loop would not advance.
    pos += r.width;
  }
  out.push_back('"');
}

void Writer::beforeValue() {
  // The comma, if one was due, already went before the key, so the value follows the colon
  // directly.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    // For [1,2] the entry starts true, so 1 gets no comma and turns it false; 2 then gets one.
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  first_.push_back(true);
}

void Writer::endObject() {
  out_.push_back('}');
  // Uncovers the parent's entry, which beginObject already marked as no longer first.
  first_.pop_back();
}

void Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  first_.push_back(true);
}

void Writer::endArray() {
  out_.push_back(']');
  first_.pop_back();
}

void Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name);
  out_.push_back(':');
  afterKey_ = true;
}

void Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void Writer::number(std::int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::raw(std::string_view json) {
  beforeValue();
  // Appended without escaping or checks, so json must be one complete value.
  out_.append(json);
}

std::string Writer::finish() && {
  out_.push_back('\n');
  return std::move(out_);
}

}  // namespace orrelin::json
