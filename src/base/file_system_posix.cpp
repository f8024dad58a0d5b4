/*
 * Carries out the FileSystem operations with POSIX calls and reports their failures as Error
 * values. Paths are checked for NUL bytes before their C string reaches the system. Both create
 * methods go through openFile, which hands the new descriptor to a PosixFile; that object owns it
 * until close() or destruction.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/file_system.h"
#include "base/os_error.h"

namespace orrelin {
namespace {

Error nulPath(std::string_view operation) {
  return Error(ErrorKind::kInvalid, std::string(operation) + ": the path holds a NUL byte");
}

class PosixFile final : public WritableFile {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFile() override { (void)close(); }

  Error append(std::string_view data) override {
    // No system call has run at this point to set errno, so the code for a closed descriptor is
    // given directly.
    if (fd_ < 0) return osError("write", name_, EBADF);
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastOsError("write", name_);
      }
      // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
      // remaining 6.
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Error();
  }

  Error close() override {
    if (fd_ < 0) return Error();
    const int rc = ::close(fd_);
    // Cleared before the result is looked at, so a second close() or the destructor never closes a
    // number the system may have reused.
    fd_ = -1;
    if (rc != 0) return lastOsError("close", name_);
    return Error();
  }

 private:
  int fd_;
  const std::string name_;
};

bool isDirectory(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::unique_ptr<WritableFile>> openFile(const std::filesystem::path& path, int flags) {
  if (holdsNul(path)) return nulPath("open");
  const int fd = ::open(path.c_str(), flags | O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return lastOsError("open", path.string());
  return std::unique_ptr<WritableFile>(new PosixFile(fd, path.string()));
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> createFile(const std::filesystem::path& path) override {
    return openFile(path, O_TRUNC);
  }

  Result<std::unique_ptr<WritableFile>> createNewFile(const std::filesystem::path& path) override {
    return openFile(path, O_EXCL);
  }

  Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (holdsNul(from) || holdsNul(to)) return nulPath("rename");
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return lastOsError("rename", from.string() + " " + to.string());
    }
    return Error();
  }

  Error removeFile(const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("remove");
    if (::unlink(path.c_str()) != 0) return lastOsError("remove", path.string());
    return Error();
  }

  Error makeDirs(const std::filesystem::path& dir, unsigned permission) override {
    if (holdsNul(dir)) return nulPath("mkdir");
    if (isDirectory(dir)) return Error();
    const std::filesystem::path parent = dir.parent_path();
    // Parents come first: for a/b/c with only a present, the recursion stops at a, then b and c
    // are made on the way back. A one-element relative name has an empty parent and ends it too.
    if (!parent.empty() && parent != dir && parent != dir.root_path()) {
      if (Error e = makeDirs(parent, permission)) return e;
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(permission)) != 0) {
      // Saved because the stat inside isDirectory may overwrite errno.
      const int err = errno;
      // Another process may have created it meanwhile.
      if (err == EEXIST && isDirectory(dir)) return Error();
      // EEXIST left over here means the name is taken by something that is not a directory, hence
      // ENOTDIR.
      return osError("mkdir", dir.string(), err == EEXIST ? ENOTDIR : err);
    }
    return Error();
  }

  bool isExistingNonDirectory(const std::filesystem::path& path) override {
    if (holdsNul(path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace orrelin
