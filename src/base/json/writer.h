// Compact JSON writer with the escaping rules of the service's answers.
//
// Strings: '"' and '\\' escaped; \b \f \n \r \t as short escapes; other control characters as
// \u00XX; '<', '>' and '&' as \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028 and \u2029;
// every byte that is not valid UTF-8 as \ufffd.
//
// Records: a struct described with BOOST_DESCRIBE_STRUCT is written as an object of its
// described members, in their order, each under its JSON key (the member's name, unless the
// record's namespace declares `std::string_view jsonKey(const T*, std::string_view member)`).
// A member for which `bool jsonOmitEmpty(const T*, std::string_view member)` answers true is
// left out while empty. Members that are not described are never written. Other types are
// written by a function `void writeJson(json::Writer&, const T&)` found by argument-dependent
// look-up.
//
// Not thread-safe; one writer builds one document.
#ifndef ORRELIN_BASE_JSON_WRITER_H_
#define ORRELIN_BASE_JSON_WRITER_H_

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrelin::json {

class Writer {
 public:
  // Room for a small answer, so that one is written without growing the text.
  Writer() { out_.reserve(256); }

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // Inside an object: the member name that the next value belongs to.
  void key(std::string_view name);
  void string(std::string_view text);
  void number(std::int64_t value);
  void boolean(bool value);
  void null();
  // Writes already-encoded JSON text as one value.
  void raw(std::string_view json);

  // The document so far. finish() adds the one closing line feed of an answer.
  const std::string& text() const { return out_; }
  std::string finish() &&;

 private:
  void beforeValue();

  std::string out_;
  // One entry per open container: true until its first element is written.
  std::vector<bool> first_;
  bool afterKey_ = false;
};

// Writes `text` as a JSON string literal, with the escaping rules above, to `out`.
void appendQuoted(std::string& out, std::string_view text);

inline void writeJson(Writer& w, const std::string& v) { w.string(v); }
inline void writeJson(Writer& w, std::string_view v) { w.string(v); }
inline void writeJson(Writer& w, const char* v) { w.string(v); }
inline void writeJson(Writer& w, std::int64_t v) { w.number(v); }
inline void writeJson(Writer& w, bool v) { w.boolean(v); }

// The default hooks for described records (see the file comment).
template <class T>
constexpr std::string_view jsonKey(const T*, std::string_view member) {
  return member;
}
template <class T>
constexpr bool jsonOmitEmpty(const T*, std::string_view) {
  return false;
}

template <class T>
concept DescribedRecord = boost::describe::has_describe_members<T>::value;

template <DescribedRecord T>
void writeJson(Writer& w, const T& record);

// An absent optional is written as null.
template <class T>
void writeJson(Writer& w, const std::optional<T>& v) {
  if (v) {
    writeJson(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void writeJson(Writer& w, const std::vector<T>& items) {
  w.beginArray();
  for (const T& item : items) writeJson(w, item);
  w.endArray();
}

// Keys in ascending byte order, as std::map<std::string, ...> keeps them.
template <class T>
void writeJson(Writer& w, const std::map<std::string, T>& members) {
  w.beginObject();
  for (const auto& [k, v] : members) {
    w.key(k);
    writeJson(w, v);
  }
  w.endObject();
}

template <DescribedRecord T>
void writeJson(Writer& w, const T& record) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  w.beginObject();
  boost::mp11::mp_for_each<Members>([&](auto member) {
    const auto& value = record.*member.pointer;
    if constexpr (requires { value.empty(); }) {
      if (jsonOmitEmpty(&record, member.name) && value.empty()) return;
    }
    w.key(jsonKey(&record, member.name));
    writeJson(w, value);
  });
  w.endObject();
}

// The compact JSON text of `value` followed by one line feed.
template <class T>
std::string encode(const T& value) {
  Writer w;
  writeJson(w, value);
  return std::move(w).finish();
}

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_WRITER_H_
