/*
 * Builds a grid of cells with the header as row 0, measures each column, cuts one column if the
 * table is too wide, then pads and joins the lines. Cells are made visible before they are
 * measured, so the widths match what is printed.
 */
#include "cli/table.h"

#include <algorithm>
#include <numeric>

#include "cli/text_width.h"
#include "cli/visible_text.h"

namespace orrelin::cli {
namespace {

constexpr std::size_t kGap = 2;

std::string trimRight(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

std::string layoutTable(const std::vector<Column>& columns,
                        const std::vector<std::vector<std::string>>& rows, std::size_t maxWidth) {
  const std::size_t n = columns.size();
  if (n == 0) return "";
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size() + 1);
  std::vector<std::string> header;
  for (const Column& c : columns) header.push_back(c.title);
  cells.push_back(std::move(header));
  for (const auto& row : rows) {
    std::vector<std::string> line;
    line.reserve(n);
    for (std::size_t i = 0; i < std::min(row.size(), n); ++i) line.push_back(visible(row[i]));
    line.resize(n);
    cells.push_back(std::move(line));
  }

  std::vector<std::size_t> widths(n, 0);
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < n; ++i) widths[i] = std::max(widths[i], displayWidth(line[i]));
  }
  const std::size_t total = std::accumulate(widths.begin(), widths.end(), (n - 1) * kGap);
  if (maxWidth != 0 && total > maxWidth) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!columns[i].shrinks) continue;
      const std::size_t least = displayWidth(columns[i].title);
      const std::size_t excess = total - maxWidth;
      // The comparison keeps the unsigned subtraction from wrapping. Widths of 27, 8 and 6 with
      // two gaps make 45: a limit of 40 leaves the first column 22, while a limit of 10 gives 0,
      // which is raised to the title's width.
      widths[i] = std::max(least, widths[i] > excess ? widths[i] - excess : 0);
      // Starts at 1 because the header always fits: the width is never less than the title's.
      for (std::size_t r = 1; r < cells.size(); ++r) cells[r][i] = fitWidth(cells[r][i], widths[i]);
      // Only the first column marked as shrinking gives way.
      break;
    }
  }

  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) text.append(kGap, ' ');
      text += columns[i].align == Align::kRight ? padLeft(line[i], widths[i])
                                                : padRight(line[i], widths[i]);
    }
    out += trimRight(std::move(text)) + "\n";
  }
  return out;
}

}  // namespace orrelin::cli
