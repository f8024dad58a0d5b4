/*
 * Brings the service up in a fixed sequence and then blocks in the HTTP server. The command line
 * decides first whether anything runs; after that, a step that reports an Error returns through
 * fatal, which writes one stderr line and gives exit status 1. The settings feed both HTTP
 * clients, the USB bus and the App, and the router is built over that App once the listener has
 * its port.
 */
#include "app/startup.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/flags.h"
#include "app/settings.h"
#include "base/env/http_client.h"
#include "base/platform/descriptor_limit.h"
#include "base/platform/std_streams.h"
#include "base/platform/system_dirs.h"
#include "base/platform/system_time_zone.h"
#include "base/platform/termination.h"
#include "base/random_token.h"
#include "base/time_stamp.h"
#include "service/http_server.h"

namespace orrelin {
namespace {

constexpr std::size_t kTokenBytes = 24;

int fatal(const std::string& message) {
  const std::string line = fatalLinePrefix(SystemClock::now()) + " " + message + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace

int runService(int argc, char** argv) {
  useBinaryStandardStreams();
  // Before the first time stamp (a fatal line may be the next thing written).
  followSystemTimeZone();
  const std::string program = argc > 0 ? argv[0] : "orrelin-service";
  // Skips the program name: argc 3 gives two arguments. With argc 0 both ends are argv, so the
  // range is empty instead of starting beyond its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine line = parseCommandLine(program, args);
  if (line.outcome != CommandLine::Outcome::kRun) {
    std::fputs(line.message.c_str(), stderr);
    return line.outcome == CommandLine::Outcome::kHelp ? 0 : 2;
  }
  if (!line.native) return fatal(kLaunchDesktopApp);
  ignoreWriteSignals();
  const std::optional<std::uint64_t> descriptors = raiseDescriptorLimit();
  // The HTTP library before any thread starts; the settings once.
  if (Error e = initHttpClients()) return fatal(e.text());
  const Settings settings = readSettings();
  Result<std::unique_ptr<HttpClient>> http =
      makeHttpClient({.exchangeLimit = kSharedHttpLimit, .extraCaFile = settings.extraCaBundle});
  if (!http.ok()) return fatal(http.error().text());
  // No exchange limit on this second client, so a transfer may take longer than the 45 seconds
  // that the shared client allows.
  Result<std::unique_ptr<HttpClient>> transfers =
      makeHttpClient({.exchangeLimit = std::nullopt, .extraCaFile = settings.extraCaBundle});
  if (!transfers.ok()) return fatal(transfers.error().text());

  const std::unique_ptr<UsbBus> usb = makeUsbBus(settings.sysfsRoot);
  // The owners of these three objects are declared before app and server, so they are destroyed
  // after them.
  const Env env = realEnv(*http.value(), *transfers.value(), *usb);
  Result<std::filesystem::path> installDir = executableDir();
  if (!installDir.ok()) return fatal(installDir.error().text());
  Result<std::filesystem::path> userCache = userCacheDir();
  if (!userCache.ok()) return fatal(userCache.error().text());
  const std::filesystem::path cache = userCache.value() / kCacheDirName;
  const std::filesystem::path logs = cache / kLogsDirName;
  if (Error e = env.files.makeDirs(cache, kPrivateDirPermission)) return fatal(e.text());
  if (Error e = env.files.makeDirs(logs, kPrivateDirPermission)) return fatal(e.text());

  Result<std::string> token = randomHexToken(kTokenBytes);
  if (!token.ok()) return fatal(token.error().text());

  App app(AppConfig{token.value(), installDir.value() / "bin", cache, logs, settings.catalogUrl,
                    settings.firmwareHosts, settings.firstResumePause},
          env);
  // Before any other thread starts: a termination signal cancels the running job and
  // waits until its worker has recorded the outcome and closed its log, so that no
  // restore tool is left running with nobody reading its output.
  handleTerminationSignals([&app] { app.jobs.shutdown(); });

  HttpServer server(limitsForDescriptors(descriptors));
  // Port 0 lets the system pick a free port, so server.port() is read only after this call has
  // succeeded.
  if (Error e = server.listen("127.0.0.1", 0)) return fatal(e.text());
  const Router router = buildRouter(app, GuardConfig{app.config.token, server.port()});

  const std::string lines =
      "http://127.0.0.1:" + std::to_string(server.port()) + "\n" + app.config.token + "\n";
  // Address first, token second. Standard output to a pipe is usually buffered, so without the
  // flush a reader could wait for these lines while serve blocks.
  std::fputs(lines.c_str(), stdout);
  std::fflush(stdout);

  Error served = server.serve(router);
  // Any return from serve counts as a failure: even without an error the exit status is 1.
  return fatal(served ? served.text() : "serve: stopped");
}

}  // namespace orrelin
