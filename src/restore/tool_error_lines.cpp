/*
 * Keeps the newest error line of each output stream and builds the message of a failed run from
 * it: take() overwrites the stream's line, reason() picks between the two, and withToolReason()
 * puts the pick before the run's own outcome.
 */
#include "restore/tool_error_lines.h"

#include "base/text.h"

namespace orrelin {
namespace {

constexpr std::string_view kErrorPrefix = "ERROR:";

// The last line of `lines` that begins with kErrorPrefix, without its line feed; empty when
// there is none.
std::string_view lastErrorLine(std::string_view lines) {
  std::size_t at = lines.rfind(kErrorPrefix);
  while (at != std::string_view::npos) {
    if (at == 0 || lines[at - 1] == '\n') {
      const std::size_t end = lines.find('\n', at);
      return lines.substr(at, end == std::string_view::npos ? end : end - at);
    }
    // `at` is above 0 here, so `at - 1` cannot wrap round to npos and find the same match again.
    at = lines.rfind(kErrorPrefix, at - 1);
  }
  return {};
}

}  // namespace

void ToolErrorLines::take(OutputStream stream, std::string_view lines) {
  const std::string_view line = lastErrorLine(lines);
  if (line.empty()) return;
  (stream == OutputStream::kError ? lastError_ : lastOutput_).assign(line);
}

std::optional<std::string> ToolErrorLines::reason() const {
  for (const std::string* line : {&lastError_, &lastOutput_}) {
    if (line->empty()) continue;
    // A stored line begins with the prefix, so this start is within it and substr() cannot throw.
    const std::string_view words = trimSpace(std::string_view(*line).substr(kErrorPrefix.size()));
    if (!words.empty()) return std::string(words);
  }
  return std::nullopt;
}

Error withToolReason(const Error& ended, const ToolErrorLines& lines) {
  const std::optional<std::string> reason = lines.reason();
  if (ended.ok() || !reason) return ended;
  return Error(ended.kind(), kRestoreToolFailed + *reason + " (" + ended.text() + ")");
}

}  // namespace orrelin
