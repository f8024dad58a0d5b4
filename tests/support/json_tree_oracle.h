// The tests' second JSON decoder, which json::decode is checked against: it parses the whole
// text into a tree first and then maps the tree onto the record, one value at a time, with
// the same rules (base/json/rules.h), so that for every input both give the same record
// contents or the same failure text. Slow and memory-hungry by design; never used by the
// service.
#ifndef ORRELIN_TESTS_SUPPORT_JSON_TREE_ORACLE_H_
#define ORRELIN_TESTS_SUPPORT_JSON_TREE_ORACLE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/event.h"
#include "base/json/members.h"
#include "base/json/rules.h"
#include "base/json/writer.h"

namespace orrelin::json::oracle {

// A parsed JSON value that keeps what the mapping needs and a DOM usually loses: object
// members in document order with duplicates and letter-case variants kept, and the raw text
// of every number.
struct Value {
  Value() = default;
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;
  // Frees nested values without recursion, so that deep documents cannot exhaust the stack.
  ~Value();

  Kind kind = Kind::kNull;
  bool boolean = false;
  // kString: the decoded text, invalid UTF-8 replaced by U+FFFD. kNumber: the number as written.
  std::string text;
  std::vector<Value> items;                            // kArray
  std::vector<std::pair<std::string, Value>> members;  // kObject, in document order
};

// The first JSON value of `text`, with the reading rules of base/json/reader.h.
Result<Value> parseFirstValue(std::string_view text);

// Hands the events of `value` (base/json/event.h) to `take` in document order. No recursion.
void replay(const Value& value, const std::function<void(const Event&)>& take);

// Compact JSON text of a value; numbers keep their written form.
std::string toJsonText(const Value& value);

// Maps a value onto `out` at `path`; the first mismatch in document order fails.
Error decodeValue(const Value& v, std::string& out, const Path& path);
Error decodeValue(const Value& v, std::int64_t& out, const Path& path);
Error decodeValue(const Value& v, bool& out, const Path& path);
Error decodeValue(const Value& v, std::optional<bool>& out, const Path& path);
Error decodeValue(const Value& v, RawJson& out, const Path& path);
template <ReadsJsonEvents T>
Error decodeValue(const Value& v, T& out, const Path& path);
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

// The failure for a value of the wrong kind.
Error typeMismatch(const Value& v, std::string_view target, const Path& path);

template <ReadsJsonEvents T>
Error decodeValue(const Value& v, T& out, const Path&) {
  replay(v, [&out](const Event& event) { out.readJsonEvent(event); });
  return Error::none();
}

template <DescribedRecord T>
Error decodeValue(const Value& v, T& out, const Path& path) {
  const std::string_view typeName = jsonTypeName(static_cast<const T*>(nullptr));
  if (v.kind == Kind::kNull) return Error::none();
  if (v.kind != Kind::kObject) return typeMismatch(v, typeName, path);
  for (const auto& entry : v.members) {
    // (a structured binding cannot be captured by clang 14)
    const Value& member = entry.second;
    Error failed;
    selectField(out, entry.first, [&](std::string_view key, auto& field) {
      failed = decodeValue(member, field, memberPath(path, typeName, key));
    });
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
  if (v.kind == Kind::kNull) return Error::none();
  if (v.kind != Kind::kArray) return typeMismatch(v, kListTypeName, path);
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    T item{};
    if (Error e = decodeValue(v.items[i], item, elementPath(path, i))) return e;
    out.take(std::move(item));
  }
  return Error::none();
}

template <class T>
Error decodeValue(const Value& v, std::vector<T>& out, const Path& path) {
  if (v.kind == Kind::kNull) {
    out.clear();
    return Error::none();
  }
  if (v.kind != Kind::kArray) return typeMismatch(v, kListTypeName, path);
  out.clear();
  out.resize(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    if (Error e = decodeValue(v.items[i], out[i], elementPath(path, i))) return e;
  }
  return Error::none();
}

template <class T>
Error decodeValue(const Value& v, std::map<std::string, T>& out, const Path& path) {
  if (v.kind == Kind::kNull) {
    out.clear();
    return Error::none();
  }
  if (v.kind != Kind::kObject) return typeMismatch(v, kMapTypeName, path);
  for (const auto& [name, member] : v.members) {
    T item{};
    if (Error e = decodeValue(member, item, itemPath(path, name))) return e;
    out[name] = std::move(item);
  }
  return Error::none();
}

// Reads the first JSON value of `text` into `out`, as json::decode does, through a tree.
template <class T>
Error decode(std::string_view text, T& out) {
  Result<Value> parsed = parseFirstValue(text);
  if (!parsed.ok()) return parsed.error();
  return decodeValue(parsed.value(), out, "");
}

}  // namespace orrelin::json::oracle

#endif  // ORRELIN_TESTS_SUPPORT_JSON_TREE_ORACLE_H_
