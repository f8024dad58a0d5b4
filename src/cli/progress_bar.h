// The text of a progress display, without any output: the one-line bar that a terminal
// redraws in place, and the plain sentence written now and then when the output is not a
// terminal. Used for the download's transfer and for the steps of the restore tool.
#ifndef ORRELIN_CLI_PROGRESS_BAR_H_
#define ORRELIN_CLI_PROGRESS_BAR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orrelin::cli {

struct TransferProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;                // 0: not known
  std::optional<double> bytesPerSecond;  // not measured yet: no rate and no time left
};

struct StepProgress {
  std::string name;  // what the step does, for the user
  double fraction = 0;
};

// "[=====>    ]" of exactly `width` columns (at least 3), filled to `fraction` (clamped to
// 0..1).
std::string bar(double fraction, std::size_t width);

// "[====>   ]  53%  1,5 ГБ из 2,8 ГБ  12,3 МБ/с  осталось 1:45", narrower than `width`
// columns, so that a terminal of that width never wraps it: the bar takes what room is left
// (up to 40 columns); when room is short the time left goes first, then the rate, then the
// amounts, then the bar. Without a known total: "1,5 ГБ  12,3 МБ/с".
std::string transferLine(const TransferProgress& p, std::size_t width);

// "53%: 1,5 ГБ из 2,8 ГБ, 12,3 МБ/с, осталось 1:45" (without a known total: "1,5 ГБ, ...").
std::string transferText(const TransferProgress& p);

// "[===>    ]  51%  загрузка файловой системы", narrower than `width` columns (the name is
// cut first, then the bar).
std::string stepLine(const StepProgress& p, std::size_t width);

// "загрузка файловой системы: 51%"
std::string stepText(const StepProgress& p);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_PROGRESS_BAR_H_
