#include "app/flags.h"

#include <optional>

namespace orrelin {
namespace {

std::optional<bool> parseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

CommandLine failure(const std::string& program, const std::string& complaint) {
  CommandLine out;
  out.outcome = CommandLine::Outcome::kError;
  out.message = complaint + "\n" + usageText(program);
  return out;
}

}  // namespace

std::string usageText(const std::string& program) {
  return "Usage of " + program + ":\n  -native\n    \t" + kNativeHelp + "\n";
}

CommandLine parseCommandLine(const std::string& program, const std::vector<std::string>& args) {
  CommandLine out;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;  // first word that is not an option
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure(program, "bad flag syntax: " + arg);
    }
    std::optional<std::string> value;
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h" || name == "help") {
      out.outcome = CommandLine::Outcome::kHelp;
      out.message = usageText(program);
      return out;
    }
    if (name != "native") return failure(program, "flag provided but not defined: -" + name);
    if (!value) {
      out.native = true;
      continue;
    }
    const std::optional<bool> parsed = parseBool(*value);
    if (!parsed) {
      return failure(program, "invalid boolean value \"" + *value + "\" for -native: parse error");
    }
    out.native = *parsed;
  }
  return out;
}

}  // namespace orrelin
