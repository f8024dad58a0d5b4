#include "service/app.h"

namespace orrelin {

App::App(AppConfig config)
    : token(std::move(config.token)),
      bin(std::move(config.bin)),
      cache(std::move(config.cache)),
      logs(std::move(config.logs)) {}

App::~App() {
  CancelHandle running;
  {
    std::lock_guard lock(mu);
    running = cancel;
  }
  running.cancel();
  std::jthread last;
  {
    std::lock_guard lock(workerMu);
    last = std::move(worker);
  }
  // `last` joins here, before the fields the worker uses are destroyed.
}

}  // namespace orrelin
