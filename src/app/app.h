// The App record: one per process, made at start-up and alive until the process ends. It
// owns the service's components and wires each to the seams it needs; it holds no handler
// logic of its own. This folder is the only code that knows every subsystem.
//
// Thread-safety: the configuration is written before serving starts and never changes;
// each component guards its own state.
#ifndef ORRELIN_APP_APP_H_
#define ORRELIN_APP_APP_H_

#include <chrono>
#include <filesystem>
#include <string>

#include "base/env/clock.h"
#include "base/env/file_system.h"
#include "base/env/http_client.h"
#include "base/env/process.h"
#include "base/env/threads.h"
#include "catalog/catalog_cache.h"
#include "catalog/firmware_hosts.h"
#include "device/detection.h"
#include "device/device_status.h"
#include "device/tool_runner.h"
#include "device/usb_bus.h"
#include "firmware/download.h"
#include "firmware/ipsw_selection.h"
#include "jobs/job_tracker.h"
#include "restore/restorer.h"
#include "service/router.h"
#include "service/session_guard.h"

namespace orrelin {

struct AppConfig {
  std::string token;
  std::filesystem::path bin;    // the device tools' directory
  std::filesystem::path cache;  // the service's cache directory
  std::filesystem::path logs;   // cache / "Logs": restore logs, the tools' working directory
  std::string catalogUrl;       // the firmware catalogue's endpoint
  FirmwareHosts firmwareHosts;  // the hosts a firmware download may come from
  // The first pause between attempts of a broken download (download_transfer.h).
  std::chrono::milliseconds firstResumePause = kFirstResumePause;
};

// The outside world as the service reaches it (leveldb's Env): the real implementations at
// start-up, fakes in tests. Every one must outlive the App.
struct Env {
  ProcessLauncher& processes;
  FileSystem& files;
  const Clock& clock;
  ThreadLauncher& threads;
  HttpClient& http;             // the shared client: redirects followed, a limit on each exchange
  HttpClient& transfers;        // the firmware download's client: no limit on an exchange
  const UsbBus* usb = nullptr;  // what the USB bus shows; none: detection runs every tool
};

// The real implementations, with the HTTP clients and the USB bus made at start-up.
Env realEnv(HttpClient& http, HttpClient& transfers, const UsbBus& usb);

class App {
 public:
  App(AppConfig config, Env env);
  // Cancels a running job and waits for its worker before the components go.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig config;
  const Env env;

  JobTracker jobs;
  IpswSelection selection;
  ToolRunner tools;
  CatalogCache catalog;
  WatchDetector detector;
  DeviceStatus deviceStatus;
  Restorer restorer;
  Downloader downloader;
};

// Registers every route, bound to `app` (which must outlive the router). The reading routes
// pass the Host check only; the state-changing routes pass the whole session guard.
Router buildRouter(App& app, const GuardConfig& guard);

}  // namespace orrelin

#endif  // ORRELIN_APP_APP_H_
