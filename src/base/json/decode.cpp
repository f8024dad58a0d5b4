#include "base/json/decode.h"

#include "base/internal/utf8.h"
#include "base/json/reader.h"

namespace orrelin::json::decoder {
namespace {

// `text` with invalid UTF-8 replaced; `spare` holds the replacement when one is needed.
std::string_view sanitized(std::string_view text, std::string& spare) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      spare = utf8::sanitize(text);
      return spare;
    }
  }
  return text;
}

// The reader's event handler: stores each value in its target as it arrives. It keeps one
// frame per open record, list or map; values without a field, and whole subtrees below them,
// are read for syntax only. A value whose target takes events (kRaw, kEvents) is passed on
// event by event. After the first wrong JSON type nothing more is stored, but the reader
// still reads the first value to its end, so that a syntax fault anywhere in it is reported
// in preference.
class Filler : public ReaderHandlerBase {
 public:
  explicit Filler(Target root) : root_(root) {}

  bool on_object_begin(error_code&) { return open(Kind::kObject); }
  bool on_object_end(std::size_t, error_code&) { return close(Kind::kObject); }
  bool on_array_begin(error_code&) { return open(Kind::kArray); }
  bool on_array_end(std::size_t, error_code&) { return close(Kind::kArray); }

  bool on_key_part(std::string_view part, std::size_t, error_code&) { return collect(part); }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    if (ignoring()) return true;
    const std::string_view name = sanitized(complete(part), spare_);
    if (passDepth_ > 0) {
      pass(Event{Event::Step::kKey, Scalar{Kind::kString, false, name}, passDepth_});
    } else {
      Frame& top = frames_[depth_ - 1];
      if (top.target.ops->shape == Shape::kMap) top.name.assign(name);
      top.child = top.target.ops->add(top.target.object, name, &top.key);
    }
    partial_.clear();
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) { return collect(part); }
  bool on_string(std::string_view part, std::size_t, error_code&) {
    if (ignoring()) return true;
    scalar(Scalar{Kind::kString, false, sanitized(complete(part), spare_)});
    partial_.clear();
    return true;
  }
  bool on_number_part(std::string_view part, error_code&) { return collect(part); }
  bool on_int64(std::int64_t, std::string_view part, error_code&) { return number(part); }
  bool on_uint64(std::uint64_t, std::string_view part, error_code&) { return number(part); }
  bool on_double(double, std::string_view part, error_code&) { return number(part); }
  bool on_bool(bool b, error_code&) {
    if (!ignoring()) scalar(Scalar{Kind::kBool, b, {}});
    return true;
  }
  bool on_null(error_code&) {
    if (!ignoring()) scalar(Scalar{});
    return true;
  }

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
    if (partial_.empty()) return part;
    partial_ += part;
    return partial_;
  }

  bool number(std::string_view part) {
    if (ignoring()) return true;
    scalar(Scalar{Kind::kNumber, false, complete(part)});
    partial_.clear();
    return true;
  }

  // Where the value that starts now goes.
  Target next() {
    if (depth_ == 0) return root_;
    Frame& top = frames_[depth_ - 1];
    if (top.target.ops->shape == Shape::kList) {
      if (top.index > 0 && top.target.ops->elementDone != nullptr) {
        top.target.ops->elementDone(top.target.object);
      }
      ++top.index;
      top.child = top.target.ops->add(top.target.object, {}, nullptr);
    }
    return top.child;
  }

  static bool takesEvents(const Target& t) {
    return t.ops->shape == Shape::kRaw || t.ops->shape == Shape::kEvents;
  }

  // Starts passing a value's events on to `t`.
  void startPassing(const Target& t) {
    passTarget_ = t;
    if (t.ops->shape == Shape::kRaw) raw_ = Writer();
  }

  // Passes one event on; once the value is complete, a RawJson receives its text.
  void pass(const Event& event) {
    if (passTarget_.ops->shape == Shape::kEvents) {
      passTarget_.ops->event(passTarget_.object, event);
    } else {
      writeEvent(raw_, event);
    }
    const bool complete = event.depth == 0 && event.step != Event::Step::kOpen;
    if (complete && passTarget_.ops->shape == Shape::kRaw) {
      passTarget_.ops->setRaw(passTarget_.object, raw_.text());
    }
  }

  void scalar(const Scalar& s) {
    if (passDepth_ > 0) {
      pass(Event{Event::Step::kScalar, s, passDepth_});
      return;
    }
    const Target t = next();
    if (t.ops == nullptr) return;
    if (takesEvents(t)) {
      startPassing(t);
      pass(Event{Event::Step::kScalar, s, 0});
    } else if (!t.ops->assign(t.object, s)) {
      fail(s.kind, s.text, t.ops->typeName);
    }
  }

  bool open(Kind kind) {
    if (!error_.ok()) return true;
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    const Scalar container{kind, false, {}};
    if (passDepth_ > 0) {
      pass(Event{Event::Step::kOpen, container, passDepth_++});
      return true;
    }
    const Target t = next();
    if (t.ops == nullptr) {
      skipDepth_ = 1;
      return true;
    }
    if (takesEvents(t)) {
      startPassing(t);
      pass(Event{Event::Step::kOpen, container, passDepth_++});
      return true;
    }
    const Shape shape = t.ops->shape;
    const bool fits = kind == Kind::kObject ? shape == Shape::kRecord || shape == Shape::kMap
                                            : shape == Shape::kList;
    if (!fits) {
      fail(kind, {}, t.ops->typeName);
      return true;
    }
    if (shape == Shape::kList) t.ops->clear(t.object);
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.target = t;
    f.child = Target{};
    f.index = 0;
    return true;
  }

  bool close(Kind kind) {
    if (!error_.ok()) return true;
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (passDepth_ > 0) {
      pass(Event{Event::Step::kClose, Scalar{kind, false, {}}, --passDepth_});
      return true;
    }
    const Frame& top = frames_[--depth_];
    if (top.index > 0 && top.target.ops->elementDone != nullptr) {
      top.target.ops->elementDone(top.target.object);
    }
    return true;
  }

  // The path of the value that the innermost frame is filling.
  Path currentPath() const {
    Path path;
    for (std::size_t i = 0; i < depth_; ++i) {
      const Frame& f = frames_[i];
      switch (f.target.ops->shape) {
        case Shape::kRecord:
          path = memberPath(path, f.target.ops->typeName, f.key);
          break;
        case Shape::kList:
          path = elementPath(path, f.index - 1);
          break;
        default:
          path = itemPath(path, f.name);
          break;
      }
    }
    return path;
  }

  void fail(Kind kind, std::string_view text, std::string_view typeName) {
    error_ = typeMismatch(kind, text, typeName, currentPath());
  }

  Target root_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;      // frames in use
  std::size_t skipDepth_ = 0;  // open containers inside a value that has no target
  std::size_t passDepth_ = 0;  // open containers inside a value passed on as events
  Target passTarget_;
  Writer raw_;           // kRaw: the text of the value passed on so far
  std::string partial_;  // the parts of a key, string or number read so far
  std::string spare_;    // a sanitized key or string
  Error error_;
};

}  // namespace

class Stream::Reader : public PieceReader<Filler> {
 public:
  explicit Reader(Target root) : PieceReader<Filler>(root) {}
};

Stream::Stream(Target root) : reader_(std::make_unique<Reader>(root)) {}
Stream::~Stream() = default;

void Stream::write(std::string_view piece) { reader_->write(piece); }

Error Stream::finish(std::string_view last) {
  if (Error e = reader_->finish(last)) return e;
  return reader_->handler().error();
}

bool Stream::settled() const { return reader_->settled(); }
std::size_t Stream::waiting() const { return reader_->waiting(); }

Error decodeInto(std::string_view text, Target root) { return Stream(root).finish(text); }

}  // namespace orrelin::json::decoder
