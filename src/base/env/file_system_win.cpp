#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/env/file_system.h"
#include "base/internal/os_error.h"
#include "base/utf8_path.h"

namespace orrelin {
namespace {

// A replace that meets a target some other process holds open (a scanner, an indexer, a
// reader) fails with "access denied" for a moment; it is tried again for up to ~1 s.
constexpr int kRenameAttempts = 20;
constexpr DWORD kRenamePauseMs = 50;

Error nulPath(std::string_view operation) {
  return Error(ErrorKind::kInvalid, std::string(operation) + ": the path holds a NUL byte");
}

Error notRegularFile(const std::filesystem::path& path) {
  return Error(ErrorKind::kInvalid, "open " + utf8Path(path) + ": not a regular file");
}

// Closes a handle on every way out unless released.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// Opens `path` with no sharing (the hold: every other open fails until this handle is
// closed), a reparse point at its end opened as itself instead of followed. Returns the
// handle once it names a regular file on a disk with a single name; otherwise nothing is
// changed and the error says why.
Result<HANDLE> openUnshared(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  Handle h(::CreateFileW(path.c_str(), access, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION) {
      return Error(ErrorKind::kBusy, "open " + utf8Path(path) + ": held by another transfer");
    }
    // A directory cannot be opened as a file: that is "access denied".
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return notRegularFile(path);
    }
    return osError("open", utf8Path(path), static_cast<int>(err));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return lastOsError("stat", utf8Path(path));
  constexpr DWORD kNotRegular =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & kNotRegular) != 0 || ::GetFileType(h.get()) != FILE_TYPE_DISK ||
      info.nNumberOfLinks != 1) {
    return notRegularFile(path);
  }
  return h.release();
}

// The held partial file of a transfer: the handle without sharing is the hold. Its writer is
// a duplicate of that handle (the same open file), and it is renamed and deleted through the
// handle itself, since no open by name could succeed while it is held.
class WinHeldFile final : public HeldFile {
 public:
  WinHeldFile(HANDLE handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  ~WinHeldFile() override { ::CloseHandle(handle_); }

  Result<std::unique_ptr<WritableFile>> openWriter() override;

  // The writer's handle is a duplicate of handle_: they share the file pointer.
  Error truncate() override {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) {
      return lastOsError("truncate", utf8Path(path_));
    }
    return Error::none();
  }

  Error moveTo(const std::filesystem::path& to) override {
    if (holdsNul(to)) return nulPath("rename");
    std::error_code ec;
    const std::wstring target = std::filesystem::absolute(to, ec).native();
    if (ec) return osError("rename", utf8Path(to), ec.value());
    // FILE_RENAME_INFO ends in the name; its size is that of the head and the whole name.
    const std::size_t size =
        offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t);
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(reinterpret_cast<char*>(buffer.data()) + offsetof(FILE_RENAME_INFO, FileName),
                target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    for (int attempt = 1;; ++attempt) {
      if (::SetFileInformationByHandle(handle_, FileRenameInfo, info, static_cast<DWORD>(size))) {
        return Error::none();
      }
      const DWORD err = ::GetLastError();
      if (err != ERROR_ACCESS_DENIED || attempt == kRenameAttempts) {
        return osError("rename", utf8Path(path_) + " " + utf8Path(to), static_cast<int>(err));
      }
      ::Sleep(kRenamePauseMs);
    }
  }

  Error remove() override {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
      return lastOsError("remove", utf8Path(path_));
    }
    return Error::none();
  }

 private:
  const HANDLE handle_;
  const std::filesystem::path path_;
};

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
    return Error::none();
  }

  Error close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return Error::none();
    const BOOL closed = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) return lastOsError("close", name_);
    return Error::none();
  }

 private:
  HANDLE handle_;
  const std::string name_;
};

class WinReadableFile final : public ReadableFile {
 public:
  WinReadableFile(HANDLE handle, std::string name, std::int64_t size)
      : handle_(handle), name_(std::move(name)), size_(size) {}
  ~WinReadableFile() override { ::CloseHandle(handle_); }

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const DWORD chunk = size > (1U << 30) ? (1U << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::ReadFile(handle_, buffer, chunk, &n, nullptr)) return lastOsError("read", name_);
    return static_cast<std::size_t>(n);
  }

  std::int64_t size() const override { return size_; }

 private:
  const HANDLE handle_;
  const std::string name_;
  const std::int64_t size_;
};

