// Runs Boost.JSON's event parser over the first JSON value of a text with the service's
// reading rules (rules.h): what follows the first complete value is not looked at; invalid
// UTF-8 inside strings is accepted (handlers replace it); nesting beyond kMaxDepth fails.
// The text is read whole (readFirstValue) or as it arrives, in pieces (PieceReader), with
// the same outcome. For the decoder and the tree oracle of the tests only.
#ifndef ORRELIN_BASE_JSON_READER_H_
#define ORRELIN_BASE_JSON_READER_H_

#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json/cut_finder.h"
#include "base/json/rules.h"

namespace orrelin::json {

// What every handler of the reader has alike: no size limits, and nothing to do for the
// document's start and end and for comments (which the parser refuses by default).
struct ReaderHandlerBase {
  using error_code = boost::system::error_code;
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

inline boost::json::parse_options readerOptions() {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;
  return options;
}

// Hands the events of the first JSON value of `text` to a Handler made from `args`. Failure:
// endOfTextFault or syntaxFault; otherwise what `finish(handler)` returns.
template <class Handler, class Finish, class... Args>
Error readFirstValue(std::string_view text, Finish&& finish, Args&&... args) {
  boost::json::basic_parser<Handler> parser(readerOptions(), std::forward<Args>(args)...);

  boost::system::error_code ec;
  const std::size_t used = parser.write_some(true, text.data(), text.size(), ec);
  if (ec) return syntaxFault(text, used, ec.message());
  if (!parser.done()) {
    parser.write_some(false, nullptr, 0, ec);
    if (ec) return endOfTextFault(text);
  }
  return finish(parser.handler());
}

// The same reading for a text that arrives in pieces: the Handler sees the events and the
// caller gets the failure that readFirstValue would give for the whole text, however it is
// cut. Each piece is handed to the parser up to the last place where the text may be cut
// (cut_finder.h); the bytes after it wait for the next piece. Once the first value is complete
// or a syntax fault is found (settled), later pieces are not kept.
//
// Not thread-safe; one text at a time.
template <class Handler>
class PieceReader {
 public:
  template <class... Args>
  explicit PieceReader(Args&&... args) : parser_(readerOptions(), std::forward<Args>(args)...) {}

  // The next piece of the text. What waits is handed over with the piece's bytes up to its
  // first cut; the piece itself then up to its last.
  void write(std::string_view piece) {
    noteText(piece);
    if (settled_) return;
    const CutFinder::Cuts cuts = cuts_.scan(piece);
    if (!cuts.last) {
      waiting_.append(piece);
      return;
    }
    std::size_t from = 0;
    if (!waiting_.empty()) {
      waiting_.append(piece.substr(0, *cuts.first));
      hand(waiting_);
      waiting_.clear();
      from = *cuts.first;
      noteFollowing(piece.substr(from));
    }
    if (!settled_) hand(piece.substr(from, *cuts.last - from));
    const std::string_view rest = piece.substr(*cuts.last);
    noteFollowing(rest);
    if (!settled_) waiting_.assign(rest);
  }

  // The text ends with `last`. Returns readFirstValue's failure (endOfTextFault or
  // syntaxFault), or none: the outcome is then the handler's. Call once.
  Error finish(std::string_view last = {}) {
    noteText(last);
    if (!settled_) {
      if (waiting_.empty()) {
        hand(last);
      } else {
        waiting_.append(last);
        hand(waiting_);
      }
    }
    if (fault_) return syntaxFault(*fault_, faultByte_, faultReason_);
    if (!parser_.done()) {
      boost::system::error_code ec;
      parser_.write_some(false, nullptr, 0, ec);
      if (ec) return endOfTextFault(onlyWhiteSpace_);
    }
    return Error::none();
  }

  // True once nothing more of the text is looked at.
  bool settled() const { return settled_; }
  // Bytes written that wait for a place to cut.
  std::size_t waiting() const { return waiting_.size(); }
  Handler& handler() { return parser_.handler(); }

 private:
  void hand(std::string_view block) {
    boost::system::error_code ec;
    const std::size_t used = parser_.write_some(true, block.data(), block.size(), ec);
    if (ec) {
      fault_ = handed_ + used;
      faultReason_ = ec.message();
      if (used < block.size()) faultByte_ = block[used];
      settled_ = true;
    } else if (parser_.done()) {
      settled_ = true;
    }
    handed_ += block.size();
  }

  // A fault found at the very end of a block is shown with the byte that follows it.
  void noteFollowing(std::string_view text) {
    if (fault_ && !faultByte_ && !text.empty()) faultByte_ = text.front();
  }

  void noteText(std::string_view text) {
    if (onlyWhiteSpace_) {
      onlyWhiteSpace_ = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    }
    if (settled_) noteFollowing(text);
  }

  boost::json::basic_parser<Handler> parser_;
  CutFinder cuts_;
  std::string waiting_;         // written, not handed yet: after the last cut
  std::size_t handed_ = 0;      // bytes handed to the parser
  bool onlyWhiteSpace_ = true;  // so far
  bool settled_ = false;
  std::optional<std::size_t> fault_;  // a syntax fault's offset in the text
  std::optional<char> faultByte_;     // the byte there, once known
  std::string faultReason_;
};

}  // namespace orrelin::json

#endif  // ORRELIN_BASE_JSON_READER_H_
