/*
 * Streams JSON text through the Boost.JSON parser and stores values in C++ objects as the parser's
 * callbacks arrive. Filler is the handler: a key picks the target of the value that follows, a
 * scalar is assigned to it, and an opening bracket or brace pushes a frame, starts a raw copy or
 * starts a skip. Its modes are tested in a fixed order: failed, skipping, raw, then filling.
 * Callbacks return true even on a type mismatch, which waits in error_ so that fillFromText can
 * report a syntax fault first.
 */
#include "base/json/fill.h"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <limits>

#include "base/internal/utf8.h"
#include "base/json/decode.h"
#include "base/json/parse.h"

namespace orrelin::json {
namespace fill {
namespace {

using boost::system::error_code;

// `text` with invalid UTF-8 replaced; `spare` holds the replacement when one is needed.
std::string_view sanitized(std::string_view text, std::string& spare) {
  // Pure ASCII is returned without a copy. Otherwise the result points into spare and lasts only
  // until spare is next written.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      spare = utf8::sanitize(text);
      return spare;
    }
  }
  return text;
}

bool assignString(void* object, const Scalar& value) {
  // Null counts as success and keeps the old string, so "kept" followed by a null stays "kept".
  if (value.kind == Value::Kind::kNull) return true;
  if (value.kind != Value::Kind::kString) return false;
  static_cast<std::string*>(object)->assign(value.text);
  return true;
}

bool assignInt64(void* object, const Scalar& value) {
  if (value.kind == Value::Kind::kNull) return true;
  if (value.kind != Value::Kind::kNumber) return false;
  std::int64_t parsed = 0;
  const char* end = value.text.data() + value.text.size();
  // from_chars stops at the first character that isn't part of an integer: 1.5 parses as 1 and
  // stops at the point, so stop != end refuses it. Out-of-range numbers set ec. The target is
  // written only after both checks.
  const auto [stop, ec] = std::from_chars(value.text.data(), end, parsed);
  if (ec != std::errc() || stop != end) return false;
  *static_cast<std::int64_t*>(object) = parsed;
  return true;
}

bool assignBool(void* object, const Scalar& value) {
  if (value.kind == Value::Kind::kNull) return true;
  if (value.kind != Value::Kind::kBool) return false;
  *static_cast<bool*>(object) = value.boolean;
  return true;
}

bool assignOptionalBool(void* object, const Scalar& value) {
  auto& out = *static_cast<std::optional<bool>*>(object);
  if (value.kind == Value::Kind::kNull) {
    // Unlike the plain bool, null erases a value stored earlier.
    out.reset();
    return true;
  }
  if (value.kind != Value::Kind::kBool) return false;
  out = value.boolean;
  return true;
}

void setRawText(void* object, std::string text) {
  static_cast<RawJson*>(object)->text = std::move(text);
}

void writeScalar(Writer& w, const Scalar& value) {
  switch (value.kind) {
    case Value::Kind::kNull:
      w.null();
      break;
    case Value::Kind::kBool:
      w.boolean(value.boolean);
      break;
    case Value::Kind::kNumber:
      w.raw(value.text);
      break;
    default:
      w.string(value.text);
      break;
  }
}

constexpr std::size_t kMaxDepth = 10000;

// The reader's event handler: stores each value in its target as it arrives.
class Filler {
 public:
  // The parser requires these constants; at their maximum they add no size limit of their own.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit Filler(Target root) : root_(root) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) { return open(Value::Kind::kObject); }
  bool on_object_end(std::size_t, error_code&) { return close(Value::Kind::kObject); }
  bool on_array_begin(error_code&) { return open(Value::Kind::kArray); }
  bool on_array_end(std::size_t, error_code&) { return close(Value::Kind::kArray); }

