#include <windows.h>

#include <string>

#include "base/file_system.h"
#include "base/os_error.h"
#include "base/path_text.h"

namespace orrelin {
namespace {

// A replace that meets a target some other process holds open (a scanner, an indexer, a
// reader) fails with "access denied" for a moment; it is tried again for up to ~1 s.
constexpr int kRenameAttempts = 20;
constexpr DWORD kRenamePauseMs = 50;

Error nulPath(std::string_view operation) {
  return Error(ErrorKind::kInvalid, std::string(operation) + ": the path holds a NUL byte");
}

class WinFile final : public WritableFile {
 public:
  WinFile(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~WinFile() override { (void)close(); }

  Error append(std::string_view data) override {
    if (handle_ == INVALID_HANDLE_VALUE) return osError("write", name_, ERROR_INVALID_HANDLE);
    while (!data.empty()) {
      const DWORD chunk = data.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(data.size());
      DWORD written = 0;
      if (!::WriteFile(handle_, data.data(), chunk, &written, nullptr)) {
        return lastOsError("write", name_);
      }
      data.remove_prefix(written);
    }
    return Error();
  }

  Error close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return Error();
    const BOOL closed = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) return lastOsError("close", name_);
    return Error();
  }

 private:
  HANDLE handle_;
  const std::string name_;
};

bool isDirectory(const std::filesystem::path& p) {
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The handle is not inheritable; other processes may read, write, rename and delete the file
// while it is open, as on POSIX.
Result<std::unique_ptr<WritableFile>> openFile(const std::filesystem::path& path,
                                               DWORD disposition) {
  if (holdsNul(path)) return nulPath("open");
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastOsError("open", utf8Path(path));
  return std::unique_ptr<WritableFile>(new WinFile(h, utf8Path(path)));
}

class WinFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> createFile(const std::filesystem::path& path) override {
    return openFile(path, CREATE_ALWAYS);
  }

  Result<std::unique_ptr<WritableFile>> createNewFile(const std::filesystem::path& path) override {
    return openFile(path, CREATE_NEW);
  }

  Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (holdsNul(from) || holdsNul(to)) return nulPath("rename");
    for (int attempt = 1;; ++attempt) {
      if (::MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Error();
      }
      const DWORD err = ::GetLastError();
      if (err != ERROR_ACCESS_DENIED || attempt == kRenameAttempts) {
        return osError("rename", utf8Path(from) + " " + utf8Path(to), static_cast<int>(err));
      }
      ::Sleep(kRenamePauseMs);
    }
  }

  Error removeFile(const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("remove");
    if (!::DeleteFileW(path.c_str())) return lastOsError("remove", utf8Path(path));
    return Error();
  }

  // The permission has no Windows counterpart: a new folder inherits its parent's access
  // list, and the per-user folders the service writes in are the user's own.
  Error makeDirs(const std::filesystem::path& dir, unsigned permission) override {
    if (holdsNul(dir)) return nulPath("mkdir");
    if (isDirectory(dir)) return Error();
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && parent != dir.root_path()) {
      if (Error e = makeDirs(parent, permission)) return e;
    }
    if (!::CreateDirectoryW(dir.c_str(), nullptr)) {
      const DWORD err = ::GetLastError();
      // Another process may have created it meanwhile.
      if (err == ERROR_ALREADY_EXISTS && isDirectory(dir)) return Error();
      return osError("mkdir", utf8Path(dir),
                     static_cast<int>(err == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : err));
    }
    return Error();
  }

  bool isExistingNonDirectory(const std::filesystem::path& path) override {
    if (holdsNul(path)) return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static WinFileSystem files;
  return files;
}

}  // namespace orrelin
