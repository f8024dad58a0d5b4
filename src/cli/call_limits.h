// How long `orrelin` waits for each of the service's answers: what the call makes the service
// do, plus a margin, instead of one limit for all. A call that reaches its limit fails as a
// service out of reach (kUnavailable, exit status 3); one that has waited kSlowNotice says so
// on standard error once (loopback_api.h).
#ifndef ORRELIN_CLI_CALL_LIMITS_H_
#define ORRELIN_CLI_CALL_LIMITS_H_

#include <chrono>
#include <string_view>

namespace orrelin::cli {

// After this long without an answer the user is told that the service is slow to answer.
inline constexpr std::chrono::seconds kSlowNotice{5};

// What the service's answer may take, by the service's own bounds (they are not in the
// front-end's headers; a test holds the two together):
//   one detection: 12 s; a status request may first wait for one that is running to end
//   (concurrent status requests share detections), then for its own;
//   the catalogue's fetch and naming: 45 s; the IPSW check of a restore request: 120 s.
inline constexpr std::chrono::seconds kDetectionBound{12};
inline constexpr std::chrono::seconds kCatalogueBound{45};
inline constexpr std::chrono::seconds kIpswCheckBound{120};
// Beyond a bound: the tools ended, the answer written, a loaded machine.
inline constexpr std::chrono::seconds kAnswerMargin{6};

// GET /api/job, POST /api/cancel: they only read or signal the job.
inline constexpr std::chrono::seconds kQuickCallLimit{10};
// GET /api/status.
inline constexpr std::chrono::seconds kStatusCallLimit = 2 * kDetectionBound + kAnswerMargin;
// GET /api/catalog.
inline constexpr std::chrono::seconds kCatalogueCallLimit = kCatalogueBound + kAnswerMargin;
// POST /api/choose, POST /api/download: checks of files and of the stored catalogue.
inline constexpr std::chrono::seconds kFileCheckCallLimit{30};
// POST /api/restore, and any route not named here (such as one that runs the restore's
// checks only): a detection and the IPSW check.
inline constexpr std::chrono::seconds kRestoreChecksCallLimit =
    2 * kDetectionBound + kIpswCheckBound + kAnswerMargin;

// The limit of a call of `method` ("GET", "POST") to `path` ("/api/status").
std::chrono::seconds callLimit(std::string_view method, std::string_view path);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_CALL_LIMITS_H_
