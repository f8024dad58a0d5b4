/*
 * Recognises the two kinds of progress line in a tool's output and gives them names for the user.
 * parseToolProgress picks the parser by the line's prefix, and both parsers are strict, since
 * ordinary output often looks alike. The result carries either a step or a label, and progressName
 * uses whether the label is empty to choose between its tables.
 */
#include "cli/tool_progress.h"

#include <algorithm>
#include <charconv>

namespace orrelin::cli {
namespace {

constexpr std::string_view kStepPrefix = "progress: ";
constexpr std::string_view kLabelEnd = ": ";
constexpr std::size_t kLabelledValueWidth = 5;

// Indexed by step number, so the order matters; progressName takes its bound from the array's
// size.
constexpr const char* kStepNames[] = {
    "поиск устройства",
    "подготовка",
    "загрузка файловой системы",
    "проверка файловой системы",
    "прошивка встроенного ПО",
    "прошивка модема",
    "данные FUD",
    "загрузка образов",
};

struct LabelName {
  std::string_view label;
  const char* name;
};
constexpr LabelName kLabelNames[] = {
    {"Uploading", "отправка"},
    {"Extracting", "распаковка"},
    {"Verifying", "проверка"},
    {"Downloading", "загрузка"},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Takes what follows the prefix: digits, one blank, a number and nothing more. A second blank
// before the step leaves the step text empty and is refused.
std::optional<ToolProgress> parseStep(std::string_view rest) {
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  const std::string_view stepText = rest.substr(0, blank);
  const std::string_view fractionText = rest.substr(blank + 1);
  if (!std::all_of(stepText.begin(), stepText.end(), isDigit)) return std::nullopt;
  ToolProgress p;
  auto [stepEnd, stepError] =
      std::from_chars(stepText.data(), stepText.data() + stepText.size(), p.step);
  // A step too large for int is an error here. Requiring a leading digit rules out forms that
  // from_chars would accept, such as "-1", ".5" or "inf".
  if (stepError != std::errc() || fractionText.empty() || !isDigit(fractionText.front())) {
    return std::nullopt;
  }
  const char* end = fractionText.data() + fractionText.size();
  auto [fractionEnd, fractionError] = std::from_chars(fractionText.data(), end, p.fraction);
  if (fractionError != std::errc() || fractionEnd != end) return std::nullopt;
  p.fraction = std::clamp(p.fraction, 0.0, 1.0);
  return p;
}

std::optional<ToolProgress> parseLabelled(std::string_view line) {
  // The last separator counts, so a label may itself contain ": ".
  const std::size_t colon = line.rfind(kLabelEnd);
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view value = line.substr(colon + kLabelEnd.size());
  // "%5.1f" of a fraction: blanks, then a digit, a point and a digit.
  const std::size_t digits = value.find_first_not_of(' ');
  // The separator takes one blank itself: "Uploading:   0.3" leaves "  0.3", five characters.
  // "Version: 1.0" leaves three and is ordinary output.
  if (value.size() != kLabelledValueWidth || digits == std::string_view::npos) return std::nullopt;
  const std::string_view number = value.substr(digits);
  if (number.size() != 3 || !isDigit(number[0]) || number[1] != '.' || !isDigit(number[2])) {
    return std::nullopt;
  }
  ToolProgress p;
  p.label = std::string(line.substr(0, colon));
  // "0.7" gives 0 + 7 / 10.0; anything above "1.0" becomes 1.
  p.fraction = std::clamp((number[0] - '0') + (number[2] - '0') / 10.0, 0.0, 1.0);
  return p;
}

}  // namespace

std::optional<ToolProgress> parseToolProgress(std::string_view line) {
  // A line with this prefix is not tried as a labelled one when its step does not parse.
  if (line.starts_with(kStepPrefix)) return parseStep(line.substr(kStepPrefix.size()));
  return parseLabelled(line);
}

std::string progressName(const ToolProgress& p) {
  if (p.label.empty()) {
    if (p.step >= 0 && p.step < static_cast<int>(std::size(kStepNames))) return kStepNames[p.step];
    return "шаг " + std::to_string(p.step);
  }
  for (const LabelName& l : kLabelNames) {
    if (l.label == p.label) return l.name;
  }
  // Labels outside the table are passed through unchanged.
  return p.label;
}

}  // namespace orrelin::cli
