// Reads JSON text straight into the service's records, without building a tree, with the
// rules of its request bodies and of the catalogue (written once in rules.h):
//   - object members match a field's key exactly, or else ignoring letter case (the simple
//     case folding that also maps U+212A KELVIN SIGN to k and U+017F LONG S to s);
//   - members the record does not know are ignored (read for syntax only); a later
//     duplicate wins;
//   - null leaves a field as it was (a list or map becomes empty);
//   - a value of the wrong JSON type anywhere fails the whole decode;
//   - numbers for integer fields must be integers in range, written without fraction or
//     exponent;
//   - RawJson, Checked<T>, Each<T> and types that read their value's events themselves are
//     read as members.h says.
//
// A record takes part when it is described with BOOST_DESCRIBE_STRUCT (its described members
// are its fields, under the keys that writer.h's jsonKey gives) and its namespace
// declares `constexpr std::string_view jsonTypeName(const T*)`, the name used in error texts.
// The leaf types are std::string, std::int64_t, bool and std::optional<bool>; lists are
// std::vector, maps std::map<std::string, T>.
//
// Thread-safe for distinct output objects.
#ifndef ORRELIN_BASE_JSON_DECODE_H_
#define ORRELIN_BASE_JSON_DECODE_H_

#include <string_view>

#include "base/error.h"
#include "base/json/members.h"
#include "base/json/type_ops.h"

namespace orrelin::json {

namespace decoder {
// Reads the first JSON value of `text` into `root` (see decode()).
Error decodeInto(std::string_view text, Target root);
}  // namespace decoder

// Reads the first JSON value of `text` into `out`; what follows it is not looked at. Invalid
// UTF-8 inside strings and names is replaced by U+FFFD. Failure texts: "EOF" when the text
// holds nothing but white space; "unexpected EOF" when it ends inside the value; a syntax
// fault ("invalid JSON at offset ..."), which wins over a wrong type anywhere in the value;
// otherwise the first wrong type in document order ("json: cannot unmarshal ..."). Nesting
// deeper than 10000 levels is a syntax fault. After a failure `out` may hold part of the
// document.
template <class T>
Error decode(std::string_view text, T& out) {
  return decoder::decodeInto(text, decoder::targetFor(out));
}

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_DECODE_H_
