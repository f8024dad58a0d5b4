/*
 * Holds the decisions shared by readers that store JSON into records: whether a name fits a field,
 * whether a scalar fits a leaf, and how a failure is worded. The store overloads report a misfit
 * only as false, without a text; typeMismatch words one from a path that memberPath, elementPath
 * and itemPath extend step by step.
 */
#include "base/json/rules.h"

#include <charconv>

#include "base/text.h"

namespace orrelin::json {

Error endOfTextFault(std::string_view text) {
  return endOfTextFault(text.find_first_not_of(" \t\r\n") == std::string_view::npos);
}

Error endOfTextFault(bool onlyWhiteSpace) { return Error(onlyWhiteSpace ? kEOF : kUnexpectedEOF); }

Error syntaxFault(std::string_view text, std::size_t offset, std::string_view reason) {
  // An offset equal to the text's size has no byte to show, so nullopt is passed and the message
  // omits the position.
  return syntaxFault(
      offset, offset < text.size() ? std::optional<char>(text[offset]) : std::nullopt, reason);
}

Error syntaxFault(std::size_t offset, std::optional<char> at, std::string_view reason) {
  std::string message = "invalid JSON";
  if (at) {
    std::string shown;
    appendQuoted(shown, std::string_view(&*at, 1));
    message += " at offset " + std::to_string(offset) + " (character " + shown + ")";
  }
  return Error(message + ": " + std::string(reason));
}

bool keyMatches(std::string_view memberName, std::string_view fieldKey) {
  return memberName == fieldKey || equalFold(memberName, fieldKey);
}

bool store(const Scalar& value, std::string& out) {
  if (value.kind == Kind::kNull) return true;
  if (value.kind != Kind::kString) return false;
  out.assign(value.text);
  return true;
}

bool store(const Scalar& value, std::int64_t& out) {
  if (value.kind == Kind::kNull) return true;
  if (value.kind != Kind::kNumber) return false;
  // Parsing into a local leaves out untouched on failure. For 1.5 or 1e3 the conversion stops at
  // the point or the e, short of end, and is refused; 9223372036854775808 is refused through ec as
  // out of range.
  std::int64_t parsed = 0;
  const char* end = value.text.data() + value.text.size();
  const auto [stop, ec] = std::from_chars(value.text.data(), end, parsed);
  if (ec != std::errc() || stop != end) return false;
  out = parsed;
  return true;
}

bool store(const Scalar& value, bool& out) {
  if (value.kind == Kind::kNull) return true;
  if (value.kind != Kind::kBool) return false;
  out = value.boolean;
  return true;
}

// Unlike the plain bool overload, null here erases an earlier value, so true followed by a
// duplicate null ends up empty.
bool store(const Scalar& value, std::optional<bool>& out) {
  if (value.kind == Kind::kNull) {
    out.reset();
    return true;
  }
  if (value.kind != Kind::kBool) return false;
  out = value.boolean;
  return true;
}

// The record type appears only at the top: links in a Release gives Release.links, its element 0
// Release.links[0], and url below that Release.links[0].url.
Path memberPath(const Path& path, std::string_view recordType, std::string_view key) {
  return path.empty() ? std::string(recordType) + "." + std::string(key)
                      : path + "." + std::string(key);
}

Path elementPath(const Path& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

Path itemPath(const Path& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

Error typeMismatch(Kind kind, std::string_view numberText, std::string_view target,
                   const Path& path) {
  std::string what(kindName(kind));
  if (kind == Kind::kNumber) what += " " + std::string(numberText);
  // An empty path means the whole document is at fault, which reads "into value of type int64"
  // with no field named.
  const std::string where = path.empty() ? "value" : "field " + path;
  return Error("json: cannot unmarshal " + what + " into " + where + " of type " +
               std::string(target));
}

}  // namespace orrelin::json
