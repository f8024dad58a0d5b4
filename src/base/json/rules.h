// The rules by which the service's JSON is read into its records, written once: how a member
// name selects a record's field, how scalars are stored into the leaf types, the texts of
// failures (with the path of the value at fault), and how deep a document may nest. The
// decoder (decode.h) follows them, and so does the tree oracle the tests check it against.
//
// Pure functions; thread-safe.
#ifndef ORRELIN_BASE_JSON_RULES_H_
#define ORRELIN_BASE_JSON_RULES_H_

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/event.h"
#include "base/json/writer.h"

namespace orrelin::json {

// --- Reading ----------------------------------------------------------------------------

// The deepest nesting of arrays and objects that is read; deeper fails as a syntax fault.
inline constexpr std::size_t kMaxDepth = 10000;

// The failure when the text ends before its first value does: "EOF" when the text holds
// nothing but white space, "unexpected EOF" when it ends inside the value.
inline constexpr const char* kEOF = "EOF";
inline constexpr const char* kUnexpectedEOF = "unexpected EOF";
Error endOfTextFault(std::string_view text);
// The same, for a text known only by whether it held nothing but white space.
Error endOfTextFault(bool onlyWhiteSpace);

// The failure for a syntax fault that the reader (with `reason`) found at `offset`:
// "invalid JSON at offset 5 (character \"]\"): syntax error"; without offset and character
// when the fault lies at the end of the text.
Error syntaxFault(std::string_view text, std::size_t offset, std::string_view reason);
// The same, given the byte at `offset` (nullopt at the end of the text).
Error syntaxFault(std::size_t offset, std::optional<char> at, std::string_view reason);

// --- Record fields ----------------------------------------------------------------------

// True when a member name selects a field key: equal, or equal ignoring letter case (the
// simple case folding that also maps U+212A KELVIN SIGN to k and U+017F LONG S to s).
bool keyMatches(std::string_view memberName, std::string_view fieldKey);

// False only when keyMatches is false: two ASCII first letters that differ in more than
// their case. Rules out most names at the cost of a comparison.
inline bool mayMatch(std::string_view memberName, std::string_view fieldKey) {
  if (memberName.empty() || fieldKey.empty()) return true;
  const auto a = static_cast<unsigned char>(memberName.front());
  const auto b = static_cast<unsigned char>(fieldKey.front());
  return a >= 0x80 || b >= 0x80 || (a | 0x20) == (b | 0x20);
}

// Finds the field of `record` that the member `name` selects: the field whose key equals the
// name, else the first whose key matches it ignoring letter case; calls `use(key, field)`
// for it. False (and no call) when no field matches.
template <DescribedRecord T, class Use>
bool selectField(T& record, std::string_view name, Use&& use) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  bool found = false;
  const auto search = [&](auto matches) {
    boost::mp11::mp_for_each<Members>([&](auto field) {
      const std::string_view key = jsonKey(&record, field.name);
      if (found || !matches(key)) return;
      found = true;
      use(key, record.*field.pointer);
    });
  };
  search([&](std::string_view key) { return key == name; });
  if (!found)
    search([&](std::string_view key) { return mayMatch(name, key) && keyMatches(name, key); });
  return found;
}

// --- Scalars ----------------------------------------------------------------------------

// Each stores a scalar into a leaf field; false when its kind does not fit (and for int64, a
// number that is not an integer in range written without fraction or exponent). null fits
// every leaf and leaves it as it was, except std::optional<bool>, which it empties.
bool store(const Scalar& value, std::string& out);
bool store(const Scalar& value, std::int64_t& out);
bool store(const Scalar& value, bool& out);
bool store(const Scalar& value, std::optional<bool>& out);

// --- Failure texts ----------------------------------------------------------------------

// The names of types in failure texts; records name themselves with a function
// `constexpr std::string_view jsonTypeName(const T*)` in their own namespace.
constexpr std::string_view jsonTypeName(const std::string*) { return "string"; }
constexpr std::string_view jsonTypeName(const std::int64_t*) { return "int64"; }
constexpr std::string_view jsonTypeName(const bool*) { return "bool"; }
constexpr std::string_view jsonTypeName(const std::optional<bool>*) { return "bool"; }
inline constexpr std::string_view kListTypeName = "list";
inline constexpr std::string_view kMapTypeName = "map";

// Where in the document a value sits, for failure texts: "" for the whole document,
// "request.path", "[3].sources", "Release.extra.k[1]".
using Path = std::string;
// A record's member: "typeName.key" at the top, "path.key" below.
Path memberPath(const Path& path, std::string_view recordType, std::string_view key);
// A list's element: "path[index]".
Path elementPath(const Path& path, std::size_t index);
// A map's item: "name" at the top, "path.name" below.
Path itemPath(const Path& path, std::string_view name);

// The failure for a value of the wrong kind (`numberText`: a number as written), as in
// "json: cannot unmarshal number 1.5 into field catalogSource.size of type int64".
Error typeMismatch(Kind kind, std::string_view numberText, std::string_view target,
                   const Path& path);

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_RULES_H_
