// The commands of `orrelin`. Each takes the session, talks to the service only through its
// API, writes what the user sees, and returns the exit status (exit_codes.h).
#ifndef ORRELIN_CLI_COMMANDS_H_
#define ORRELIN_CLI_COMMANDS_H_

#include <optional>
#include <string>

#include "cli/session.h"

namespace orrelin::cli {

// The watch (or the service's hint when there is none) and the selected IPSW.
int runStatus(Session& s);

// The catalogue as a table, one row per model.
int runCatalog(Session& s);

// Downloads the IPSW of a catalogue model, shows the transfer, and at the end the path of
// the checked file, which the service has selected. Ctrl-C cancels the download and waits
// for its end.
int runDownload(Session& s, const std::string& productType);

// Selects an IPSW file on disk.
int runChoose(Session& s, const std::string& path);

// Selects `ipsw` when given, shows what will be erased, asks for the confirmation word (or
// takes `confirmation`), starts the restore and follows it. The first Ctrl-C warns what a
// cancelled restore leaves; the second cancels it.
int runRestore(Session& s, const std::optional<std::string>& ipsw,
               const std::optional<std::string>& confirmation);

// Follows the current job to its end (or reports the last one's outcome). Ctrl-C stops
// following and leaves the job running.
int runJob(Session& s);

// Cancels the running job and waits for its end.
int runCancel(Session& s);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_COMMANDS_H_
