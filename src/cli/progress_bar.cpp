/*
 * Turns progress figures into display strings. A transfer first becomes a list of pieces ordered
 * by importance: transferLine drops pieces from the end until the rest fits beside a smallest bar,
 * while transferText joins them all into a sentence. Both line functions leave the layout to
 * barThen, which has bar draw the bar itself. Widths are counted in terminal columns, and a line
 * stays at least one column short of the width given.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli/text_width.h"
#include "cli/units.h"

namespace orrelin::cli {
namespace {

constexpr std::size_t kLeastBar = 12;
constexpr std::size_t kMostBar = 40;
constexpr std::string_view kGap = "  ";

// Rounds down, so 0.999 shows as 99% and 100% appears only at a fraction of 1. Padding to four
// columns keeps what follows from shifting as the number grows.
std::string percentText(double fraction) {
  const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
  return padLeft(std::to_string(percent) + "%", 4);
}

// The pieces of a transfer's description, most important first.
std::vector<std::string> transferPieces(const TransferProgress& p) {
  std::vector<std::string> pieces;
  const std::optional<int> percent = percentOf(p.done, p.total);
  if (percent) {
    pieces.push_back(padLeft(std::to_string(*percent) + "%", 4));
    pieces.push_back(formatBytes(p.done) + " из " + formatBytes(p.total));
  } else {
    pieces.push_back(formatBytes(p.done));
  }
  if (p.bytesPerSecond) {
    pieces.push_back(formatRate(*p.bytesPerSecond));
    // A rate of 0 would mean dividing by zero, and without a total there is no remainder to time.
    if (percent && *p.bytesPerSecond > 0) {
      // A count past the total leaves 0 bytes, not a negative time.
      const double left = static_cast<double>(std::max<std::int64_t>(p.total - p.done, 0));
      pieces.push_back("осталось " + formatDuration(left / *p.bytesPerSecond));
    }
  }
  return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::size_t count, std::string_view gap) {
  std::string out;
  for (std::size_t i = 0; i < count && i < pieces.size(); ++i) {
    if (i > 0) out += gap;
    out += pieces[i];
  }
  return out;
}

// A bar and then `text`, into fewer than `width` columns: the bar shrinks to fit, and when
// even the smallest bar does not fit it is left out and the text is cut.
std::string barThen(double fraction, const std::string& text, std::size_t width) {
  // The check for 0 keeps the unsigned subtraction from wrapping round to a huge room.
  const std::size_t room = width > 0 ? width - 1 : 0;
  const std::size_t textWidth = displayWidth(text);
  if (textWidth + kGap.size() + kLeastBar <= room) {
    // For a width of 100 and 48 columns of text, 99 - 48 - 2 leaves 49, which is capped at 40.
    const std::size_t barWidth = std::min(kMostBar, room - textWidth - kGap.size());
    return bar(fraction, barWidth) + std::string(kGap) + text;
  }
  return fitWidth(text, room);
}

}  // namespace

std::string bar(double fraction, std::size_t width) {
  // Leaves at least one cell between the brackets, so even a width of 0 gives three columns.
  const std::size_t inner = std::max<std::size_t>(width, 3) - 2;
  // clamp would let NaN through, and converting NaN to an integer is undefined.
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  const auto filled = static_cast<std::size_t>(std::floor(f * static_cast<double>(inner)));
  std::string out = "[";
  out.append(filled, '=');
  // The head takes the first unfilled cell: at width 12, 0.99 fills 9 of 10 cells and the head is
  // the tenth. A full bar has no head.
  if (filled < inner) {
    out += '>';
    out.append(inner - filled - 1, ' ');
  }
  return out + "]";
}

std::string transferLine(const TransferProgress& p, std::size_t width) {
  const std::size_t room = width > 0 ? width - 1 : 0;
  const std::vector<std::string> pieces = transferPieces(p);
  const std::optional<int> percent = percentOf(p.done, p.total);
  if (!percent) return fitWidth(join(pieces, pieces.size(), kGap), room);
  // Taken from the whole percent, so that the bar and the number beside it agree.
  const double fraction = static_cast<double>(*percent) / 100;
  for (std::size_t count = pieces.size(); count > 1; --count) {
    const std::string text = join(pieces, count, kGap);
    // The same test as in barThen, so a text accepted here is sure to get its bar.
    if (displayWidth(text) + kGap.size() + kLeastBar <= room) return barThen(fraction, text, width);
  }
  return barThen(fraction, pieces.front(), width);
}

std::string transferText(const TransferProgress& p) {
  const std::vector<std::string> pieces = transferPieces(p);
  if (!percentOf(p.done, p.total)) return join(pieces, pieces.size(), ", ");
  // With a total known, the percent comes first and the amounts second, so neither part of the
  // sentence is empty. The column padding is stripped here.
  const std::string& padded = pieces.front();
  const std::vector<std::string> rest(pieces.begin() + 1, pieces.end());
  return padded.substr(padded.find_first_not_of(' ')) + ": " + join(rest, rest.size(), ", ");
}

std::string stepLine(const StepProgress& p, std::size_t width) {
  const std::size_t room = width > 0 ? width - 1 : 0;
  const std::string percent = percentText(p.fraction);
  // 12 + 2 + 4 + 2 = 20 columns that the name may not use.
  const std::size_t fixed = kLeastBar + kGap.size() + displayWidth(percent) + kGap.size();
  if (fixed >= room) return barThen(p.fraction, percent, width);
  // The name is cut to what the smallest bar leaves: a width of 30 gives it 29 - 20 = 9 columns.
  const std::string text = percent + std::string(kGap) + fitWidth(p.name, room - fixed);
  return barThen(p.fraction, text, width);
}

std::string stepText(const StepProgress& p) {
  const std::string percent = percentText(p.fraction);
  return p.name + ": " + percent.substr(percent.find_first_not_of(' '));
}

}  // namespace orrelin::cli
