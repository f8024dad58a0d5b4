/*
 * Carries one run of the program from its arguments to its exit code. The command line and
 * environment are parsed first, then the token and the service's address are settled, starting a
 * service when no address was given. Only then are the API and the session built and the chosen
 * command run. Each failure on the way returns at once with its own message and exit code.
 */
#include "cli/run.h"

#include <memory>
#include <optional>

#include "base/json/writer.h"
#include "base/platform/environment.h"
#include "base/platform/std_streams.h"
#include "base/utf8_path.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/interrupts.h"
#include "cli/loopback_api.h"
#include "cli/program_args.h"
#include "cli/service_launch.h"
#include "cli/service_url.h"
#include "cli/token_file.h"

namespace orrelin::cli {
namespace {

int dispatch(Session& s, const Invocation& inv) {
  switch (inv.command) {
    case Command::kStatus:
      return runStatus(s);
    case Command::kCatalog:
      return runCatalog(s);
    case Command::kDownload:
      return runDownload(s, inv.argument);
    case Command::kChoose:
      return runChoose(s, inv.argument);
    case Command::kRestore:
      return runRestore(s, inv.ipsw, inv.confirmation);
    case Command::kJob:
      return runJob(s);
    case Command::kCancel:
      return runCancel(s);
  }
  // Reached only by a value that matches none of the cases, since each case returns.
  return kExitUsage;
}

// Reports that there is no service to talk to.
int noService(Console& console, bool json, const Error& e) {
  console.err(e.text() + "\n");
  // The message is on standard error already; with JSON asked for, standard output gets an object
  // too, so that a caller parsing it does not find it empty.
  if (json) {
    json::Writer w;
    w.beginObject();
    w.key("error");
    w.string(e.text());
    w.endObject();
    console.out(std::move(w).finish());
  }
  return kExitNoService;
}

}  // namespace

int runFrontEnd(int argc, char** argv) {
  // Comes before the first write, so that no output precedes the switch.
  useBinaryStandardStreams();
  Console& console = realConsole();
  const ParsedCommandLine line =
      parseCommandLine(programArguments(argc, argv), environmentVariable("ORRELIN_SERVICE_URL"),
                       environmentVariable("ORRELIN_TOKEN"));
  if (line.outcome == ParsedCommandLine::Outcome::kHelp) {
    console.out(line.message);
    return kExitOk;
  }
  if (line.outcome == ParsedCommandLine::Outcome::kUsageError) {
    console.err(line.message);
    return kExitUsage;
  }
  const Invocation& inv = line.invocation;
  // Notes go to standard error and leave standard output to the command's own result.
  console.err(line.notes);

  // Declared before the API, so that the service ends after the last call.
  std::unique_ptr<RunningService> service;
  std::string url = inv.serviceUrl;
  std::string token = inv.token;
  if (!inv.tokenFile.empty()) {
    Result<std::string> read = readTokenFile(pathFromUtf8(inv.tokenFile));
    if (!read.ok()) {
      console.err("orrelin: " + read.error().text() + "\n");
      return kExitUsage;
    }
    // The file's token replaces the one from the invocation.
    token = std::move(read.value());
  }
  // No address means starting our own service. Its address and token replace both values above,
  // even a token read from a file.
  if (url.empty()) {
    Result<std::filesystem::path> program = serviceBesideUs();
    if (!program.ok()) return noService(console, inv.json, program.error());
    Result<std::unique_ptr<RunningService>> started = startService(program.value());
    if (!started.ok()) return noService(console, inv.json, started.error());
    // Moved to the outer variable, because the service must outlive this block.
    service = std::move(started.value());
    url = service->lines().baseUrl;
    token = service->lines().token;
  }
  Result<ServiceAddress> address = parseServiceUrl(url);
  if (!address.ok()) {
    // A bad address from a service we started counts as no service; one that the user gave is a
    // usage error.
    if (service) return noService(console, inv.json, address.error());
    console.err("orrelin: " + address.error().text() + "\n");
    return kExitUsage;
  }
  LoopbackApi api(address.value(), token, console, realClock());
  // The session uses the API built just above, so both stay in this scope until the command
  // returns.
  Session session{api, console, realInterrupts(), realClock(), inv.json};
  return dispatch(session, inv);
}

}  // namespace orrelin::cli
