/*
 * Formats numbers for display. Out-of-range input is clamped rather than refused, and formatRate
 * builds on formatBytes, so both round alike.
 */
#include "cli/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orrelin::cli {
namespace {

constexpr const char* kUnits[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
constexpr int kLastUnit = 4;

// `value` with one decimal, the decimal point written as a comma.
std::string oneDecimal(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  std::string text(buf);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

}  // namespace

std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(std::max<std::int64_t>(bytes, 0)) + " Б";
  int unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024 && unit < kLastUnit) {
    value /= 1024;
    ++unit;
  }
  // From 99.95 on, one decimal would round to "100,0", so whole units take over: 1536 bytes give
  // "1,5 КБ", 153.2 MiB give "153 МБ".
  if (value < 99.95) return oneDecimal(value) + " " + kUnits[unit];
  const double whole = std::round(value);
  // Rounding can reach the next unit: 1023.7 МБ becomes 1024 and is shown as "1,0 ГБ".
  if (whole >= 1024 && unit < kLastUnit) return oneDecimal(whole / 1024) + " " + kUnits[unit + 1];
  return std::to_string(static_cast<std::int64_t>(whole)) + " " + kUnits[unit];
}

std::string formatRate(double bytesPerSecond) {
  // The upper bound stays below the int64 maximum, so the cast cannot overflow.
  const double clamped = std::clamp(bytesPerSecond, 0.0, 9.0e18);
  return formatBytes(static_cast<std::int64_t>(clamped)) + "/с";
}

std::string formatDuration(double seconds) {
  // 359999 seconds is 99:59:59, the longest duration shown.
  const double clamped = std::clamp(seconds, 0.0, 359999.0);
  // 6.2 seconds become 7, shown as "0:07".
  const auto total = static_cast<long long>(std::ceil(clamped));
  const long long h = total / 3600;
  const long long m = total / 60 % 60;
  const long long s = total % 60;
  char buf[32];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
  }
  return buf;
}

std::optional<int> percentOf(std::int64_t done, std::int64_t total) {
  if (total <= 0) return std::nullopt;
  std::int64_t bounded = std::clamp<std::int64_t>(done, 0, total);
  if (total > std::numeric_limits<std::int64_t>::max() / 100) {
    // done * 100 would not fit: a hundredth of each is as good at this size.
    bounded /= 100;
    // The total was above max / 100, so it cannot become 0 here.
    total /= 100;
  }
  return static_cast<int>(bounded * 100 / total);
}

}  // namespace orrelin::cli
