// A JSON value as the reader meets it, one event at a time in document order: scalars, the
// opening and closing of arrays and objects, and member names. The decoder hands these to
// members that read their value themselves (members.h), and writes them as JSON text for
// RawJson members.
#ifndef ORRELIN_BASE_JSON_EVENT_H_
#define ORRELIN_BASE_JSON_EVENT_H_

#include <cstddef>
#include <string_view>

#include "base/json/writer.h"

namespace orrelin::json {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// The word for a kind in error texts: "null", "bool", "number", "string", "array", "object".
std::string_view kindName(Kind kind);

// A scalar value as read. kString: the decoded text, invalid UTF-8 replaced by U+FFFD;
// kNumber: the number as written. The text is valid only during the call it is passed to.
struct Scalar {
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string_view text;
};

struct Event {
  enum class Step { kScalar, kOpen, kKey, kClose };
  Step step = Step::kScalar;
  // kScalar: the value. kOpen, kClose: kind kArray or kObject. kKey: text is the member name
  // (invalid UTF-8 replaced).
  Scalar value;
  // How many arrays and objects of the value enclose the event: 0 for the value itself (and
  // its own opening and closing), 1 for its elements, members and member names, and so on.
  std::size_t depth = 0;
};

// Writes one event to `w`, so that the events of a value write its compact JSON text
// (numbers as written).
void writeEvent(Writer& w, const Event& event);

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_EVENT_H_
