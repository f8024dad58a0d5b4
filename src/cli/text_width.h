// How wide UTF-8 text is on a terminal, for lining up columns and fitting a line into the
// terminal's width: a Cyrillic letter takes two bytes but one column.
#ifndef ORRELIN_CLI_TEXT_WIDTH_H_
#define ORRELIN_CLI_TEXT_WIDTH_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orrelin::cli {

// Columns that `text` takes: one per code point, none for combining marks, zero-width
// characters and control characters, two for East Asian wide and full-width characters; an
// invalid byte takes one (a terminal shows a replacement character for it).
std::size_t displayWidth(std::string_view text);

// `text` followed by blanks up to `width` columns (nothing added when it is as wide already).
std::string padRight(std::string_view text, std::size_t width);
// Blanks before `text` up to `width` columns.
std::string padLeft(std::string_view text, std::size_t width);

// The longest start of `text` that fits into `width` columns, cut between code points. When
// something was cut and `width` > 0, the last column holds "…".
std::string fitWidth(std::string_view text, std::size_t width);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_TEXT_WIDTH_H_
