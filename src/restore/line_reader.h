// Splits a tool's output into lines as it arrives.
//
// A line ends at a line feed; a carriage return right before it is dropped with it; empty
// lines count; at the end of the output, a last line without a line feed counts too (also
// without a trailing carriage return). Lines are handed on as text in which every line ends
// with exactly one line feed: a run of several complete lines may come as one piece, which
// keeps the cost per byte low when a tool prints many short lines.
//
// A line longer than the limit (counted with its line feed) stops the reader: from then on
// it hands on nothing and drops what it is fed, so the caller can keep draining the tool
// without stopping it.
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

  // At the end of the output: hands on the last line if it had no line feed.
  template <class OnLines>
  void finish(OnLines&& onLines);

  // kLineTooLong once a line passed the limit; no error before.
  Error error() const { return failed_ ? Error(kLineTooLong) : Error::none(); }

 private:
  void fail() {
    failed_ = true;
    partial_.clear();
    partial_.shrink_to_fit();
  }
  // `line` without its line feed; appends the normalised line to `out`.
  void appendLine(std::string_view line, std::string& out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line);
    out.push_back('\n');
  }

  const std::size_t longest_;
  std::string partial_;  // the start of a line whose end has not arrived
  std::string scratch_;  // normalised lines, when the input needs changing
  bool failed_ = false;
};

template <class OnLines>
void LineReader::feed(std::string_view data, OnLines&& onLines) {
  if (failed_ || data.empty()) return;
  if (!partial_.empty()) {
    const std::size_t end = data.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(data);
      if (partial_.size() >= longest_) fail();
      return;
    }
    if (partial_.size() + end + 1 > longest_) return fail();
    partial_.append(data.substr(0, end));
    scratch_.clear();
    appendLine(partial_, scratch_);
    partial_.clear();
    onLines(std::string_view(scratch_));
    data.remove_prefix(end + 1);
  }
  const std::size_t last = data.rfind('\n');
  const std::string_view complete = last == std::string_view::npos ? "" : data.substr(0, last + 1);
  const std::string_view rest = data.substr(complete.size());
  if (!complete.empty()) {
    // Lines can only be too long, or need a carriage return removed, in rare output.
    bool plain = complete.find('\r') == std::string_view::npos;
    if (complete.size() >= longest_) plain = false;
    if (plain) {
      onLines(complete);
    } else {
      scratch_.clear();
      std::string_view lines = complete;
      while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        if (end + 1 > longest_) {
          if (!scratch_.empty()) onLines(std::string_view(scratch_));  // the lines before it
          return fail();
        }
        appendLine(lines.substr(0, end), scratch_);
        lines.remove_prefix(end + 1);
      }
      onLines(std::string_view(scratch_));
    }
  }
  if (rest.size() >= longest_) return fail();
  partial_.assign(rest);
}

template <class OnLines>
void LineReader::finish(OnLines&& onLines) {
  if (!failed_ && !partial_.empty()) {
    scratch_.clear();
    appendLine(partial_, scratch_);
    onLines(std::string_view(scratch_));
  }
  partial_.clear();
}

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_LINE_READER_H_
