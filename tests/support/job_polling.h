// Following a service's job from a test: GET /api/job asked again and again until the record
// says what the test waits for.
#ifndef ORRELIN_TESTS_SUPPORT_JOB_POLLING_H_
#define ORRELIN_TESTS_SUPPORT_JOB_POLLING_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace orrelin::testing {

// How long a test follows a job before it gives up: a safety net for a broken build only,
// never what a test relies on (every wait ends on the job's own change long before).
inline constexpr std::chrono::seconds kJobPollingBound{60};

// Asks GET /api/job of the service on `port` until `done` holds for the answer's body and
// returns that body; after `bound` returns the last body, for which `done` does not hold (so
// the test's own check fails, showing the record).
std::string pollJobUntil(std::uint16_t port, const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds bound = kJobPollingBound);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_JOB_POLLING_H_
