// The reason that a failed restore tool gives for its failure. The tools write it as a line
// that begins "ERROR:"; the last such line of standard error is the one written when the
// tool gave up (standard error reaches the pipe at once). The last one of standard output
// only stands in for it when standard error has none: standard output reaches the pipe in
// blocks, late, so its lines cannot be set in time against standard error's.
//
// Not thread-safe; one run's reader feeds it.
#ifndef ORRELIN_RESTORE_TOOL_ERROR_LINES_H_
#define ORRELIN_RESTORE_TOOL_ERROR_LINES_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/env/process.h"
#include "base/error.h"

namespace orrelin {

// The lead-in of a failed run's message, before the tool's own words.
inline constexpr const char* kRestoreToolFailed = "восстановление не удалось: ";

class ToolErrorLines {
 public:
  // Takes whole lines of `stream`, each ended by one line feed.
  void take(OutputStream stream, std::string_view lines);

  // The words of the reason (after "ERROR:", white space trimmed); nullopt when the tool
  // wrote no such line, or only empty ones.
  std::optional<std::string> reason() const;

 private:
  std::string lastOutput_;
  std::string lastError_;
};

// The outcome of a run whose tool ended with `ended` (a non-zero exit status, a kill): the
// lead-in, the tool's reason and, in parentheses, `ended`'s text, of `ended`'s kind; `ended`
// itself when the tool gave no reason, and when `ended` is no failure.
Error withToolReason(const Error& ended, const ToolErrorLines& lines);

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_TOOL_ERROR_LINES_H_
