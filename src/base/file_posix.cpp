/*
 * Writes files through raw POSIX descriptors. Creation hands the descriptor to an object that owns
 * it until close() or destruction, and failures become Errors naming the step, the path and the
 * errno text.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/file.h"

namespace orrelin {
namespace {

class PosixFile final : public WritableFile {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // An error from this close is dropped; a caller that needs it calls close() first.
  ~PosixFile() override { (void)close(); }

  Error append(std::string_view data) override {
    while (!data.empty()) {
      // write() may take only part of the data, so the loop continues with the rest.
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error("write " + name_ + ": " + std::strerror(errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Error();
  }

  Error close() override {
    if (fd_ < 0) return Error();
    const int rc = ::close(fd_);
    // Cleared even when closing failed, so a second close() or the destructor cannot close a
    // descriptor number that has since been reused.
    fd_ = -1;
    if (rc != 0) return Error("close " + name_ + ": " + std::strerror(errno));
    return Error();
  }

 private:
  int fd_;
  const std::string name_;
};

}  // namespace

NewFile createNewFile(const std::filesystem::path& path) {
  NewFile out;
  // O_EXCL makes the existence check and the creation one atomic step.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    out.alreadyExists = errno == EEXIST;
    out.error = Error("open " + path.string() + ": " + std::strerror(errno));
    return out;
  }
  out.file = std::make_unique<PosixFile>(fd, path.string());
  return out;
}

bool isExistingNonDirectory(const std::filesystem::path& path) {
  struct stat st;
  // A dangling symbolic link makes stat() fail, so the answer is false.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace orrelin
