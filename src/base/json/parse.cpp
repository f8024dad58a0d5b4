/*
 * Turns the first JSON value of a text into a Value tree, and writes such a tree back as JSON
 * text. Boost.JSON's parser feeds its events to TreeBuilder, and parseFirstValue moves the
 * finished root out once the parser reports no fault. Numbers stay in the tree as the characters
 * they were written with. Building, writing and destroying a tree work with explicit stacks
 * instead of recursion, so deep nesting costs heap memory there and not call stack.
 */
#include "base/json/parse.h"

#include <boost/json/basic_parser_impl.hpp>
#include <limits>

#include "base/internal/utf8.h"
#include "base/json/writer.h"

namespace orrelin::json {
namespace {

using boost::system::error_code;

// Builds a Value tree from the parser's events. Containers under construction sit on a
// stack and are moved into their parent when they close.
class TreeBuilder {
 public:
  // The parser refuses containers, keys and strings larger than these limits, so the largest value
  // lifts them in practice.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) { return open(Value::Kind::kObject); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(Value::Kind::kArray); }
  bool on_array_end(std::size_t, error_code&) { return close(); }

  bool on_key_part(std::string_view part, std::size_t, error_code&) {
    partial_ += part;
    return true;
  }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    partial_ += part;
    // Invalid bytes are replaced only after the parts are joined, since a multi-byte character
    // split between two parts would look invalid in each. The key then waits until its value is
    // complete: for {"a":{"b":1}}, keys_ holds a and b when 1 arrives.
    keys_.push_back(utf8::sanitize(partial_));
    partial_.clear();
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) {
    partial_ += part;
    return true;
  }
  bool on_string(std::string_view part, std::size_t, error_code&) {
    partial_ += part;
    Value v;
    v.kind = Value::Kind::kString;
    v.text = utf8::sanitize(partial_);
    partial_.clear();
    return add(std::move(v));
  }
  bool on_number_part(std::string_view part, error_code&) {
    partial_ += part;
    return true;
  }
  // The converted number is ignored and the text kept, so 1.50 or an integer too large for 64 bits
  // loses nothing.
  bool on_int64(std::int64_t, std::string_view part, error_code&) { return number(part); }
  bool on_uint64(std::uint64_t, std::string_view part, error_code&) { return number(part); }
  bool on_double(double, std::string_view part, error_code&) { return number(part); }
  bool on_bool(bool b, error_code&) {
    Value v;
    v.kind = Value::Kind::kBool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool on_null(error_code&) { return add(Value{}); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }

  Value takeResult() { return std::move(result_); }

 private:
  bool open(Value::Kind kind) {
    Value v;
    v.kind = kind;
    stack_.push_back(std::move(v));
    return true;
  }
  // The container must leave the stack before add runs, because add attaches to whatever is on
  // top: for [[1]] the inner array is popped, then appended to the outer one.
  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(v));
  }
  bool number(std::string_view part) {
    partial_ += part;
    Value v;
    v.kind = Value::Kind::kNumber;
    v.text = std::move(partial_);
    // A moved-from string has unspecified contents, and the next key, string or number appends to
    // partial_, so it must be emptied here.
    partial_.clear();
    return add(std::move(v));
  }
  // Puts a finished value in its place: the result when no container is open, else the innermost
  // open container. For an object, the last entry of keys_ is this value's name, as nested objects
  // have used up theirs by now. Duplicate names are not merged: {"a":1,"a":2} yields two members
  // in reading order.
  bool add(Value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (stack_.back().kind == Value::Kind::kArray) {
      stack_.back().items.push_back(std::move(v));
    } else {
      stack_.back().members.emplace_back(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    }
    return true;
  }

  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  std::string partial_;
  Value result_;
};

}  // namespace

bool onlyWhiteSpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Error syntaxFault(std::string_view text, std::size_t offset, std::string_view reason) {
  std::string message = "invalid JSON";
  if (offset < text.size()) {
    std::string shown;
    appendQuoted(shown, text.substr(offset, 1));
    message += " at offset " + std::to_string(offset) + " (character " + shown + ")";
  }
  return Error(message + ": " + std::string(reason));
}

Result<Value> parseFirstValue(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<TreeBuilder> parser(options);

  error_code ec;
  // Passing true says that more text may follow, so a text that breaks off is not an error yet.
  const std::size_t used = parser.write_some(true, text.data(), text.size(), ec);
  if (ec) return syntaxFault(text, used, ec.message());
  if (!parser.done()) {
    // A top-level number such as 12 could still go on, so only this announced end completes it. A
    // text like [1 fails here instead.
    parser.write_some(false, nullptr, 0, ec);
    if (ec) return Error(onlyWhiteSpace(text) ? kEOF : kUnexpectedEOF);
  }
  return parser.handler().takeResult();
}

std::string_view kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "value";
}

// Takes the tree apart in a loop, as plain member destruction would recurse once per level. Each
// value taken from pending hands over its children before it dies, so its own destructor returns
// at the first check.
Value::~Value() {
  if (items.empty() && members.empty()) return;
  std::vector<Value> pending;
  const auto adopt = [&pending](Value& v) {
    for (Value& item : v.items) pending.push_back(std::move(item));
    for (auto& member : v.members) pending.push_back(std::move(member.second));
    v.items.clear();
    v.members.clear();
  };
  adopt(*this);
  while (!pending.empty()) {
    Value last = std::move(pending.back());
    pending.pop_back();
    adopt(last);
  }
}

std::string toJsonText(const Value& value) {
  // Each open container keeps its value and the index of the next element to write.
  struct Open {
    const Value* value;
    std::size_t next;
  };
  Writer w;
  std::vector<Open> open;
  // Writes a scalar whole, but only the opening of a container, whose contents the loop below then
  // writes.
  const auto start = [&](const Value& v) {
    switch (v.kind) {
      case Value::Kind::kNull:
        w.null();
        break;
      case Value::Kind::kBool:
        w.boolean(v.boolean);
        break;
      case Value::Kind::kNumber:
        w.raw(v.text);
        break;
      case Value::Kind::kString:
        w.string(v.text);
        break;
      case Value::Kind::kArray:
        w.beginArray();
        open.push_back({&v, 0});
        break;
      case Value::Kind::kObject:
        w.beginObject();
        open.push_back({&v, 0});
        break;
    }
  };
  start(value);
  while (!open.empty()) {
    Open& top = open.back();
    const Value& v = *top.value;
    if (v.kind == Value::Kind::kArray) {
      if (top.next == v.items.size()) {
        w.endArray();
        open.pop_back();
      } else {
        // The index advances before start runs, because start may push onto the stack and relocate
        // its entries; top must not be used after this call. The reference v points into the tree
        // and stays valid.
        start(v.items[top.next++]);
      }
    } else {
      if (top.next == v.members.size()) {
        w.endObject();
        open.pop_back();
      } else {
        const auto& [k, member] = v.members[top.next++];
        w.key(k);
        start(member);
      }
    }
  }
  return w.text();
}

}  // namespace orrelin::json
