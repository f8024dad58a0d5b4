#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/env/file_system.h"
#include "base/internal/os_error.h"

namespace orrelin {
namespace {

// A hold is tried again when the name was removed or replaced between the open and the lock
// (another process removed a file that nobody held); a few rounds are plenty.
constexpr int kHoldAttempts = 8;

Error nulPath(std::string_view operation) {
  return Error(ErrorKind::kInvalid, std::string(operation) + ": the path holds a NUL byte");
}

Error notRegularFile(const std::filesystem::path& path) {
  return Error(ErrorKind::kInvalid, "open " + path.string() + ": not a regular file");
}

Error heldElsewhere(const std::filesystem::path& path) {
  return Error(ErrorKind::kBusy, "open " + path.string() + ": held by another transfer");
}

// Closes a descriptor on every way out unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file, open and locked, with its status as of after the lock.
struct LockedFile {
  Descriptor fd;
  struct stat st;
};

// Opens `path` without following a link at its end and without blocking (a FIFO would wait
// for a peer), and takes the lock without waiting. Succeeds once the lock is held on the
// file that `path` still names: one that somebody removed or replaced between the open and
// the lock is let go of and the name opened again. Fails with kInvalid for anything but a
// regular file, kBusy when another holder has the lock.
Result<LockedFile> openLocked(const std::filesystem::path& path, int flags) {
  for (int attempt = 1;; ++attempt) {
    LockedFile f{
        Descriptor(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)), {}};
    if (f.fd.get() < 0) {
      const int err = errno;
      // A link at the end (ELOOP), a directory (EISDIR), a socket (ENXIO).
      if (err == ELOOP || err == EISDIR || err == ENXIO) return notRegularFile(path);
      return osError("open", path.string(), err);
    }
    if (::fstat(f.fd.get(), &f.st) != 0) return lastOsError("stat", path.string());
    if (!S_ISREG(f.st.st_mode)) return notRegularFile(path);
    if (::flock(f.fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return heldElsewhere(path);
      return lastOsError("lock", path.string());
    }
    struct stat named;
    if (::lstat(path.c_str(), &named) == 0 && sameFile(named, f.st)) {
      if (::fstat(f.fd.get(), &f.st) != 0) return lastOsError("stat", path.string());
      return f;
    }
    if (attempt == kHoldAttempts) return osError("open", path.string(), EAGAIN);
  }
}

class PosixFile final : public WritableFile {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFile() override { (void)close(); }

  Error append(std::string_view data) override {
    if (fd_ < 0) return osError("write", name_, EBADF);
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastOsError("write", name_);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Error::none();
  }

  Error close() override {
    if (fd_ < 0) return Error::none();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return lastOsError("close", name_);
    return Error::none();
  }

 private:
  int fd_;
  const std::string name_;
};

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::string name, std::int64_t size)
      : fd_(fd), name_(std::move(name)), size_(size) {}
  ~PosixReadableFile() override { ::close(fd_); }

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return lastOsError("read", name_);
    }
  }

  std::int64_t size() const override { return size_; }

 private:
  const int fd_;
  const std::string name_;
  const std::int64_t size_;
};

// The held partial file of a transfer. Its writers are duplicates of the one descriptor, so
// they share its lock, which ends when the last of them is closed.
class PosixHeldFile final : public HeldFile {
 public:
  PosixHeldFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixHeldFile() override { ::close(fd_); }

  Result<std::unique_ptr<WritableFile>> openWriter() override {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return lastOsError("open", path_.string());
    return std::unique_ptr<WritableFile>(new PosixFile(fd, path_.string()));
  }

  // The writers are duplicates of fd_: they share its position.
  Error truncate() override {
    if (::ftruncate(fd_, 0) != 0) return lastOsError("truncate", path_.string());
    if (::lseek(fd_, 0, SEEK_SET) != 0) return lastOsError("seek", path_.string());
    return Error::none();
  }

  // Nobody else renames or removes the name while the lock is held (the lock is taken
  // before either, on the file that the name names), so the name is still this file's.
  Error moveTo(const std::filesystem::path& to) override {
    if (holdsNul(to)) return nulPath("rename");
    if (::rename(path_.c_str(), to.c_str()) != 0) {
      return lastOsError("rename", path_.string() + " " + to.string());
    }
    return Error::none();
  }

  Error remove() override {
    if (::unlink(path_.c_str()) != 0) return lastOsError("remove", path_.string());
    return Error::none();
  }

