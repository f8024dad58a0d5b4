// The view of a download: on a terminal a progress line redrawn in place with every record
// (bytes, share, rate, time left); otherwise a plain line each time the transfer reaches
// another tenth of its size (without a known size, another 100 MiB).
//
// Not thread-safe; one view shows one job.
#ifndef ORRELIN_CLI_TRANSFER_VIEW_H_
#define ORRELIN_CLI_TRANSFER_VIEW_H_

#include <cstdint>

#include "base/env/clock.h"
#include "cli/console.h"
#include "cli/job_view.h"
#include "cli/rate_meter.h"
#include "cli/status_line.h"

namespace orrelin::cli {

class TransferView final : public JobView {
 public:
  static constexpr std::int64_t kPlainStepWithoutTotal = std::int64_t{100} << 20;

  // `console` and `clock` (which times the rate) must outlive the view.
  TransferView(Console& console, const Clock& clock);

  void update(const Job& job) override;
  void note(std::string_view text) override;
  void close() override;

 private:
  Console& console_;
  const Clock& clock_;
  const bool terminal_;
  StatusLine line_;
  RateMeter rate_;
  std::int64_t plainStep_ = -1;  // the tenth (or block) last written as a plain line
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_TRANSFER_VIEW_H_
