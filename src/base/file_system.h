// The file operations of the service, as a seam in the manner of leveldb's Env: the real
// implementation is per platform (file_system_posix.cpp); tests wrap it to inject faults
// (a full disk, a failing rename) or replace it.
//
// Every path is refused with kInvalid when it holds a NUL byte: such a path names no file,
// and the system call would silently use the shorter path before the NUL.
//
// Thread-safety: a FileSystem may be used from any thread. A WritableFile belongs to one
// thread at a time.
#ifndef ORRELIN_BASE_FILE_SYSTEM_H_
#define ORRELIN_BASE_FILE_SYSTEM_H_

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace orrelin {

// A file open for writing; closed when destroyed (a close error is then lost).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` at the end of the file.
  virtual Error append(std::string_view data) = 0;
  virtual Error close() = 0;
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
  // Moves `from` to `to` in one step, replacing a file at `to`.
  virtual Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file; kNotFound when there is none.
  virtual Error removeFile(const std::filesystem::path& path) = 0;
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

#endif  // ORRELIN_BASE_FILE_SYSTEM_H_
