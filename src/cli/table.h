// A table of text in aligned columns, measured in terminal columns (text_width.h), so that
// Cyrillic cells line up as well as ASCII ones.
#ifndef ORRELIN_CLI_TABLE_H_
#define ORRELIN_CLI_TABLE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace orrelin::cli {

enum class Align { kLeft, kRight };

struct Column {
  std::string title;
  Align align = Align::kLeft;
  // The column that gives way when the table is wider than allowed.
  bool shrinks = false;
};

// The header line and one line per row, each ended by a line feed; columns are two blanks
// apart and no line ends in blanks. A row with fewer cells than columns is filled with empty
// cells; cells beyond the columns are dropped. Cells are shown with their control characters
// made visible (visible_text.h), line feeds included. When `maxWidth` is not 0 and the lines
// would be wider, the cells of the shrinking column are cut (ending in "…"), down to the width
// of its title at the least; the table may then still be wider than `maxWidth`.
std::string layoutTable(const std::vector<Column>& columns,
                        const std::vector<std::vector<std::string>>& rows,
                        std::size_t maxWidth = 0);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_TABLE_H_
