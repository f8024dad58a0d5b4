// The command line of `orrelin`, read with CLI11, with Russian help and complaints:
//
//   orrelin [--json] [--service-url URL (--token-file FILE | --token TOKEN)] COMMAND [ARGUMENT]
//           [--confirm WORD]
//
// Options may stand before or after the command. Without --service-url and a token (the
// variables ORRELIN_SERVICE_URL and ORRELIN_TOKEN, which the options override) the front-end
// starts the service beside it. A token given as --token is visible to other programs in the
// process list: it still works, with a note that says so and how to pass it instead.
#ifndef ORRELIN_CLI_COMMAND_LINE_H_
#define ORRELIN_CLI_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrelin::cli {

enum class Command { kStatus, kCatalog, kDownload, kChoose, kRestore, kJob, kCancel };

struct Invocation {
  Command command = Command::kStatus;
  std::string argument;                     // download: the model; choose: the file
  std::optional<std::string> ipsw;          // restore: the file to select first
  std::optional<std::string> confirmation;  // restore: --confirm
  bool json = false;
  std::string serviceUrl;  // with a token: attach to this service instead of starting one
  std::string token;
  // --token-file: the token is read from this file (token_file.h) in place of `token`.
  std::string tokenFile;
};

struct ParsedCommandLine {
  enum class Outcome { kRun, kHelp, kUsageError };
  Outcome outcome = Outcome::kRun;
  Invocation invocation;
  // kHelp: the help text (for standard output); kUsageError: the complaint and where help is
  // (for standard error). Both end with a line feed.
  std::string message;
  // kRun: what to tell the user on standard error before the command runs (each note ends
  // with a line feed); empty when there is nothing to tell.
  std::string notes;
};

// The note on a token given on the command line.
inline constexpr const char* kTokenOnCommandLine =
    "orrelin: токен из --token виден другим программам и пользователям этого компьютера в "
    "списке процессов (ps, /proc/PID/cmdline); передавайте его в переменной ORRELIN_TOKEN или в "
    "файле, доступном только вам: --token-file ФАЙЛ\n";

// `args` are the arguments after the program's name, as UTF-8. `envUrl` and `envToken` are
// the values of ORRELIN_SERVICE_URL and ORRELIN_TOKEN ("" when unset).
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, std::string_view envUrl,
                                   std::string_view envToken);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_COMMAND_LINE_H_
