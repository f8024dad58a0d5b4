// Byte counts, rates, durations and shares as a Russian reader expects them: binary units
// with Russian abbreviations ("Б", "КБ", "МБ", "ГБ", "ТБ") and a decimal comma.
#ifndef ORRELIN_CLI_UNITS_H_
#define ORRELIN_CLI_UNITS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace orrelin::cli {

// "512 Б", "1,5 КБ", "153 МБ", "2,8 ГБ": the largest unit that the count reaches, one
// decimal below 100 units and none from there on. A negative count reads as 0.
std::string formatBytes(std::int64_t bytes);

// formatBytes of the rate rounded down, followed by "/с".
std::string formatRate(double bytesPerSecond);

// "0:07", "4:07", "1:05:03"; seconds rounded up, so that a last second still shows.
std::string formatDuration(double seconds);

// The whole percentage of `done` in `total`, rounded down, within 0..100; nullopt when the
// total is not known (0 or less).
std::optional<int> percentOf(std::int64_t done, std::int64_t total);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_UNITS_H_
