// Maps parsed JSON onto the service's records with the rules of its request bodies and of
// the catalogue:
//   - object members match a field's key exactly, or else ignoring letter case (the simple
//     case folding that also maps U+212A KELVIN SIGN to k and U+017F LONG S to s);
//   - members the record does not know are ignored; a later duplicate wins;
//   - null leaves a field as it was (a list or map becomes empty);
//   - a value of the wrong JSON type anywhere fails the whole decode;
//   - numbers for integer fields must be integers in range, written without fraction or
//     exponent.
//
// A record T takes part by providing `std::vector<json::Field> jsonFields(T&)` (found by
// argument-dependent look-up) and `constexpr std::string_view jsonTypeName(const T*)`.
#ifndef ORRELIN_BASE_JSON_DECODE_H_
#define ORRELIN_BASE_JSON_DECODE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_parse.h"
#include "base/json_value.h"

namespace orrelin::json {

// A member kept as JSON text for later decoding (compact; numbers as written).
struct RawJson {
  std::string text;
};

// Where in the document a value sits, for error texts: "request.path", "[3].sources".
using Path = std::string;

// Binds one member key to a field of a record.
struct Field {
  std::string_view key;
  std::function<Error(const Value&, const Path&)> assign;
};

Error decodeValue(const Value& v, std::string& out, const Path& path);
Error decodeValue(const Value& v, std::int64_t& out, const Path& path);
Error decodeValue(const Value& v, bool& out, const Path& path);
Error decodeValue(const Value& v, std::optional<bool>& out, const Path& path);
Error decodeValue(const Value& v, RawJson& out, const Path& path);

// The fault text for a value of the wrong kind.
Error typeMismatch(const Value& v, std::string_view target, const Path& path);

// Decodes an object (or null, which changes nothing) through the field bindings.
Error decodeObject(const Value& v, std::span<const Field> fields, std::string_view typeName,
                   const Path& path);

// True when a member name selects a field key under the matching rules above.
bool keyMatches(std::string_view memberName, std::string_view fieldKey);

template <class T>
concept JsonRecord = requires(T& r) {
  { jsonFields(r) } -> std::same_as<std::vector<Field>>;
  { jsonTypeName(static_cast<const T*>(nullptr)) } -> std::convertible_to<std::string_view>;
};

template <JsonRecord T>
Error decodeValue(const Value& v, T& out, const Path& path) {
  const std::vector<Field> fields = jsonFields(out);
  return decodeObject(v, fields, jsonTypeName(static_cast<const T*>(nullptr)), path);
}

template <class T>
Error decodeValue(const Value& v, std::vector<T>& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) {
    out.clear();
    return Error();
  }
  if (v.kind != Value::Kind::kArray) return typeMismatch(v, "list", path);
  out.clear();
  out.resize(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    if (Error e = decodeValue(v.items[i], out[i], path + "[" + std::to_string(i) + "]")) return e;
  }
  return Error();
}

template <class T>
Error decodeValue(const Value& v, std::map<std::string, T>& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) {
    out.clear();
    return Error();
  }
  if (v.kind != Value::Kind::kObject) return typeMismatch(v, "map", path);
  for (const auto& [name, member] : v.members) {
    T item{};
    if (Error e = decodeValue(member, item, path.empty() ? name : path + "." + name)) return e;
    out[name] = std::move(item);
  }
  return Error();
}

template <class T>
Field field(std::string_view key, T& target) {
  return Field{
      key, [&target](const Value& v, const Path& path) { return decodeValue(v, target, path); }};
}

// Reads the first JSON value of `text` and decodes it into `out`. Failure texts: those of
// parseFirstValue, or a description of the first mismatch.
template <class T>
Error decode(std::string_view text, T& out) {
  Result<Value> parsed = parseFirstValue(text);
  if (!parsed.ok()) return parsed.error();
  return decodeValue(parsed.value(), out, "");
}

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_DECODE_H_
