// Member types that json::decode reads in their own way: RawJson keeps a value as JSON text,
// Checked<T> checks a value without keeping it, Each<T> hands a list's elements over one at a
// time instead of keeping them together.
#ifndef ORRELIN_BASE_JSON_MEMBERS_H_
#define ORRELIN_BASE_JSON_MEMBERS_H_

#include <functional>
#include <string>

namespace orrelin::json {

// A member kept as JSON text for later decoding (compact; numbers as written).
struct RawJson {
  std::string text;
};

// A member whose value is checked as a T would be (a wrong JSON type fails the decode) and
// then dropped: nothing of it is kept in the record.
template <class T>
struct Checked {};

// A JSON list whose elements are not kept together: each element, read as a T, is handed to
// `take` as soon as it is complete (null: no elements). When a later element fails the
// decode, the earlier ones have been handed over already.
template <class T>
struct Each {
  std::function<void(T&&)> take;
  T current{};  // the element being read
};

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_MEMBERS_H_
