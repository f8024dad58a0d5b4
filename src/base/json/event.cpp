/*
 * Names value kinds for error texts and replays reader events as calls on a Writer, where the step
 * picks the call and the kind picks its variant.
 */
#include "base/json/event.h"

namespace orrelin::json {

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  // Reached only for a value outside the enumerators.
  return "value";
}

void writeEvent(Writer& w, const Event& event) {
  const Scalar& v = event.value;
  switch (event.step) {
    case Event::Step::kOpen:
      if (v.kind == Kind::kObject) {
        w.beginObject();
      } else {
        w.beginArray();
      }
      return;
    case Event::Step::kClose:
      if (v.kind == Kind::kObject) {
        w.endObject();
      } else {
        w.endArray();
      }
      return;
    case Event::Step::kKey:
      w.key(v.text);
      return;
    // Leaves the switch so that the kind decides below.
    case Event::Step::kScalar:
      break;
  }
  switch (v.kind) {
    case Kind::kNull:
      w.null();
      break;
    case Kind::kBool:
      w.boolean(v.boolean);
      break;
    case Kind::kNumber:
      // Unquoted and unconverted, so 1e2 is not turned into 100.
      w.raw(v.text);
      break;
    default:
      w.string(v.text);
      break;
  }
}

}  // namespace orrelin::json
