// Fills the service's records straight from the JSON reader's events, without building a
// tree, with the mapping rules of decode.h (which calls it; use json::decode).
//
// Each C++ type that can be filled has a TypeOps table: how a scalar is stored in it, how a
// member name selects a field (records), how an element or item is added (lists, maps). The
// filler keeps one frame per open record, list or map; values without a field, and whole
// subtrees below them, are read for syntax only. A RawJson target receives the compact text
// of its value (numbers as written). After the first wrong JSON type the filler stores
// nothing more but the reader still reads the first value to its end, so that a syntax
// fault anywhere in it is reported in preference, as a tree-then-map decoder does.
#ifndef ORRELIN_BASE_JSON_FILL_H_
#define ORRELIN_BASE_JSON_FILL_H_

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "base/json/writer.h"

namespace orrelin::json {

// True when a member name selects a field key: equal, or equal ignoring letter case (the
// simple case folding that also maps U+212A KELVIN SIGN to k and U+017F LONG S to s).
bool keyMatches(std::string_view memberName, std::string_view fieldKey);

namespace fill {

enum class Shape { kScalar, kRecord, kList, kMap, kRaw };

struct TypeOps;

// Where a value goes: a C++ object and the table for its type; ops == nullptr: nowhere.
struct Target {
  const TypeOps* ops = nullptr;
  void* object = nullptr;
};

// A scalar value as read. kString: the text with invalid UTF-8 replaced; kNumber: as written.
struct Scalar {
  Value::Kind kind = Value::Kind::kNull;
  bool boolean = false;
  std::string_view text;
};

struct TypeOps {
  Shape shape;
  // The type's name in error texts: "string", "int64", "bool", "list", "map" or the record's.
  std::string_view typeName;
  // Stores a scalar or null; false when its kind (or an integer's form) does not fit.
  bool (*assign)(void* object, const Scalar& value);
  // kRecord: the field that `name` selects, its key in *key; ops == nullptr when none.
  // kMap: a default item stored under `name` (replacing one there). kList: a default element
  // appended. The returned object stays valid until the container is changed again.
  Target (*add)(void* object, std::string_view name, std::string_view* key);
  // kList: empties the list as its '[' is read.
  void (*clear)(void* object);
  // kRaw: stores the value's compact JSON text.
  void (*setRaw)(void* object, std::string text);
  // kList, when not nullptr: called as each element is complete.
  void (*elementDone)(void* object) = nullptr;
};

// Reads the first JSON value of `text` into `root`. Failure texts are those of
// parseFirstValue and decode.h.
Error fillFromText(std::string_view text, Target root);

// The tables of the leaf types, and the tables for records, lists and maps of fillable types.
const TypeOps* opsFor(std::string*);
const TypeOps* opsFor(std::int64_t*);
const TypeOps* opsFor(bool*);
const TypeOps* opsFor(std::optional<bool>*);
const TypeOps* opsFor(RawJson*);
template <DescribedRecord T>
const TypeOps* opsFor(T*);
template <class T>
const TypeOps* opsFor(std::vector<T>*);
template <class T>
const TypeOps* opsFor(std::map<std::string, T>*);
template <class T>
const TypeOps* opsFor(Each<T>*);

template <class T>
Target targetFor(T& object) {
  return Target{opsFor(static_cast<T*>(nullptr)), &object};
}

// A Checked<T> value is read into a scratch T of the thread, emptied as the value starts.
template <class T>
Target targetFor(Checked<T>&) {
  thread_local T scratch;
  scratch = T{};
  return targetFor(scratch);
}

// Records, lists and maps accept null (lists and maps become empty) and nothing else.
bool assignNullOnly(void* object, const Scalar& value);
template <class Container>
bool assignNullClears(void* object, const Scalar& value) {
  if (value.kind != Value::Kind::kNull) return false;
  static_cast<Container*>(object)->clear();
  return true;
}

template <DescribedRecord T>
Target recordField(void* object, std::string_view name, std::string_view* key) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  T& out = *static_cast<T*>(object);
  Target found;
  const auto search = [&](auto matches) {
    boost::mp11::mp_for_each<Members>([&](auto field) {
      if (found.ops != nullptr) return;
      const std::string_view fieldKey = jsonKey(&out, field.name);
      if (!matches(fieldKey)) return;
      found = targetFor(out.*field.pointer);
      *key = fieldKey;
    });
  };
  search([&](std::string_view fieldKey) { return fieldKey == name; });
  if (found.ops == nullptr) {
    search([&](std::string_view fieldKey) { return keyMatches(name, fieldKey); });
  }
  return found;
}

template <DescribedRecord T>
const TypeOps* opsFor(T*) {
  static constexpr TypeOps ops{Shape::kRecord,  jsonTypeName(static_cast<const T*>(nullptr)),
                               &assignNullOnly, &recordField<T>,
                               nullptr,         nullptr};
  return &ops;
}

template <class T>
Target appendElement(void* object, std::string_view, std::string_view*) {
  auto& list = *static_cast<std::vector<T>*>(object);
  return targetFor(list.emplace_back());
}

template <class T>
void clearList(void* object) {
  static_cast<std::vector<T>*>(object)->clear();
}

template <class T>
const TypeOps* opsFor(std::vector<T>*) {
  static constexpr TypeOps ops{Shape::kList,      "list",        &assignNullClears<std::vector<T>>,
                               &appendElement<T>, &clearList<T>, nullptr};
  return &ops;
}

template <class T>
Target nextOfEach(void* object, std::string_view, std::string_view*) {
  auto& each = *static_cast<Each<T>*>(object);
  each.current = T{};
  return targetFor(each.current);
}

template <class T>
void handOver(void* object) {
  auto& each = *static_cast<Each<T>*>(object);
  each.take(std::move(each.current));
}

inline void clearNothing(void*) {}

template <class T>
const TypeOps* opsFor(Each<T>*) {
  static constexpr TypeOps ops{Shape::kList,  "list",  &assignNullOnly, &nextOfEach<T>,
                               &clearNothing, nullptr, &handOver<T>};
  return &ops;
}

template <class T>
Target putItem(void* object, std::string_view name, std::string_view*) {
  auto& map = *static_cast<std::map<std::string, T>*>(object);
  return targetFor(map.insert_or_assign(std::string(name), T{}).first->second);
}

template <class T>
const TypeOps* opsFor(std::map<std::string, T>*) {
  static constexpr TypeOps ops{Shape::kMap, "map",   &assignNullClears<std::map<std::string, T>>,
                               &putItem<T>, nullptr, nullptr};
  return &ops;
}

}  // namespace fill
}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_FILL_H_
