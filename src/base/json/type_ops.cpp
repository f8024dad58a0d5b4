/*
 * Supplies the TypeOps tables for strings, integers, booleans, optional booleans and raw JSON
 * text. The pointer passed to opsFor only selects the overload and is never read, so null will do.
 */
#include "base/json/type_ops.h"

namespace orrelin::json::decoder {
namespace {

template <class T>
bool assignLeaf(void* object, const Scalar& value) {
  // The cast holds only when object really points to a T, as targetFor ensures by pairing table
  // and object.
  return store(value, *static_cast<T*>(object));
}

template <class T>
const TypeOps* leafOps() {
  static constexpr TypeOps ops{Shape::kScalar, jsonTypeName(static_cast<const T*>(nullptr)),
                               &assignLeaf<T>, nullptr,
                               nullptr,        nullptr};
  return &ops;
}

void setRawText(void* object, std::string text) {
  static_cast<RawJson*>(object)->text = std::move(text);
}

}  // namespace

bool assignNullOnly(void*, const Scalar& value) { return value.kind == Kind::kNull; }

const TypeOps* opsFor(std::string*) { return leafOps<std::string>(); }
const TypeOps* opsFor(std::int64_t*) { return leafOps<std::int64_t>(); }
const TypeOps* opsFor(bool*) { return leafOps<bool>(); }
const TypeOps* opsFor(std::optional<bool>*) { return leafOps<std::optional<bool>>(); }

const TypeOps* opsFor(RawJson*) {
  // With assign null here, callers must go by the shape first.
  static constexpr TypeOps ops{Shape::kRaw, "", nullptr, nullptr, nullptr, &setRawText};
  return &ops;
}

}  // namespace orrelin::json::decoder
