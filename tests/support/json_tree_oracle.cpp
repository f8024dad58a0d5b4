/*
 * Turns JSON text into a Value tree, walks such a tree as events, and maps single values onto C++
 * variables. Parsing drives a TreeBuilder through the reader's callbacks and then takes its
 * finished root; replay goes the other way, and toJsonText feeds its events to a Writer. Building,
 * replaying and destroying keep their pending nodes in vectors, so nesting depth does not use up
 * the call stack.
 */
#include "support/json_tree_oracle.h"

#include "base/internal/utf8.h"
#include "base/json/reader.h"

namespace orrelin::json::oracle {
namespace {

// Builds a Value tree from the reader's events. Containers under construction sit on a
// stack and are moved into their parent when they close.
class TreeBuilder : public ReaderHandlerBase {
 public:
  bool on_object_begin(error_code&) { return open(Kind::kObject); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(Kind::kArray); }
  bool on_array_end(std::size_t, error_code&) { return close(); }

  bool on_key_part(std::string_view part, std::size_t, error_code&) {
    partial_ += part;
    return true;
  }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    partial_ += part;
    // Sanitizing waits for the whole key: a UTF-8 sequence split between two parts would otherwise
    // look invalid in both.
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
    v.kind = Kind::kString;
    v.text = utf8::sanitize(partial_);
    partial_.clear();
    return add(std::move(v));
  }
  bool on_number_part(std::string_view part, error_code&) {
    partial_ += part;
    return true;
  }
  bool on_int64(std::int64_t, std::string_view part, error_code&) { return number(part); }
  bool on_uint64(std::uint64_t, std::string_view part, error_code&) { return number(part); }
  bool on_double(double, std::string_view part, error_code&) { return number(part); }
  bool on_bool(bool b, error_code&) {
    Value v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool on_null(error_code&) { return add(Value{}); }

  Value takeResult() { return std::move(result_); }

 private:
  bool open(Kind kind) {
    Value v;
    v.kind = kind;
    stack_.push_back(std::move(v));
    return true;
  }
  // The container is popped before it is added, so that add finds its parent on top. Needs a
  // matching open, since back() on an empty stack is undefined.
  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(v));
  }
  // Keeps the digits as written and drops the converted number, so 1.50 does not become 1.5.
  bool number(std::string_view part) {
    partial_ += part;
    Value v;
    v.kind = Kind::kNumber;
    v.text = std::move(partial_);
    // A moved-from string has unspecified contents, so it is cleared before the next token appends
    // to it.
    partial_.clear();
    return add(std::move(v));
  }
  // Places a finished value: as the root when nothing is open, otherwise in the innermost
  // container. In {"a":{"b":1}} keys_ holds a, b when 1 arrives; b leaves with 1, then a with the
  // closed inner object.
  bool add(Value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (stack_.back().kind == Kind::kArray) {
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

Scalar scalarOf(const Value& v) { return Scalar{v.kind, v.boolean, v.text}; }

// The typed null pointer passes only the type T, to pick its name for the failure text.
template <class T>
Error storeLeaf(const Value& v, T& out, const Path& path) {
  if (store(scalarOf(v), out)) return Error::none();
  return typeMismatch(v, jsonTypeName(static_cast<const T*>(nullptr)), path);
}

}  // namespace

// Moves every descendant into one flat list, so each node has no children left when its own
// destructor runs and returns at the first line.
Value::~Value() {
  if (items.empty() && members.empty()) return;
  std::vector<Value> pending;
  const auto adopt = [&pending](Value& v) {
    for (Value& item : v.items) pending.push_back(std::move(item));
    for (auto& member : v.members) pending.push_back(std::move(member.second));
    // Only moved-from values are destroyed here; their vectors are already empty, so this does not
    // recurse.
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

Result<Value> parseFirstValue(std::string_view text) {
  Value result;
  const Error e = readFirstValue<TreeBuilder>(text, [&result](TreeBuilder& builder) {
    result = builder.takeResult();
    return Error::none();
  });
  if (e) return e;
  return result;
}

// An event's depth is the number of containers open around it: [7] gives open at 0, the scalar at
// 1 and close at 0. The tree must stay unchanged while take runs, as the stack points into it.
void replay(const Value& value, const std::function<void(const Event&)>& take) {
  // Each open container keeps its value and the index of the next element to replay.
  struct Open {
    const Value* value;
    std::size_t next;
  };
  std::vector<Open> open;
  const auto start = [&](const Value& v) {
    if (v.kind == Kind::kArray || v.kind == Kind::kObject) {
      // Reported before the push, as the close is after the pop, so both carry the same depth.
      take(Event{Event::Step::kOpen, Scalar{v.kind, false, {}}, open.size()});
      open.push_back({&v, 0});
    } else {
      take(Event{Event::Step::kScalar, scalarOf(v), open.size()});
    }
  };
  start(value);
  while (!open.empty()) {
    // Refers to the tree, not to the stack entry, so it stays valid when start grows the stack.
    const Value& v = *open.back().value;
    const std::size_t next = open.back().next++;
    const std::size_t size = v.kind == Kind::kArray ? v.items.size() : v.members.size();
    // An empty container gets here on its first turn and closes right after it opened.
    if (next == size) {
      open.pop_back();
      take(Event{Event::Step::kClose, Scalar{v.kind, false, {}}, open.size()});
    } else if (v.kind == Kind::kArray) {
      start(v.items[next]);
    } else {
      const auto& [name, member] = v.members[next];
      take(Event{Event::Step::kKey, Scalar{Kind::kString, false, name}, open.size()});
      start(member);
    }
  }
}

std::string toJsonText(const Value& value) {
  Writer w;
  replay(value, [&w](const Event& event) { writeEvent(w, event); });
  return w.text();
}

Error typeMismatch(const Value& v, std::string_view target, const Path& path) {
  return json::typeMismatch(v.kind, v.text, target, path);
}

Error decodeValue(const Value& v, std::string& out, const Path& path) {
  return storeLeaf(v, out, path);
}

Error decodeValue(const Value& v, std::int64_t& out, const Path& path) {
  return storeLeaf(v, out, path);
}

Error decodeValue(const Value& v, bool& out, const Path& path) { return storeLeaf(v, out, path); }

Error decodeValue(const Value& v, std::optional<bool>& out, const Path& path) {
  return storeLeaf(v, out, path);
}

// Accepts every kind, so it cannot mismatch; the text is written anew from the tree, without the
// source's spacing.
Error decodeValue(const Value& v, RawJson& out, const Path&) {
  out.text = toJsonText(v);
  return Error::none();
}

}  // namespace orrelin::json::oracle
