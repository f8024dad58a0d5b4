/*
 * Overrides the hooks that CLI11 calls while it builds a help text, so options and subcommands
 * alike end up in line(), which does the alignment.
 */
#include "cli/help_formatter.h"

#include "cli/text_width.h"

namespace orrelin::cli {

// The two leading spaces count towards the column. With a column of 10, a name 7 wide is padded by
// one space, while a name 8 wide fills it and sends the description to the next line, indented by
// 10.
std::string HelpFormatter::line(const std::string& name, const std::string& description) const {
  const std::string first = "  " + name;
  if (displayWidth(first) >= column_width_) {
    return first + "\n" + std::string(column_width_, ' ') + description + "\n";
  }
  return padRight(first, column_width_) + description + "\n";
}

std::string HelpFormatter::make_option(const CLI::Option* opt, bool positional) const {
  return line(make_option_name(opt, positional) + make_option_opts(opt), make_option_desc(opt));
}

std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool positional) const {
  if (positional && !opt->get_type_name().empty()) return get_label(opt->get_type_name());
  return CLI::Formatter::make_option_name(opt, positional);
}

// A positional's type is already shown as its name, so adding CLI11's option details would repeat
// it.
std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  return opt->get_positional() ? "" : CLI::Formatter::make_option_opts(opt);
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
  std::string name = sub->get_display_name(true);
  for (const CLI::Option* opt :
       sub->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
    name += " " + make_option_usage(opt);
  }
  return line(name, sub->get_description());
}

}  // namespace orrelin::cli
