#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/https/module_image.h"
#include "base/internal/os_error.h"
#include "base/internal/sha256.h"
#include "base/utf8_path.h"

namespace orrelin {
namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Where the copy is written: a descriptor open for writing, and what kind of copy it is.
struct Place {
  Descriptor fd;
  std::string debugText;
  bool sealable = false;
};

// A file with no name in `folder`, of the user alone: one made unnamed (O_TMPFILE), else a
// 0600 file made in a fresh 0700 folder (mkdtemp) that is opened without following links,
// checked to be the user's own, and removed with its folder at once.
Result<Place> unnamedFile(const std::filesystem::path& folder, bool refuseUnnamed) {
  const std::string where = utf8Path(folder);
  // The folder and its missing parents, as start-up makes the cache folder (which may not
  // have happened yet).
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) break;
  }
  Error unnamed = Error(ErrorKind::kUnavailable, "O_TMPFILE: refused");
  if (!refuseUnnamed) {
    Descriptor fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() >= 0) return Place{std::move(fd), "unnamed file in " + where};
    unnamed = lastOsError("O_TMPFILE", where);
  }
  std::string temporary = (folder / ".module-XXXXXX").string();
  if (::mkdtemp(temporary.data()) == nullptr) {
    return Error(ErrorKind::kUnavailable,
                 unnamed.text() + "; " + lastOsError("mkdtemp", where).text());
  }
  const Descriptor dir(::open(temporary.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
  struct stat st {};
  Descriptor fd(-1);
  Error failure;
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) {
    failure = lastOsError("open", temporary);
  } else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    failure = Error(ErrorKind::kInvalid, temporary + ": not a private folder of this user");
  } else {
    fd = Descriptor(
        ::openat(dir.get(), "module", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) failure = lastOsError("open", temporary + "/module");
    if (fd.get() >= 0) ::unlinkat(dir.get(), "module", 0);
  }
  ::rmdir(temporary.c_str());
  if (failure) return Error(failure.kind(), unnamed.text() + "; " + failure.text());
  return Place{std::move(fd), "removed 0600 file in " + where};
}

// A sealed memory file where the system gives one, else a file with no name in the private
// folder (when there is one).
Result<Place> privatePlace(const std::filesystem::path& file, const ModuleImageOptions& options) {
  Error memory = Error(ErrorKind::kUnavailable, "memfd_create: refused");
  if (!options.refuseMemoryFile) {
    Descriptor fd(::memfd_create(file.filename().c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() >= 0) return Place{std::move(fd), "sealed memory file", true};
    memory = lastOsError("memfd_create", "");
  }
  if (options.privateFolder.empty()) return memory;
  Result<Place> place = unnamedFile(options.privateFolder, options.refuseUnnamedFile);
  if (!place.ok()) return Error(place.error().kind(), memory.text() + "; " + place.error().text());
  return place;
}

Error notThisBuild(const char* what) {
  return Error(ErrorKind::kInvalid, std::string("damaged or from another build: its ") + what +
                                        " differs from this build's");
}

Error writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastOsError("write", "");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Error::none();
}

}  // namespace

Result<ModuleImage> ModuleImage::copy(const std::filesystem::path& file,
                                      const ModuleFingerprint& expected,
                                      const ModuleImageOptions& options) {
  // Not blocking: opening a FIFO would otherwise wait for a writer.
  const Descriptor in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) return Error(ErrorKind::kNotFound, "missing");
    return lastOsError("open", "");
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return lastOsError("stat", "");
  if (!S_ISREG(st.st_mode)) return Error(ErrorKind::kInvalid, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) != expected.size) return notThisBuild("size");

  Result<Place> place = privatePlace(file, options);
  if (!place.ok()) return place.error();
  Descriptor& image = place->fd;
  Result<Sha256> digest = Sha256::make();
  if (!digest.ok()) return digest.error();
  // What is hashed is what is written into the copy, piece by piece: the file may change
  // under the reader, the copy cannot.
  std::vector<char> chunk(kChunk);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastOsError("read", "");
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > expected.size) return notThisBuild("size");
    digest->update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    if (Error e = writeAll(image.get(), chunk.data(), static_cast<std::size_t>(n))) return e;
  }
  if (copied != expected.size) return notThisBuild("size");
  if (digest->finishHex() != expected.sha256) return notThisBuild("SHA-256");
  if (place->sealable && ::fcntl(image.get(), F_ADD_SEALS, kSeals) != 0) {
    return lastOsError("seal", "");
  }
  return ModuleImage(image.release(), std::move(place->debugText));
}

ModuleImage::ModuleImage(ModuleImage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), debugText_(std::move(other.debugText_)) {}

ModuleImage& ModuleImage::operator=(ModuleImage&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    debugText_ = std::move(other.debugText_);
  }
  return *this;
}

ModuleImage::~ModuleImage() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ModuleImage::loadPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace orrelin
