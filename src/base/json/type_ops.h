// How the decoder (decode.h) stores into each C++ type it can fill: a TypeOps table per type,
// which says how a scalar is stored in it, how a member name selects a field (records), how
// an element or item is added (lists, maps), or that the type takes its value's events itself.
// The tables are built at compile time from the types (records from BOOST_DESCRIBE_STRUCT);
// include decode.h rather than this file.
#ifndef ORRELIN_BASE_JSON_TYPE_OPS_H_
#define ORRELIN_BASE_JSON_TYPE_OPS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/event.h"
#include "base/json/members.h"
#include "base/json/rules.h"
#include "base/json/writer.h"

namespace orrelin::json::decoder {

enum class Shape { kScalar, kRecord, kList, kMap, kRaw, kEvents };

struct TypeOps;

// Where a value goes: a C++ object and the table for its type; ops == nullptr: nowhere.
struct Target {
  const TypeOps* ops = nullptr;
  void* object = nullptr;
};

struct TypeOps {
  Shape shape;
  // The type's name in failure texts: "string", "int64", "bool", "list", "map" or the record's.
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
  // kEvents: takes one event of the value.
  void (*event)(void* object, const Event& event) = nullptr;
};

// The tables of the leaf types, and the tables for records, lists and maps of fillable types.
const TypeOps* opsFor(std::string*);
const TypeOps* opsFor(std::int64_t*);
const TypeOps* opsFor(bool*);
const TypeOps* opsFor(std::optional<bool>*);
const TypeOps* opsFor(RawJson*);
template <ReadsJsonEvents T>
const TypeOps* opsFor(T*);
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

template <ReadsJsonEvents T>
void passEvent(void* object, const Event& event) {
  static_cast<T*>(object)->readJsonEvent(event);
}

template <ReadsJsonEvents T>
const TypeOps* opsFor(T*) {
  static constexpr TypeOps ops{Shape::kEvents, "",      nullptr, nullptr,
                               nullptr,        nullptr, nullptr, &passEvent<T>};
  return &ops;
}

// Records, lists and maps accept null (lists and maps become empty) and nothing else.
bool assignNullOnly(void* object, const Scalar& value);
template <class Container>
bool assignNullClears(void* object, const Scalar& value) {
  if (value.kind != Kind::kNull) return false;
  static_cast<Container*>(object)->clear();
  return true;
}

template <DescribedRecord T>
Target recordField(void* object, std::string_view name, std::string_view* key) {
  Target found;
  selectField(*static_cast<T*>(object), name, [&](std::string_view fieldKey, auto& field) {
    found = targetFor(field);
    *key = fieldKey;
  });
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
  static constexpr TypeOps ops{Shape::kList,      kListTypeName, &assignNullClears<std::vector<T>>,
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
  static constexpr TypeOps ops{Shape::kList,  kListTypeName, &assignNullOnly, &nextOfEach<T>,
                               &clearNothing, nullptr,       &handOver<T>};
  return &ops;
}

template <class T>
Target putItem(void* object, std::string_view name, std::string_view*) {
  auto& map = *static_cast<std::map<std::string, T>*>(object);
  return targetFor(map.insert_or_assign(std::string(name), T{}).first->second);
}

template <class T>
const TypeOps* opsFor(std::map<std::string, T>*) {
  static constexpr TypeOps ops{
      Shape::kMap, kMapTypeName, &assignNullClears<std::map<std::string, T>>,
      &putItem<T>, nullptr,      nullptr};
  return &ops;
}

}  // namespace orrelin::json::decoder

#endif  // ORRELIN_BASE_JSON_TYPE_OPS_H_
