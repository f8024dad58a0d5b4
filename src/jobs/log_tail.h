// The bounded tail of a tool's output that a job record carries.
//
// Only the last `kJobLogLimit` bytes are visible; the cut counts bytes, so the tail may begin
// inside a line or a multi-byte character. Appending costs in proportion to what is
// appended: the buffer is trimmed only once it has grown to twice the limit. Copying a tail
// copies only the visible bytes.
#ifndef ORRELIN_JOBS_LOG_TAIL_H_
#define ORRELIN_JOBS_LOG_TAIL_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json/writer.h"

namespace orrelin {

inline constexpr std::size_t kJobLogLimit = 40000;

class LogTail {
 public:
  LogTail() = default;
  LogTail(std::string_view text) { append(text); }                // NOLINT: implicit
  LogTail(const char* text) : LogTail(std::string_view(text)) {}  // NOLINT: implicit
  LogTail(const LogTail& other) : buffer_(other.view()) {}
  LogTail& operator=(const LogTail& other) {
    if (this != &other) buffer_.assign(other.view());
    return *this;
  }
  LogTail(LogTail&&) noexcept = default;
  LogTail& operator=(LogTail&&) noexcept = default;

  void append(std::string_view text);
  // The last kJobLogLimit bytes (or fewer) of everything appended.
  std::string_view view() const;

  friend bool operator==(const LogTail& a, const LogTail& b) { return a.view() == b.view(); }

 private:
  std::string buffer_;
};

inline void writeJson(json::Writer& w, const LogTail& tail) { w.string(tail.view()); }

}  // namespace orrelin

#endif  // ORRELIN_JOBS_LOG_TAIL_H_
