// Splits a tool's output into lines as it arrives.
//
// A line ends at a line feed; a carriage return right before it is dropped with it; empty
// lines count; at the end of the output, a last line without a line feed counts too. A
// carriage return on its own also ends a line, the way a terminal sees it: what follows it
// redraws the same line (a progress bar, such as "[=====     ]  10.0%"), so of the redraws
// that follow one another only the newest is handed on, once the line feed (or the end of
// the output) says that it is the one that stays. The text before the first carriage return
// of a line is a line of its own; an empty one is none. Lines are handed on as text in which
// every line ends with exactly one line feed: a run of several complete lines may come as
// one piece, which keeps the cost per byte low when a tool prints many short lines.
//
// A line longer than the limit (counted with the character that ends it) stops the reader:
// from then on it hands on nothing and drops what it is fed, so the caller can keep draining
// the tool without stopping it.
//
// Not thread-safe; one reader reads one stream.
#ifndef ORRELIN_RESTORE_LINE_READER_H_
#define ORRELIN_RESTORE_LINE_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orrelin {

inline constexpr std::size_t kLongestLine = 4 * 1024 * 1024;
inline constexpr const char* kLineTooLong = "a line of the tool's output is longer than 4 MiB";

class LineReader {
 public:
  explicit LineReader(std::size_t longestLine = kLongestLine) : longest_(longestLine) {}

  // Calls onLines(std::string_view) with the complete lines that `data` finishes, in order.
  template <class OnLines>
  void feed(std::string_view data, OnLines&& onLines);

  // At the end of the output: hands on the last line if it had no line feed (for a line
  // being redrawn, its newest redraw).
  template <class OnLines>
  void finish(OnLines&& onLines);

  // kLineTooLong once a line passed the limit; no error before.
  Error error() const { return failed_ ? Error(kLineTooLong) : Error::none(); }

  // The newest redraw of the line being redrawn, not handed on yet (empty when none): what a
  // terminal shows of a progress bar now.
  std::string_view redrawing() const { return redraw_; }

 private:
  void fail() {
    failed_ = true;
    partial_.clear();
    partial_.shrink_to_fit();
    redraw_.clear();
    redraw_.shrink_to_fit();
  }
  bool fastPathFits(std::string_view data) const {
    return !crSeen_ && !crLast_ && data.find('\r') == std::string_view::npos;
  }
  void take(std::string_view line) {
    scratch_.append(line);
    scratch_.push_back('\n');
  }
  // Adds `piece` to the line being read; false (and failed) when the line, with the
  // character that will end it, grows longer than the limit.
  bool extend(std::string_view piece) {
    if (partial_.size() + piece.size() >= longest_) {
      fail();
      return false;
    }
    partial_.append(piece);
    return true;
  }
  void endLine();     // at a line feed
  void endSegment();  // at a carriage return on its own
  void slowFeed(std::string_view data);

  const std::size_t longest_;
  std::string partial_;  // the start of a line (or a redraw) whose end has not arrived
  std::string redraw_;   // the newest redraw of the line, not handed on yet
  std::string scratch_;  // lines to hand on, when the input needs changing
  bool crLast_ = false;  // the data so far ended in a carriage return: is a line feed next?
  bool crSeen_ = false;  // a carriage return on its own came since the last line feed
  bool shown_ = false;   // ... and the text before it was handed on as a line
  bool failed_ = false;
};

inline void LineReader::endLine() {
  if (!partial_.empty()) {
    take(partial_);
  } else if (!redraw_.empty()) {
    take(redraw_);
  } else if (!shown_) {
    take("");  // an empty line (the line feed of a line already handed on adds none)
  }
  partial_.clear();
  redraw_.clear();
  crSeen_ = false;
  shown_ = false;
}

inline void LineReader::endSegment() {
  if (!crSeen_) {
    if (!partial_.empty()) take(partial_);
    shown_ = !partial_.empty();
    crSeen_ = true;
  } else if (!partial_.empty()) {
    redraw_.swap(partial_);
  }
  partial_.clear();
}

inline void LineReader::slowFeed(std::string_view data) {
  std::size_t at = 0;
  if (crLast_) {
    crLast_ = false;
    if (data.front() == '\n') {
      endLine();
      at = 1;
    } else {
      endSegment();
    }
  }
  while (at < data.size()) {
    const std::size_t end = data.find_first_of("\r\n", at);
    if (!extend(data.substr(at, end == std::string_view::npos ? end : end - at))) return;
    if (end == std::string_view::npos) return;
    if (data[end] == '\n') {
      endLine();
      at = end + 1;
    } else if (end + 1 == data.size()) {
      crLast_ = true;  // the next piece says whether a line feed follows
      return;
    } else if (data[end + 1] == '\n') {
      endLine();
      at = end + 2;
    } else {
      endSegment();
      at = end + 1;
    }
  }
}

template <class OnLines>
void LineReader::feed(std::string_view data, OnLines&& onLines) {
  if (failed_ || data.empty()) return;
  if (!fastPathFits(data)) {
    scratch_.clear();
    slowFeed(data);
    if (!scratch_.empty()) onLines(std::string_view(scratch_));
    return;
  }
  // The common case: lines ended by line feeds alone.
  if (!partial_.empty()) {
    const std::size_t end = data.find('\n');
    if (end == std::string_view::npos) {
      (void)extend(data);
      return;
    }
    if (partial_.size() + end + 1 > longest_) return fail();
    partial_.append(data.substr(0, end));
    partial_.push_back('\n');
    onLines(std::string_view(partial_));
    partial_.clear();
    data.remove_prefix(end + 1);
  }
  const std::size_t last = data.rfind('\n');
  const std::string_view complete = last == std::string_view::npos ? "" : data.substr(0, last + 1);
  const std::string_view rest = data.substr(complete.size());
  if (!complete.empty()) {
    if (complete.size() < longest_) {
      onLines(complete);
    } else {
      // Every line must be checked against the limit.
      std::string_view lines = complete;
      std::size_t ok = 0;
      while (ok < lines.size()) {
        const std::size_t end = lines.find('\n', ok);
        if (end - ok + 1 > longest_) {
          if (ok > 0) onLines(lines.substr(0, ok));  // the lines before it
          return fail();
        }
        ok = end + 1;
      }
      onLines(lines);
    }
  }
  if (rest.size() >= longest_) return fail();
  partial_.assign(rest);
}

template <class OnLines>
void LineReader::finish(OnLines&& onLines) {
  if (failed_) return;
  scratch_.clear();
  if (crLast_) {
    crLast_ = false;
    endSegment();
  }
  if (!partial_.empty() || !redraw_.empty()) endLine();
  partial_.clear();
  redraw_.clear();
  crSeen_ = false;
  shown_ = false;
  if (!scratch_.empty()) onLines(std::string_view(scratch_));
}

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_LINE_READER_H_
