// The view of a restore: the tool's output lines as they arrive, and its progress lines
// ("progress: <step> <fraction>", "Uploading:   0.3") drawn as one bar with the step's name,
// redrawn in place below the output on a terminal; otherwise written as a plain line each
// time the step changes or reaches another tenth. The tool's lines, and the names of its
// steps, are shown with their control characters made visible (visible_text.h), so that its
// output cannot move the cursor or the bar, or reach the terminal as an escape sequence.
//
// Not thread-safe; one view shows one job.
#ifndef ORRELIN_CLI_RESTORE_VIEW_H_
#define ORRELIN_CLI_RESTORE_VIEW_H_

#include <optional>
#include <string>

#include "cli/console.h"
#include "cli/job_view.h"
#include "cli/log_follower.h"
#include "cli/status_line.h"
#include "cli/tool_progress.h"

namespace orrelin::cli {

class RestoreView final : public JobView {
 public:
  // `console` must outlive the view.
  explicit RestoreView(Console& console);

  void update(const Job& job) override;
  void note(std::string_view text) override;
  void close() override;

 private:
  void showProgress(const ToolProgress& p);

  Console& console_;
  const bool terminal_;
  StatusLine line_;
  LogFollower log_;
  std::optional<ToolProgress> current_;
  std::string plainShown_;  // the step and tenth last written as a plain line
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_RESTORE_VIEW_H_
