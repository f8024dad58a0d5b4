// Member types that json::decode reads in their own way: RawJson keeps a value as JSON text,
// Checked<T> checks a value without keeping it, Each<T> hands a list's elements over one at a
// time instead of keeping them together.
//
// A type may also read its value itself: when it has a member function
// `void readJsonEvent(const json::Event& event)`, the decoder hands it the value's events
// (event.h) as they are read, whatever the value is; such a value never fails the decode.
// Each value starts with an event of depth 0, so that a later duplicate member can start
// afresh.
#ifndef ORRELIN_BASE_JSON_MEMBERS_H_
#define ORRELIN_BASE_JSON_MEMBERS_H_

#include <functional>
#include <string>

#include "base/json/event.h"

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

// A type that reads its value from the value's events (see the file comment).
template <class T>
concept ReadsJsonEvents = requires(T& object, const Event& event) {
  object.readJsonEvent(event);
};

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_MEMBERS_H_