 private:
  const int fd_;
  const std::filesystem::path path_;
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

  Result<std::unique_ptr<HeldFile>> holdFile(const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("open");
    Result<LockedFile> locked = openLocked(path, O_RDWR | O_CREAT);
    if (!locked.ok()) return locked.error();
    Descriptor& fd = locked->fd;
    // A second name could lead anywhere outside the folder: emptying it would empty that.
    if (locked->st.st_nlink != 1) return notRegularFile(path);
    // Writes block again from here on (a regular file never makes them wait for a peer).
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return lastOsError("open", path.string());
    }
    if (::ftruncate(fd.get(), 0) != 0) return lastOsError("truncate", path.string());
    return std::unique_ptr<HeldFile>(new PosixHeldFile(fd.release(), path));
  }

  Result<std::unique_ptr<ReadableFile>> openRegularFile(
      const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("open");
    // Without blocking: a FIFO would wait for a writer. A regular file never makes a read
    // wait for a peer, so the flag changes nothing for it.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      const int err = errno;
      // A link at the end (ELOOP), a socket (ENXIO).
      if (err == ELOOP || err == ENXIO) return notRegularFile(path);
      return osError("open", path.string(), err);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return lastOsError("stat", path.string());
    if (!S_ISREG(st.st_mode)) return notRegularFile(path);
    return std::unique_ptr<ReadableFile>(
        new PosixReadableFile(fd.release(), path.string(), static_cast<std::int64_t>(st.st_size)));
  }

  Error removeUnheldFile(const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("remove");
    // The lock is held until the name is gone: a holder that opened the file meanwhile
    // finds its name gone once it has the lock, and makes a new file.
    const Result<LockedFile> locked = openLocked(path, O_RDONLY);
    if (!locked.ok()) return locked.error();
    if (::unlink(path.c_str()) != 0) return lastOsError("remove", path.string());
    return Error::none();
  }

  Result<std::vector<std::filesystem::path>> listDir(const std::filesystem::path& dir) override {
    if (holdsNul(dir)) return nulPath("list");
    DIR* const stream = ::opendir(dir.c_str());
    if (stream == nullptr) return lastOsError("list", dir.string());
    std::vector<std::filesystem::path> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(stream);
    if (err != 0) return osError("list", dir.string(), err);
    return names;
  }

  Error keepDirPrivate(const std::filesystem::path& dir) override {
    if (holdsNul(dir)) return nulPath("open");
    Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      const int err = errno;
      // A link at the end, or anything but a directory.
      if (err == ENOTDIR || err == ELOOP) {
        return Error(ErrorKind::kInvalid, "open " + dir.string() + ": not a directory");
      }
      return osError("open", dir.string(), err);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return lastOsError("stat", dir.string());
    if (st.st_uid != ::geteuid()) {
      return Error(ErrorKind::kInvalid, "open " + dir.string() + ": owned by another user");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(fd.get(), kPrivateDirPermission) != 0) {
      return lastOsError("chmod", dir.string());
    }
    return Error::none();
  }

  Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (holdsNul(from) || holdsNul(to)) return nulPath("rename");
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return lastOsError("rename", from.string() + " " + to.string());
    }
    return Error::none();
  }

  Error removeFile(const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("remove");
    if (::unlink(path.c_str()) != 0) return lastOsError("remove", path.string());
    return Error::none();
  }

  Error removeDirTree(const std::filesystem::path& dir) override {
    if (holdsNul(dir)) return nulPath("remove");
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return lastOsError("remove", dir.string());
    if (!S_ISDIR(st.st_mode)) {
      return Error(ErrorKind::kInvalid, "remove " + dir.string() + ": not a directory");
    }
    // remove_all takes a link for what it is and removes the link alone.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) return osError("remove", dir.string(), ec.value());
    return Error::none();
  }

  Error makeDirs(const std::filesystem::path& dir, unsigned permission) override {
    if (holdsNul(dir)) return nulPath("mkdir");
    if (isDirectory(dir)) return Error::none();
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && parent != dir.root_path()) {
      if (Error e = makeDirs(parent, permission)) return e;
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(permission)) != 0) {
      const int err = errno;
      // Another process may have created it meanwhile.
      if (err == EEXIST && isDirectory(dir)) return Error::none();
      return osError("mkdir", dir.string(), err == EEXIST ? ENOTDIR : err);
    }
    return Error::none();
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