Result<std::unique_ptr<WritableFile>> WinHeldFile::openWriter() {
  HANDLE writer = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle_, ::GetCurrentProcess(), &writer, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return lastOsError("open", utf8Path(path_));
  }
  return std::unique_ptr<WritableFile>(new WinFile(writer, utf8Path(path_)));
}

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

  Result<std::unique_ptr<HeldFile>> holdFile(const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("open");
    Result<HANDLE> opened = openUnshared(path, GENERIC_READ | GENERIC_WRITE | DELETE, OPEN_ALWAYS);
    if (!opened.ok()) return opened.error();
    Handle h(opened.value());
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = 0;
    if (!::SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &end, sizeof end)) {
      return lastOsError("truncate", utf8Path(path));
    }
    return std::unique_ptr<HeldFile>(new WinHeldFile(h.release(), path));
  }

  // Shared for reading and deleting (another transfer may replace the file), not for
  // writing; a reparse point at its end is opened as itself and refused.
  Result<std::unique_ptr<ReadableFile>> openRegularFile(
      const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("open");
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      // A directory cannot be opened as a file: that is "access denied".
      if (err == ERROR_ACCESS_DENIED && isDirectory(path)) return notRegularFile(path);
      return osError("open", utf8Path(path), static_cast<int>(err));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return lastOsError("stat", utf8Path(path));
    constexpr DWORD kNotRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & kNotRegular) != 0 || ::GetFileType(h.get()) != FILE_TYPE_DISK) {
      return notRegularFile(path);
    }
    const auto size =
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    return std::unique_ptr<ReadableFile>(new WinReadableFile(h.release(), utf8Path(path), size));
  }

  Error removeUnheldFile(const std::filesystem::path& path) override {
    if (holdsNul(path)) return nulPath("remove");
    Result<HANDLE> opened = openUnshared(path, DELETE | FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    if (!opened.ok()) return opened.error();
    const Handle h(opened.value());
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
      return lastOsError("remove", utf8Path(path));
    }
    return Error::none();
  }

  Result<std::vector<std::filesystem::path>> listDir(const std::filesystem::path& dir) override {
    if (holdsNul(dir)) return nulPath("list");
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((dir / L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return lastOsError("list", utf8Path(dir));
    std::vector<std::filesystem::path> names;
    for (;;) {
      const std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (!::FindNextFileW(find, &entry)) {
        const DWORD err = ::GetLastError();
        ::FindClose(find);
        if (err != ERROR_NO_MORE_FILES)
          return osError("list", utf8Path(dir), static_cast<int>(err));
        return names;
      }
    }
  }

  // Only the link check: the access list of a folder in the user's profile is inherited
  // from the profile, which is the user's own.
  Error keepDirPrivate(const std::filesystem::path& dir) override {
    if (holdsNul(dir)) return nulPath("open");
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return lastOsError("open", utf8Path(dir));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Error(ErrorKind::kInvalid, "open " + utf8Path(dir) + ": not a directory");
    }
    return Error::none();
  }

  Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (holdsNul(from) || holdsNul(to)) return nulPath("rename");
    for (int attempt = 1;; ++attempt) {
      if (::MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Error::none();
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
    return Error::none();
  }

  Error removeDirTree(const std::filesystem::path& dir) override {
    if (holdsNul(dir)) return nulPath("remove");
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return lastOsError("remove", utf8Path(dir));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Error(ErrorKind::kInvalid, "remove " + utf8Path(dir) + ": not a directory");
    }
    // remove_all takes a reparse point inside for what it is and removes it alone.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) return Error("remove " + utf8Path(dir) + ": " + ec.message());
    return Error::none();
  }

  // The permission has no Windows counterpart: a new folder inherits its parent's access
  // list, and the per-user folders the service writes in are the user's own.
  Error makeDirs(const std::filesystem::path& dir, unsigned permission) override {
    if (holdsNul(dir)) return nulPath("mkdir");
    if (isDirectory(dir)) return Error::none();
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && parent != dir.root_path()) {
      if (Error e = makeDirs(parent, permission)) return e;
    }
    if (!::CreateDirectoryW(dir.c_str(), nullptr)) {
      const DWORD err = ::GetLastError();
      // Another process may have created it meanwhile.
      if (err == ERROR_ALREADY_EXISTS && isDirectory(dir)) return Error::none();
      return osError("mkdir", utf8Path(dir),
                     static_cast<int>(err == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : err));
    }
    return Error::none();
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
