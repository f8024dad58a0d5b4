// A parsed JSON value that keeps what a mapping layer needs and a DOM usually loses: object
// members in document order with duplicates and letter-case variants kept, and the raw text
// of every number.
#ifndef ORRELIN_BASE_JSON_VALUE_H_
#define ORRELIN_BASE_JSON_VALUE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrelin::json {

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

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

// The word a decoder uses for a value's kind in its error texts: "string", "number", ...
std::string_view kindName(Value::Kind kind);

// Compact JSON text of a value; numbers keep their written form. Works without recursion.
std::string toJsonText(const Value& value);

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_VALUE_H_
