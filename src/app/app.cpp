#include "app/app.h"

#include "catalog/catalog_routes.h"
#include "device/device_routes.h"
#include "firmware/firmware_routes.h"
#include "jobs/job_routes.h"
#include "restore/restore_routes.h"

#include "base/platform/system_dirs.h"

namespace orrelin {

Env realEnv(HttpClient& http, HttpClient& transfers, const UsbBus& usb) {
  return Env{realProcessLauncher(),
             realFileSystem(),
             realClock(),
             realThreadLauncher(),
             http,
             transfers,
             &usb};
}

App::App(AppConfig c, Env e)
    : config(std::move(c)),
      env(e),
      jobs(env.clock, env.threads),
      selection(env.files),
      tools(env.processes, env.files, config.bin, config.logs),
      catalog(CatalogDeps{env.http, tools, env.clock, config.catalogUrl, config.firmwareHosts}),
      detector(tools.runOperation(), env.clock, env.usb),
      deviceStatus(detector, env.threads, [this] { return selection.selectedIPSW(); }),
      restorer(RestoreDeps{tools, detector, selection, jobs, env.files, env.clock, config.cache,
                           config.logs}),
      downloader(DownloadDeps{catalog, config.firmwareHosts, env.transfers, selection, jobs,
                              env.files, env.threads, &homeDir, env.clock,
                              config.firstResumePause}) {}

App::~App() { jobs.shutdown(); }

Router buildRouter(App& app, const GuardConfig& guard) {
  Router router;
  addDeviceRoutes(router, app.deviceStatus, guard);
  addCatalogRoutes(router, app.catalog, guard);
  addJobRoutes(router, app.jobs, guard);
  addFirmwareRoutes(router, app.selection, app.downloader, app.jobs, guard);
  addRestoreRoutes(router, app.restorer, app.jobs, guard);
  return router;
}

}  // namespace orrelin
