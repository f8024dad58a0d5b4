#include "cli/rate_meter.h"

namespace orrelin::cli {

void RateMeter::add(SteadyClock::time_point at, std::int64_t bytes) {
  if (!samples_.empty() && (bytes < samples_.back().bytes || at < samples_.back().at)) {
    samples_.clear();
  }
  samples_.push_back({at, bytes});
  // Keep the newest sample that is at least a window old, so the span covers the window.
  while (samples_.size() > 2 && at - samples_[1].at >= kWindow) samples_.pop_front();
}

std::optional<double> RateMeter::bytesPerSecond() const {
  if (samples_.size() < 2) return std::nullopt;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const auto span = last.at - first.at;
  if (span < kLeastSpan) return std::nullopt;
  const double seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(last.bytes - first.bytes) / seconds;
}

}  // namespace orrelin::cli
