// The service's command line, parsed with the rules of the common "flag" convention:
// options start with one or two dashes, a boolean takes an optional "=value", parsing stops
// at the first word that is not an option (or after "--"), and the rest is ignored.
#ifndef ORRELIN_APP_FLAGS_H_
#define ORRELIN_APP_FLAGS_H_

#include <string>
#include <vector>

namespace orrelin {

inline constexpr const char* kNativeHelp = "start the local service for the Windows desktop app";

struct CommandLine {
  enum class Outcome { kRun, kHelp, kError };
  Outcome outcome = Outcome::kRun;
  bool native = false;
  // kHelp and kError: the text for standard error (the complaint, then the usage summary).
  std::string message;
};

// `args` are the words after the program name.
CommandLine parseCommandLine(const std::string& program, const std::vector<std::string>& args);

// The usage summary: "Usage of <program>:" and each option with its help text.
std::string usageText(const std::string& program);

}  // namespace orrelin

#endif  // ORRELIN_APP_FLAGS_H_
