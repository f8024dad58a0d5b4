// CLI11's help layout, fitted to Russian texts: the first column is measured in terminal
// columns (CLI11 counts bytes, which pushes Cyrillic placeholders out of line), positional
// arguments are shown by their placeholder alone ("ФАЙЛ", not "file ФАЙЛ"), and each command
// in the list shows its arguments ("download МОДЕЛЬ").
#ifndef ORRELIN_CLI_HELP_FORMATTER_H_
#define ORRELIN_CLI_HELP_FORMATTER_H_

#include <CLI/CLI.hpp>
#include <string>

namespace orrelin::cli {

class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* opt, bool positional) const override;
  std::string make_option_name(const CLI::Option* opt, bool positional) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;
  std::string make_subcommand(const CLI::App* sub) const override;

 private:
  // One line of help: `name` in the first column, `description` after it (on the next line
  // when the name fills the column).
  std::string line(const std::string& name, const std::string& description) const;
};

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_HELP_FORMATTER_H_
