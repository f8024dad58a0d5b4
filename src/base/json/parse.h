// Reads the first JSON value of a text, with the rules of a streaming decoder: what follows
// the first complete value is not looked at.
//
// Failure texts: "EOF" when the text holds nothing but white space; "unexpected EOF" when it
// ends inside the value; otherwise a description of the syntax fault. Invalid UTF-8 inside
// strings is accepted and replaced by U+FFFD. Nesting deeper than 10000 levels fails.
#ifndef ORRELIN_BASE_JSON_PARSE_H_
#define ORRELIN_BASE_JSON_PARSE_H_

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"

namespace orrelin::json {

inline constexpr const char* kEOF = "EOF";
inline constexpr const char* kUnexpectedEOF = "unexpected EOF";
// The deepest nesting of arrays and objects that is read.
inline constexpr std::size_t kMaxDepth = 10000;

Result<Value> parseFirstValue(std::string_view text);

// For readers that share these rules: the failure text for a syntax fault that the reader
// (with `reason`) found at `offset`, and whether a text holds nothing but white space.
Error syntaxFault(std::string_view text, std::size_t offset, std::string_view reason);
bool onlyWhiteSpace(std::string_view text);

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_PARSE_H_
