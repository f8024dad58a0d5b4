// The progress lines that the restore tool prints with --plain-progress, read out of the
// job's log:
//   "progress: <step> <fraction>"  the step (a decimal integer) and how far it is (0..1);
//   "<Label>: <value>"             a transfer of the step, the value a fraction with one
//                                  decimal right-aligned in five columns ("Uploading:   0.3").
// Any other line is the tool's ordinary output.
#ifndef ORRELIN_CLI_TOOL_PROGRESS_H_
#define ORRELIN_CLI_TOOL_PROGRESS_H_

#include <optional>
#include <string>
#include <string_view>

namespace orrelin::cli {

struct ToolProgress {
  int step = -1;      // the step of a "progress:" line; -1 for a labelled line
  std::string label;  // the label of a labelled line; empty for a step
  double fraction = 0;
};

// The progress that `line` reports, or nullopt when it is ordinary output. A fraction outside
// 0..1 is clamped into it.
std::optional<ToolProgress> parseToolProgress(std::string_view line);

// What a step or a label means for the user: "загрузка файловой системы" for step 2,
// "отправка" for "Uploading"; an unknown step reads "шаг N", an unknown label (a component
// name) stays as it is.
std::string progressName(const ToolProgress& p);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_TOOL_PROGRESS_H_
