#include "base/json/decode.h"

#include <charconv>

#include "base/text.h"

namespace orrelin::json {
namespace {

std::string describe(const Path& path) { return path.empty() ? "value" : "field " + path; }

}  // namespace

bool keyMatches(std::string_view memberName, std::string_view fieldKey) {
  return memberName == fieldKey || equalFold(memberName, fieldKey);
}

Error typeMismatch(const Value& v, std::string_view target, const Path& path) {
  return typeMismatch(v.kind, v.text, target, path);
}

Error typeMismatch(Value::Kind kind, std::string_view numberText, std::string_view target,
                   const Path& path) {
  std::string what(kindName(kind));
  if (kind == Value::Kind::kNumber) what += " " + std::string(numberText);
  return Error("json: cannot unmarshal " + what + " into " + describe(path) + " of type " +
               std::string(target));
}

Error decodeValue(const Value& v, std::string& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) return Error::none();
  if (v.kind != Value::Kind::kString) return typeMismatch(v, "string", path);
  out = v.text;
  return Error::none();
}

Error decodeValue(const Value& v, std::int64_t& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) return Error::none();
  if (v.kind != Value::Kind::kNumber) return typeMismatch(v, "int64", path);
  std::int64_t parsed = 0;
  const char* begin = v.text.data();
  const char* end = begin + v.text.size();
  const auto [stop, ec] = std::from_chars(begin, end, parsed);
  if (ec != std::errc() || stop != end) return typeMismatch(v, "int64", path);
  out = parsed;
  return Error::none();
}

Error decodeValue(const Value& v, bool& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) return Error::none();
  if (v.kind != Value::Kind::kBool) return typeMismatch(v, "bool", path);
  out = v.boolean;
  return Error::none();
}

Error decodeValue(const Value& v, std::optional<bool>& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) {
    out.reset();
    return Error::none();
  }
  if (v.kind != Value::Kind::kBool) return typeMismatch(v, "bool", path);
  out = v.boolean;
  return Error::none();
}

Error decodeValue(const Value& v, RawJson& out, const Path&) {
  out.text = toJsonText(v);
  return Error::none();
}

Path memberPath(const Path& path, std::string_view typeName, std::string_view key) {
  return path.empty() ? std::string(typeName) + "." + std::string(key)
                      : path + "." + std::string(key);
}

}  // namespace orrelin::json
