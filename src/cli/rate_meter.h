// The rate of a transfer, from the byte counts seen at points in time: the bytes gained over
// about the last five seconds, so that a stall shows as a falling rate and not as the
// average of the whole run.
//
// Not thread-safe; one meter follows one transfer.
#ifndef ORRELIN_CLI_RATE_METER_H_
#define ORRELIN_CLI_RATE_METER_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "base/env/clock.h"

namespace orrelin::cli {

class RateMeter {
 public:
  static constexpr std::chrono::seconds kWindow{5};
  static constexpr std::chrono::milliseconds kLeastSpan{500};

  // A count seen at `at` (points in time in order). A count lower than the last one starts
  // the measurement afresh.
  void add(SteadyClock::time_point at, std::int64_t bytes);

  // Bytes per second over the samples kept; nullopt while they span less than kLeastSpan.
  std::optional<double> bytesPerSecond() const;

 private:
  struct Sample {
    SteadyClock::time_point at;
    std::int64_t bytes;
  };
  std::deque<Sample> samples_;
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_RATE_METER_H_
