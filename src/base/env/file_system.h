// The file operations of the service, as a seam in the manner of leveldb's Env: the real
// implementation is per platform (file_system_posix.cpp, file_system_win.cpp); tests wrap it
// to inject faults (a full disk, a failing rename, a write that never returns) or replace it.
//
// Every path is refused with kInvalid when it holds a NUL byte: such a path names no file,
// and the system call would silently use the shorter path before the NUL.
//
// Thread-safety: a FileSystem may be used from any thread. A WritableFile belongs to one
// thread at a time.
#ifndef ORRELIN_BASE_ENV_FILE_SYSTEM_H_
#define ORRELIN_BASE_ENV_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orrelin {

// The permission of the service's own folders: the owner only.
inline constexpr unsigned kPrivateDirPermission = 0700;

// A file open for writing; closed when destroyed (a close error is then lost).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` at the end of the file.
  virtual Error append(std::string_view data) = 0;
  virtual Error close() = 0;
};

// A regular file open for reading from its start; closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `size` bytes into `buffer` at the current position and moves past them.
  // Returns how many were read: 0 only at the end of the file.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  // The file's size when it was opened.
  virtual std::int64_t size() const = 0;
};

// A file that one transfer holds for itself while it writes it: no second hold on it is
// granted, in this process or another, until this object is gone. POSIX: an flock() lock on
// the open file, which binds other holders but not programs that take no lock; Windows: the
// file is open without sharing, so nothing else can open, rename or delete it.
//
// Ownership: destruction closes the file and so ends the hold (once a writer handle from
// openWriter() is closed too); the file stays where it is unless moveTo() or remove() took
// it away first.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  // A second handle on the same open file, writing from its start (the held file is empty
  // when granted), for a writer thread. It may outlive this object (a writer left stuck in
  // a write); the hold then lasts until it is closed too.
  virtual Result<std::unique_ptr<WritableFile>> openWriter() = 0;
  // Empties the file and puts the position that its writers share back at its start, so
  // that the next write lands at byte 0. Only while no writer is writing (the earlier writer
  // closed, or its thread ended).
  virtual Error truncate() = 0;
  // Moves the file to `to` in one step, replacing a file there, while it is still held.
  // Call at most once, and not after remove().
  virtual Error moveTo(const std::filesystem::path& to) = 0;
  // Removes the file while it is still held (Windows: it goes when its last handle closes).
  // Call at most once, and not after moveTo().
  virtual Error remove() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `path`, or truncates it when it exists, opened for reading and writing with
  // permission 0666 before the umask.
  virtual Result<std::unique_ptr<WritableFile>> createFile(const std::filesystem::path& path) = 0;
  // Creates a file that must not exist yet (kExists when it does), otherwise as createFile.
  virtual Result<std::unique_ptr<WritableFile>> createNewFile(
      const std::filesystem::path& path) = 0;
  // Opens `path` for one transfer: creates it when missing (permission 0666 before the
  // umask), takes the hold described at HeldFile and only then empties it. A symbolic link
  // at `path` is not followed. Refuses, leaving what is there untouched: with kBusy when
  // another hold has the file; with kInvalid when `path` names anything but a regular file
  // with a single name (a link, a FIFO, a directory, a device, a hard-linked file).
  virtual Result<std::unique_ptr<HeldFile>> holdFile(const std::filesystem::path& path) = 0;
  // Opens the regular file `path` for reading. A symbolic link at `path` is not followed and
  // a FIFO is not waited on: kInvalid for anything but a regular file (a link, a FIFO, a
  // directory, a device), kNotFound when nothing has that name. Windows: others may read,
  // rename or delete the file meanwhile, but not write to it.
  virtual Result<std::unique_ptr<ReadableFile>> openRegularFile(
      const std::filesystem::path& path) = 0;
  // Removes the regular file `path` unless a hold has it, without waiting for one to end:
  // kBusy then, and the file stays. kNotFound when there is nothing of that name; kInvalid,
  // touching nothing, when it is not a regular file. Links are not followed.
  virtual Error removeUnheldFile(const std::filesystem::path& path) = 0;
  // The names of the entries of `dir` (not "." and ".."), in no particular order.
  virtual Result<std::vector<std::filesystem::path>> listDir(const std::filesystem::path& dir) = 0;
  // Makes sure that `dir` is a directory that only the calling user can change. Refuses with
  // kInvalid a symbolic link (Windows: any reparse point), anything but a directory and
  // (POSIX) a directory of another user. When group or others may write into it, its
  // permission becomes 0700 (POSIX; Windows keeps the access list the folder inherited from
  // the user's profile); a failure of that change is the error.
  virtual Error keepDirPrivate(const std::filesystem::path& dir) = 0;
  // Moves `from` to `to` in one step, replacing a file at `to`.
  virtual Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file; kNotFound when there is none.
  virtual Error removeFile(const std::filesystem::path& path) = 0;
  // Removes the directory `dir` with everything in it. Refuses with kInvalid, touching
  // nothing, when `dir` is not a directory; a symbolic link (Windows: any reparse point) is
  // never followed, neither at `dir` nor inside it. kNotFound when nothing is there.
  virtual Error removeDirTree(const std::filesystem::path& dir) = 0;
  // Creates `dir` and its missing parents with the given permission (before the umask). An
  // existing directory is left unchanged. Fails when a path element is not a directory.
  virtual Error makeDirs(const std::filesystem::path& dir, unsigned permission) = 0;
  // Looks a path up following symbolic links: true when it names something that is not a
  // directory.
  virtual bool isExistingNonDirectory(const std::filesystem::path& path) = 0;
};

// The platform's file system; lives for the whole process.
FileSystem& realFileSystem();

// True when the path's text holds a NUL byte (and so names no file).
bool holdsNul(const std::filesystem::path& path);
bool holdsNul(std::string_view text);

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_FILE_SYSTEM_H_