  bool on_key_part(std::string_view part, std::size_t, error_code&) { return collect(part); }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    // Nothing needs clearing on this path, since collect adds no parts while events are ignored.
    if (ignoring()) return true;
    const std::string_view name = sanitized(complete(part), spare_);
    if (rawDepth_ > 0) {
      raw_.key(name);
    } else {
      // A key outside raw and skipped values belongs to the innermost open record or map, so at
      // least one frame is in use.
      Frame& top = frames_[depth_ - 1];
      // Copied because name may point into the parser's buffer or a scratch string that the next
      // text overwrites, while an error path needs it later.
      if (top.target.ops->shape == Shape::kMap) top.name.assign(name);
      top.child = top.target.ops->add(top.target.object, name, &top.key);
    }
    // Cleared only now, because name may be a view of partial_.
    partial_.clear();
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) { return collect(part); }
  bool on_string(std::string_view part, std::size_t, error_code&) {
    if (ignoring()) return true;
    Scalar s;
    s.kind = Value::Kind::kString;
    s.text = sanitized(complete(part), spare_);
    scalar(s);
    partial_.clear();
    return true;
  }
  bool on_number_part(std::string_view part, error_code&) { return collect(part); }
  // The parser's converted number is ignored; the written text is used, so raw values keep their
  // spelling and assignInt64 does its own range check.
  bool on_int64(std::int64_t, std::string_view part, error_code&) { return number(part); }
  bool on_uint64(std::uint64_t, std::string_view part, error_code&) { return number(part); }
  bool on_double(double, std::string_view part, error_code&) { return number(part); }
  bool on_bool(bool b, error_code&) {
    if (ignoring()) return true;
    Scalar s;
    s.kind = Value::Kind::kBool;
    s.boolean = b;
    scalar(s);
    return true;
  }
  bool on_null(error_code&) {
    if (ignoring()) return true;
    scalar(Scalar{});
    return true;
  }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }

  const Error& error() const { return error_; }

 private:
  // An open record, list or map.
  struct Frame {
    Target target;
    Target child;           // record, map: where the current member's value goes
    std::string_view key;   // record: the current member's field key
    std::string name;       // map: the current member's name
    std::size_t index = 0;  // list: elements so far
  };

  // True while events change nothing: after a failure, or inside a skipped value.
  bool ignoring() const { return !error_.ok() || skipDepth_ > 0; }

  bool collect(std::string_view part) {
    if (!ignoring()) partial_ += part;
    return true;
  }
  std::string_view complete(std::string_view part) {
    // A text that came in one piece is used in place; only split ones are joined in partial_.
    if (partial_.empty()) return part;
    partial_ += part;
    return partial_;
  }

  bool number(std::string_view part) {
    if (ignoring()) return true;
    Scalar s;
    s.kind = Value::Kind::kNumber;
    s.text = complete(part);
    scalar(s);
    partial_.clear();
    return true;
  }

  // Where the value that starts now goes.
  Target next() {
    if (depth_ == 0) return root_;
    Frame& top = frames_[depth_ - 1];
    if (top.target.ops->shape == Shape::kList) {
      // A scalar element has no closing event, so it is known to be complete only when the next
      // one starts or the list closes. For [a,b], a is handed over here and b in close. Because
      // this method also appends an element, it must run exactly once per value.
      if (top.index > 0 && top.target.ops->elementDone != nullptr) {
        top.target.ops->elementDone(top.target.object);
      }
      ++top.index;
      top.child = top.target.ops->add(top.target.object, {}, nullptr);
    }
    return top.child;
  }

  void scalar(const Scalar& s) {
    if (rawDepth_ > 0) {
      writeScalar(raw_, s);
      return;
    }
    const Target t = next();
    // No field matched the member name, so the scalar is dropped.
    if (t.ops == nullptr) return;
    if (t.ops->shape == Shape::kRaw) {
      Writer w;
      writeScalar(w, s);
      t.ops->setRaw(t.object, w.text());
    } else if (!t.ops->assign(t.object, s)) {
      fail(s.kind, s.text, t.ops->typeName);
    }
  }

  bool open(Value::Kind kind) {
    if (!error_.ok()) return true;
    if (skipDepth_ > 0) {
      // Containers inside a skipped value are only counted; the matching closes bring the count
      // back to 0, where filling resumes.
      ++skipDepth_;
      return true;
    }
    if (rawDepth_ > 0) {
      ++rawDepth_;
      beginRaw(kind);
      return true;
    }
    const Target t = next();
    if (t.ops == nullptr) {
      skipDepth_ = 1;
      return true;
    }
    const Shape shape = t.ops->shape;
    if (shape == Shape::kRaw) {
      raw_ = Writer();
      rawTarget_ = t;
      rawDepth_ = 1;
      beginRaw(kind);
      return true;
    }
    const bool fits = kind == Value::Kind::kObject ? shape == Shape::kRecord || shape == Shape::kMap
                                                   : shape == Shape::kList;
    if (!fits) {
      // Fails before a frame is pushed, so the path ends at this value and not inside it.
      fail(kind, {}, t.ops->typeName);
      return true;
    }
    // A repeated vector member therefore replaces the earlier list, while a repeated map or record
    // is merged into what is there.
    if (shape == Shape::kList) t.ops->clear(t.object);
    // Frames are kept after use and taken again at the same depth; depth_, not the vector's size,
    // says which are open.
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.target = t;
    f.child = Target{};
    f.index = 0;
    return true;
  }

  bool close(Value::Kind kind) {
    if (!error_.ok()) return true;
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (rawDepth_ > 0) {
      if (kind == Value::Kind::kObject) {
        raw_.endObject();
      } else {
        raw_.endArray();
      }
      // For [[1]] the count runs 1, 2, 1, 0, and the finished text is stored at 0.
      if (--rawDepth_ == 0) rawTarget_.ops->setRaw(rawTarget_.object, raw_.text());
      return true;
    }
    const Frame& top = frames_[--depth_];
    // Only lists raise index, so this hands over the last element of a non-empty list.
    if (top.index > 0 && top.target.ops->elementDone != nullptr) {
      top.target.ops->elementDone(top.target.object);
    }
    return true;
  }

  void beginRaw(Value::Kind kind) {
    if (kind == Value::Kind::kObject) {
      raw_.beginObject();
    } else {
      raw_.beginArray();
    }
  }

  // The path of the value that the innermost frame is filling, as decode.h writes it.
  Path currentPath() const {
    // Walks the frames outwards to inwards. For catalogSource.links[0].preferred they are a record
    // with key links, a list whose index is already 1, and a record with key preferred.
    Path path;
    for (std::size_t i = 0; i < depth_; ++i) {
      const Frame& f = frames_[i];
      switch (f.target.ops->shape) {
        case Shape::kRecord:
          path = memberPath(path, f.target.ops->typeName, f.key);
          break;
        case Shape::kList:
          path += "[" + std::to_string(f.index - 1) + "]";
          break;
        default:
          // A map at the root has no path before it, so its item name stands without a leading
          // dot.
          path = path.empty() ? f.name : path + "." + f.name;
          break;
      }
    }
    return path;
  }

  void fail(Value::Kind kind, std::string_view text, std::string_view typeName) {
    // Runs at most once, since a set error_ makes later events return early. At the root no frame
    // is open and the path is empty.
    error_ = typeMismatch(kind, text, typeName, currentPath());
  }

  Target root_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;      // frames in use
  std::size_t skipDepth_ = 0;  // open containers inside a value that has no target
  std::size_t rawDepth_ = 0;   // open containers inside a value kept as JSON text
  Target rawTarget_;
  Writer raw_;
  std::string partial_;  // the parts of a key, string or number read so far
  std::string spare_;    // a sanitized key or string
  Error error_;
};

}  // namespace

