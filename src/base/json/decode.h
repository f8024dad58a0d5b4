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

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/json/members.h"
#include "base/json/type_ops.h"

namespace orrelin::json {

namespace decoder {
// Reads the first JSON value of `text` into `root` (see decode()).
Error decodeInto(std::string_view text, Target root);

// The reading of StreamDecoder (below), for any target.
class Stream {
 public:
  explicit Stream(Target root);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void write(std::string_view piece);
  Error finish(std::string_view last);
  bool settled() const;
  std::size_t waiting() const;

 private:
  class Reader;
  std::unique_ptr<Reader> reader_;
};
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

// decode() for a text that arrives in pieces: each piece is read as it comes, and the
// outcome is decode()'s for the whole text (the same contents, the same failure text),
// however the text is cut. Only the bytes after the last place where the text may be cut
// (cut_finder.h: inside a long string) wait for the next piece, so a catalogue is read with
// a few hundred bytes held, never whole. `out` must outlive the decoder.
//
// Not thread-safe; one text at a time.
template <class T>
class StreamDecoder {
 public:
  explicit StreamDecoder(T& out) : stream_(decoder::targetFor(out)) {}

  // The next piece of the text.
  void write(std::string_view piece) { stream_.write(piece); }
  // The text ends with `last`: decode()'s outcome for the whole text. Call once.
  Error finish(std::string_view last = {}) { return stream_.finish(last); }
  // True once the first value is complete or a syntax fault was found: later pieces are
  // neither read nor kept.
  bool settled() const { return stream_.settled(); }
  // Bytes written that wait for a place to cut.
  std::size_t waiting() const { return stream_.waiting(); }

 private:
  decoder::Stream stream_;
};

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_DECODE_H_
