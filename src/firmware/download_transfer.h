// The transfer of one IPSW into its partial file, healed inside the job when the connection
// breaks: the body is asked for again from the first byte missing ("Range: bytes=N-", with
// If-Range naming the first answer's strong ETag, else its Last-Modified) through the same
// redirect rule as the first request. A 206 that continues exactly where the file ends goes
// on into the same file and the same running digest; a 200 (a server that ignores ranges,
// or a file that changed) starts the file, the digest and the progress over; any other
// answer ends the transfer as a first answer would. A transfer that sends nothing for
// kDownloadStallLimit counts as broken.
//
// Only a row with a SHA-256 is resumed: without one nothing would notice a file that
// changed between two attempts and a server that splices the new one onto the old, so
// each further attempt asks for the whole file again (no Range) and starts it over, and
// the job's log says so.
//
// Every body ends where its own head says (its Content-Length, a 206's last byte) and at
// the row's size when that is above 0: a byte beyond fails the transfer with
// kDigestMismatch, so a server that goes on sending never fills the disk.
//
// Between two attempts there is always a pause: the first pause (1 s by default) after an
// attempt that got meaningfully further than the furthest byte reached before
// (kMeaningfulProgress, or a hundredth of the file when that is less), otherwise twice the
// one before (1, 2, 4, 8 s). After kMaxFruitlessAttempts in a row that got no meaningfully
// further, or after kMaxDownloadAttempts in all, the transfer fails with the last one's
// error: a server that breaks at the same place, or creeps on a few bytes a connection,
// can neither keep the job nor spin.
//
// Only a transfer whose first 200 answer has begun is resumed: a first request that fails
// before its body ends the transfer as it did.
//
// The partial file is held for this transfer alone (FileSystem::holdFile) from the first
// byte of a 200 answer to the end, and removed on every failure.
//
// Thread-safety: one thread uses a transfer; the job may be cancelled from any thread.
#ifndef ORRELIN_FIRMWARE_DOWNLOAD_TRANSFER_H_
#define ORRELIN_FIRMWARE_DOWNLOAD_TRANSFER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/env/file_system.h"
#include "base/env/http_client.h"
#include "base/error.h"
#include "base/hashing_writer.h"
#include "base/stall_watch.h"
#include "catalog/firmware.h"
#include "firmware/download.h"

namespace orrelin {

// No byte for this long: the transfer counts as broken and is resumed.
inline constexpr std::chrono::seconds kDownloadStallLimit{60};
// Attempts in a row that get no meaningfully further than the furthest byte reached before
// the transfer fails.
inline constexpr int kMaxFruitlessAttempts = 5;
// Attempts of one transfer in all, the first included.
inline constexpr int kMaxDownloadAttempts = 100;
// How much further than the furthest byte reached before an attempt must get to count as
// progress (or a hundredth of the file, when its length is known and that is less).
inline constexpr std::int64_t kMeaningfulProgress = std::int64_t{1} << 20;
// The error of an attempt that the stall limit ended; %d: the limit in seconds.
inline constexpr const char* kDownloadStalled = "CDN Apple: нет данных %d с";
// The job's log line when a broken transfer of a row without a SHA-256 starts over.
inline constexpr const char* kStartedOverWithoutDigest =
    "связь с CDN прервалась; в каталоге нет SHA-256 этого файла, поэтому загрузка начата "
    "заново\n";

class DownloadTransfer {
 public:
  // `deps` and `row` must outlive the transfer. `job`: the job's context, whose cancellation
  // ends the transfer at once, pauses included. `partial`: the partial file's path.
  DownloadTransfer(const DownloadDeps& deps, const Context& job, const Firmware& row,
                   std::filesystem::path partial);
  // Stops the writer, then removes the partial file unless it was moved into place, then
  // lets go of it. A file that was never held (another transfer's) is not touched.
  ~DownloadTransfer();
  DownloadTransfer(const DownloadTransfer&) = delete;
  DownloadTransfer& operator=(const DownloadTransfer&) = delete;

  // Receives the whole body into the partial file and closes it. Returns the SHA-256 of the
  // body as 64 lower-case hexadecimal digits, or the failure: the HTTP client's error,
  // kRedirectRefused, "CDN Apple: HTTP %d", kDigestMismatch for a body longer than its head
  // declares or than the row's size (when above 0), a file error, or the job's
  // cancellation. Call once.
  Result<std::string> receive();

  // One step, while the file is still held: a file of the same name is replaced, never
  // first removed, so that it is there until the new one takes its place.
  Error moveTo(const std::filesystem::path& finalPath);

 private:
  // How one attempt ended: no error when the whole body is in the file.
  struct Outcome {
    Error error;
    bool resumable = false;  // the body broke off (or stalled): ask again for the rest
  };

  // One exchange (with its redirects); `again`: not the first, so the file is continued
  // (or, without a digest, started over).
  Outcome attempt(bool again);
  // Whether the file now holds meaningfully more than at the last attempt that did.
  bool gotFurther() const;
  // Classifies a failed exchange of the attempt.
  Outcome broken(const Error& error, bool redirected, const StallWatch& watch) const;
  HttpRequest request(std::string url, bool redirected) const;
  // The body sink of every exchange.
  Result<BodyStep> take(const HttpResponse& head, std::string_view piece);
  // Whether `head` answers the attempt with body bytes (a 200, or a 206 to a resume).
  bool carriesBody(const HttpResponse& head) const;
  // Takes the attempt's answer: a 200 starts over, a 206 is checked against the file.
  Error accept(const HttpResponse& head);
  Error startOver(const HttpResponse& head);
  Error checkContinuation(const HttpResponse& head);
  // Holds the partial file and starts its writer, or empties the held file and starts a new
  // writer (and so a new digest).
  Error openEmpty();

  const DownloadDeps& d_;
  const Context job_;
  const Firmware& row_;
  const std::filesystem::path partial_;
  std::unique_ptr<HeldFile> file_;
  std::unique_ptr<HashingWriter> writer_;
  bool moved_ = false;

  std::int64_t received_ = 0;  // bytes of the current body in the file
  // The bytes the file held at the end of the last attempt that got meaningfully further.
  std::int64_t furthest_ = 0;
  // The body's whole length as its 200 answer (or a 206 after one without it) declared it.
  std::optional<std::int64_t> length_;
  std::string validator_;  // the If-Range of a resume; empty: none known

  // The current attempt's.
  bool resuming_ = false;  // it continues the file: a Range was asked for
  bool answered_ = false;  // its 200 or 206 was taken
  // Where its body must end, in bytes of the file: the least of what its head declared and
  // the row's size; none while neither is known.
  std::optional<std::int64_t> end_;
  Error refusal_;  // the sink's error: it ends the transfer, whatever the client says
  StallWatch* watch_ = nullptr;
};

}  // namespace orrelin

#endif  // ORRELIN_FIRMWARE_DOWNLOAD_TRANSFER_H_