bool assignNullOnly(void*, const Scalar& value) { return value.kind == Value::Kind::kNull; }

const TypeOps* opsFor(std::string*) {
  static constexpr TypeOps ops{Shape::kScalar, "string", &assignString, nullptr, nullptr, nullptr};
  return &ops;
}

const TypeOps* opsFor(std::int64_t*) {
  static constexpr TypeOps ops{Shape::kScalar, "int64", &assignInt64, nullptr, nullptr, nullptr};
  return &ops;
}

const TypeOps* opsFor(bool*) {
  static constexpr TypeOps ops{Shape::kScalar, "bool", &assignBool, nullptr, nullptr, nullptr};
  return &ops;
}

const TypeOps* opsFor(std::optional<bool>*) {
  static constexpr TypeOps ops{Shape::kScalar, "bool",  &assignOptionalBool,
                               nullptr,        nullptr, nullptr};
  return &ops;
}

const TypeOps* opsFor(RawJson*) {
  // The empty name and missing assign are never used, because scalar and open handle kRaw before
  // reaching either.
  static constexpr TypeOps ops{Shape::kRaw, "", nullptr, nullptr, nullptr, &setRawText};
  return &ops;
}

Error fillFromText(std::string_view text, Target root) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  // Lets invalid bytes through to sanitized instead of failing as a syntax fault.
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<Filler> parser(options, root);

  error_code ec;
  // write_some stops after the first complete value, so trailing text is accepted. Passing true
  // says more input may follow, which leaves a bare 42 unfinished, as another digit could come.
  const std::size_t used = parser.write_some(true, text.data(), text.size(), ec);
  if (ec) return syntaxFault(text, used, ec.message());
  if (!parser.done()) {
    // Declares the end of input: a pending 42 is completed, while an open string or container
    // becomes an error.
    parser.write_some(false, nullptr, 0, ec);
    if (ec) return Error(onlyWhiteSpace(text) ? kEOF : kUnexpectedEOF);
  }
  return parser.handler().error();
}

}  // namespace fill
}  // namespace orrelin::json
