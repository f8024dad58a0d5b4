// The firmware download: a model is checked against the stored catalogue and, as the
// service's job, its IPSW is transferred from Apple's CDN into the user's download folder. The file
// is written and hashed on the way, compared with the catalogue's SHA-256, moved into place by one
// atomic rename and then selected for the next restore.
//
// Thread-safety: every method may be called from any thread; the Downloader keeps no state
// of its own beyond its configuration.
#ifndef ORRELIN_FIRMWARE_DOWNLOAD_H_
#define ORRELIN_FIRMWARE_DOWNLOAD_H_

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/env/clock.h"
#include "base/env/file_system.h"
#include "base/env/http_client.h"
#include "base/env/threads.h"
#include "base/error.h"
#include "catalog/catalog_cache.h"
#include "catalog/firmware.h"
#include "catalog/firmware_hosts.h"
#include "firmware/ipsw_selection.h"
#include "jobs/job_start.h"
#include "jobs/job_tracker.h"

namespace orrelin {

inline constexpr const char* kModelNotInCatalog = "модель отсутствует в каталоге";
inline constexpr const char* kVersionNotSigned = "каталог не подтверждает подпись этой версии IPSW";
inline constexpr const char* kLinkNotApple = "ссылка не принадлежит CDN Apple";
inline constexpr const char* kRedirectRefused = "неразрешённый редирект CDN";
inline constexpr const char* kCdnHttpStatus = "CDN Apple: HTTP %d";
inline constexpr const char* kDigestMismatch = "SHA-256 не совпадает";
inline constexpr const char* kBadFileName = "каталог называет недопустимое имя файла";
inline constexpr const char* kDownloadCanceled = "загрузка отменена";
// The partial file is held by another transfer (another service on the same home folder).
inline constexpr const char* kPartialFileBusy = "этот файл уже загружается другим процессом";
// Followed by ": " and the path: a link, a FIFO, a directory or the like at the partial
// file's name, which the download neither follows nor removes.
inline constexpr const char* kPartialFileNotRegular =
    "на месте частичного файла загрузки лежит не обычный файл";
// Followed by ": " and the path: the download folder is a link, not a folder, or another
// user's.
inline constexpr const char* kFolderNotPrivate =
    "папка загрузки должна быть обычной папкой текущего пользователя";
inline constexpr const char* kDownloadStarting = "Загрузка ";
// The job's message while a final file that is there already is hashed, followed by the
// file's name.
inline constexpr const char* kCheckingPresentFile = "Проверка SHA-256 уже загруженного файла ";
// The message of a download completed by a final file that was there already.
inline constexpr const char* kPresentFileSelected =
    "Файл уже был загружен, его SHA-256 совпадает с каталогом: он выбран для прошивки без "
    "новой загрузки";
// The most requests a download makes before one more redirect is refused: the first and
// five redirects.
inline constexpr int kMaxDownloadRequests = 6;

// The pause before every further attempt of a broken transfer; it doubles after each
// attempt in a row that got no further (download_transfer.h).
inline constexpr std::chrono::milliseconds kFirstResumePause{1000};

// The download folder below the user's home directory, and the ending of a partial file.
inline constexpr const char* kDownloadsFolder = "Downloads";
inline constexpr const char* kFirmwareFolder = "Orrelin Firmware";
inline constexpr const char* kPartialSuffix = ".part";

// The file name of a catalogue row's `filename`: its last path element (after the last "/"
// or "\"). Fails (kInvalid, kBadFileName) when that is empty, "." or "..", or holds a NUL.
Result<std::string> downloadFileName(std::string_view filename);

// What the download needs of the rest of the service; every reference must outlive the
// Downloader.
struct DownloadDeps {
  const CatalogCache& catalog;  // the stored rows; never fetched here
  const FirmwareHosts& hosts;   // the hosts a link and every redirect must name
  HttpClient& http;             // without a limit on the exchange: a transfer takes its time
  IpswSelection& selection;     // a completed download selects its file
  JobTracker& jobs;
  FileSystem& files;
  ThreadLauncher& threads;  // the thread that writes and hashes beside the transfer
  // The user's home directory, looked up at each download.
  std::function<Result<std::filesystem::path>()> homeDir;
  const Clock& clock;  // the stall limit and the pauses between attempts
  // The first pause between attempts (tests: zero, for no pauses).
  std::chrono::milliseconds firstResumePause = kFirstResumePause;
};

class Downloader {
 public:
  explicit Downloader(DownloadDeps deps) : d_(std::move(deps)) {}

  // The job that downloads the IPSW of the model `productType` (its subject is the product
  // type), for JobTracker::startJob. Reads only the stored catalogue and starts nothing.
  // Fails with kNotFound (kModelNotInCatalog) when no row of that product type is stored
  // (letter case counts), kInvalid (kVersionNotSigned) when the row is not signed, or
  // kInvalid (kLinkNotApple) when its link is not on one of the hosts.
  Result<JobStart> downloadJob(std::string_view productType) const;

  // The download worker: fetches `row` into the download folder and selects it. Returns the
  // outcome for the job record. On any failure the partial file is gone (unless another
  // transfer holds it: then it is that transfer's and stays) and an earlier file of the
  // same name is untouched; the selection changes only on success. Stops, failing with
  // kDigestMismatch, as soon as the body is longer than its answer declares or than the
  // row's size (when above 0). A body that breaks off is asked for again from where it broke,
  // or from its start when the row has no SHA-256 (download_transfer.h).
  // Removes the partial files that no running transfer holds from the folder first.
  //
  // A final file that is there already with the row's SHA-256 completes the download
  // without a transfer: it is hashed (the job's message kCheckingPresentFile, its progress
  // the bytes read), selected, and the job completes with kPresentFileSelected. Without a
  // digest in the row, or for anything but a regular file of the row's size (when above
  // 0), the file is not read; with another digest, or when it cannot be read, the download
  // runs.
  Error performDownload(const Context& context, const Firmware& row) const;

 private:
  // Whether the final file at `path` is there already with the row's digest (see
  // performDownload). Fails only with the job's cancellation.
  Result<bool> presentFileMatches(const Context& context, const Firmware& row,
                                  const std::string& name, const std::filesystem::path& path) const;

  DownloadDeps d_;
};

}  // namespace orrelin

#endif  // ORRELIN_FIRMWARE_DOWNLOAD_H_
