/*
 * Trims the front of the buffer in bulk and hides any excess from readers until then.
 */
#include "jobs/log_tail.h"

namespace orrelin {

void LogTail::append(std::string_view text) {
  if (text.size() >= kJobLogLimit) {
    buffer_.assign(text.substr(text.size() - kJobLogLimit));
    return;
  }
  if (buffer_.size() + text.size() > 2 * kJobLogLimit) {
    // With 70000 bytes held and 20000 arriving, 50000 go and 20000 stay, so the append ends at
    // 40000.
    buffer_.erase(0, buffer_.size() - (kJobLogLimit - text.size()));
  }
  buffer_.append(text);
}

std::string_view LogTail::view() const {
  std::string_view all = buffer_;
  if (all.size() > kJobLogLimit) all.remove_prefix(all.size() - kJobLogLimit);
  return all;
}

}  // namespace orrelin
