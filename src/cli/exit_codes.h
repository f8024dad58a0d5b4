// The exit statuses of the `orrelin` command line, which scripts tell apart.
#ifndef ORRELIN_CLI_EXIT_CODES_H_
#define ORRELIN_CLI_EXIT_CODES_H_

namespace orrelin::cli {

inline constexpr int kExitOk = 0;
// The operation failed: the service refused it, or the job it started ended "failed".
inline constexpr int kExitFailed = 1;
// The command line was not understood.
inline constexpr int kExitUsage = 2;
// The service could not be started, or could not be reached.
inline constexpr int kExitNoService = 3;

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_EXIT_CODES_H_
