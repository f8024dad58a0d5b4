/*
 * Opens the token file once and makes its checks on the open descriptor, so the file that was
 * checked is the one read even if the path is renamed meanwhile. The checks run from kind to owner
 * to permission bits, and the first that fails gives the message. Only then is the content read
 * and handed to tokenFromFileText, which judges its size and form.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/internal/os_error.h"
#include "base/utf8_path.h"
#include "cli/token_file.h"

namespace orrelin::cli {
namespace {

// The mask drops the file type and keeps at most four octal digits: 0100640 gives "0640".
std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Closes the descriptor on every return path; a copy would close it twice, so copying is disabled.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

}  // namespace

Result<std::string> readTokenFile(const std::filesystem::path& path) {
  const std::string shown = utf8Path(path);
  const std::string prefix = "файл токена " + shown;
  // Without following a link in the last component, and without waiting for a writer should
  // it be a FIFO.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    // Saved first, because lstat below may overwrite errno.
    const int code = errno;
    struct stat entry;
    // ELOOP can also come from links earlier in the path, so lstat confirms that the last
    // component itself is the link.
    if (code == ELOOP && ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
      return Error(prefix + " — символическая ссылка; ссылкам не следуем, укажите сам файл");
    }
    return osError("open", shown, code);
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return lastOsError("fstat", shown);
  if (!S_ISREG(info.st_mode)) return Error(prefix + " — не обычный файл");
  if (info.st_uid != ::geteuid()) {
    return Error(prefix + " принадлежит другому пользователю (uid " + std::to_string(info.st_uid) +
                 "); нужен ваш собственный файл");
  }
  // For example, 0640 & 077 leaves 040 and is refused, while 0700 leaves 0 and passes.
  if ((info.st_mode & 077) != 0) {
    return Error(prefix + " доступен группе или другим (права " + octalMode(info.st_mode) +
                 "); оставьте доступ только себе: chmod 600 " + shown);
  }
  std::string text;
  char buffer[1024];
  // Reading stops soon after the limit is passed, so a huge file is never loaded whole, yet enough
  // is kept for tokenFromFileText to see that it is too big.
  while (text.size() <= kMaxTokenFileSize) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the call before any data arrived; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastOsError("read", shown);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return tokenFromFileText(text, shown);
}

}  // namespace orrelin::cli
