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
// json::decode reads straight into the records (fill.h); json::decodeViaTree parses the
// whole text into a Value tree first and maps that, with the same results and texts.
//
// A record takes part when it is described with BOOST_DESCRIBE_STRUCT (its described members
// are its fields, under the keys that writer.h's jsonKey gives) and its namespace
// declares `constexpr std::string_view jsonTypeName(const T*)`, the name used in error texts.
#ifndef ORRELIN_BASE_JSON_DECODE_H_
#define ORRELIN_BASE_JSON_DECODE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fill.h"
#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"

namespace orrelin::json {

// Where in the document a value sits, for error texts: "request.path", "[3].sources".
using Path = std::string;

Error decodeValue(const Value& v, std::string& out, const Path& path);
Error decodeValue(const Value& v, std::int64_t& out, const Path& path);
Error decodeValue(const Value& v, bool& out, const Path& path);
Error decodeValue(const Value& v, std::optional<bool>& out, const Path& path);
Error decodeValue(const Value& v, RawJson& out, const Path& path);

template <DescribedRecord T>
Error decodeValue(const Value& v, T& out, const Path& path);
template <class T>
Error decodeValue(const Value& v, Checked<T>& out, const Path& path);
template <class T>
Error decodeValue(const Value& v, Each<T>& out, const Path& path);
template <class T>
Error decodeValue(const Value& v, std::vector<T>& out, const Path& path);
template <class T>
Error decodeValue(const Value& v, std::map<std::string, T>& out, const Path& path);

// The fault text for a value of the wrong kind (`numberText`: a number as written).
Error typeMismatch(const Value& v, std::string_view target, const Path& path);
Error typeMismatch(Value::Kind kind, std::string_view numberText, std::string_view target,
                   const Path& path);

// Where a member of a record sits: "typeName.key" at the top, "path.key" below.
Path memberPath(const Path& path, std::string_view typeName, std::string_view key);

template <DescribedRecord T>
Error decodeValue(const Value& v, T& out, const Path& path) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  const std::string_view typeName = jsonTypeName(static_cast<const T*>(nullptr));
  if (v.kind == Value::Kind::kNull) return Error::none();
  if (v.kind != Value::Kind::kObject) return typeMismatch(v, typeName, path);
  for (const auto& entry : v.members) {
    const std::string& name = entry.first;
    const Value& member = entry.second;
    bool found = false;
    Error failed;
    const auto assignIf = [&](auto matches) {
      boost::mp11::mp_for_each<Members>([&](auto field) {
        const std::string_view key = jsonKey(&out, field.name);
        if (found || !matches(key)) return;
        found = true;
        failed = decodeValue(member, out.*field.pointer, memberPath(path, typeName, key));
      });
    };
    assignIf([&](std::string_view key) { return key == name; });
    if (!found) assignIf([&](std::string_view key) { return keyMatches(name, key); });
    if (failed) return failed;
  }
  return Error::none();
}

template <class T>
Error decodeValue(const Value& v, Checked<T>&, const Path& path) {
  T scratch{};
  return decodeValue(v, scratch, path);
}

template <class T>
Error decodeValue(const Value& v, Each<T>& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) return Error::none();
  if (v.kind != Value::Kind::kArray) return typeMismatch(v, "list", path);
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    T item{};
    if (Error e = decodeValue(v.items[i], item, path + "[" + std::to_string(i) + "]")) return e;
    out.take(std::move(item));
  }
  return Error::none();
}

template <class T>
Error decodeValue(const Value& v, std::vector<T>& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) {
    out.clear();
    return Error::none();
  }
  if (v.kind != Value::Kind::kArray) return typeMismatch(v, "list", path);
  out.clear();
  out.resize(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    if (Error e = decodeValue(v.items[i], out[i], path + "[" + std::to_string(i) + "]")) return e;
  }
  return Error::none();
}

template <class T>
Error decodeValue(const Value& v, std::map<std::string, T>& out, const Path& path) {
  if (v.kind == Value::Kind::kNull) {
    out.clear();
    return Error::none();
  }
  if (v.kind != Value::Kind::kObject) return typeMismatch(v, "map", path);
  for (const auto& [name, member] : v.members) {
    T item{};
    if (Error e = decodeValue(member, item, path.empty() ? name : path + "." + name)) return e;
    out[name] = std::move(item);
  }
  return Error::none();
}

// Reads the first JSON value of `text` and decodes it into `out`. Failure texts: those of
// parseFirstValue, or a description of the first mismatch in document order. After a
// failure `out` may hold part of the document.
template <class T>
Error decode(std::string_view text, T& out) {
  return fill::fillFromText(text, fill::targetFor(out));
}

// The same through a whole Value tree (kept to check decode against).
template <class T>
Error decodeViaTree(std::string_view text, T& out) {
  Result<Value> parsed = parseFirstValue(text);
  if (!parsed.ok()) return parsed.error();
  return decodeValue(parsed.value(), out, "");
}

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_DECODE_H_
