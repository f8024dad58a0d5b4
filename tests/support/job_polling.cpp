/*
 * Polls over HTTP without sleeping, yielding the processor between requests.
 */
#include "support/job_polling.h"

#include <thread>

#include "support/raw_http.h"

namespace orrelin::testing {

std::string pollJobUntil(std::uint16_t port, const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::string record = call(port, {.path = "/api/job"}).body;
  // done is tested before the clock, so a body that satisfies it ends the loop even past the
  // deadline.
  while (!done(record) && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
    record = call(port, {.path = "/api/job"}).body;
  }
  return record;
}

}  // namespace orrelin::testing
