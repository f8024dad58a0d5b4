#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "base/https/module_image.h"
#include "base/internal/os_error.h"
#include "base/internal/sha256.h"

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
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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
                                      const ModuleFingerprint& expected) {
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

  Descriptor image(::memfd_create(file.filename().c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (image.get() < 0) return lastOsError("memfd_create", "");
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
  if (::fcntl(image.get(), F_ADD_SEALS, kSeals) != 0) return lastOsError("seal", "");
  return ModuleImage(image.release());
}

ModuleImage::ModuleImage(ModuleImage&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ModuleImage& ModuleImage::operator=(ModuleImage&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ModuleImage::~ModuleImage() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ModuleImage::loadPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace orrelin
