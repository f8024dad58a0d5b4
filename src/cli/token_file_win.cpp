/*
 * Reads the token through a single handle: it is opened without following links, checked for its
 * kind, then for owner and access list, and only then read. Because the checks query the handle
 * and not the path, they describe the very file whose bytes are returned. refusal() makes the
 * security decision, with the process user's SID from processUser() as its measure, and
 * accountName() serves only the messages. tokenFromFileText judges the content at the end.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/internal/os_error.h"
#include "base/internal/wide_text_win.h"
#include "base/utf8_path.h"
#include "cli/token_file.h"

namespace orrelin::cli {
namespace {

// Rights with which another account could read the token or change the file.
constexpr ACCESS_MASK kReadOrChange = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_READ | GENERIC_WRITE |
                                      GENERIC_ALL | MAXIMUM_ALLOWED;

// Closes the handle on every return path. The test is against INVALID_HANDLE_VALUE, not null,
// because that is what CreateFileW returns on failure.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  const HANDLE h_;
};

// Deleter for memory that the security functions allocate and the caller must release with
// LocalFree.
struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The SID of the user this process runs as; empty when it cannot be told.
std::vector<unsigned char> processUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // The first call has no buffer and is expected to fail; it only reports the size needed. If it
  // reports none, size stays 0 and the second call is skipped.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  // The SID that TOKEN_USER points to lies inside `buffer`, which dies on return, so the caller
  // gets a copy of its own.
  std::vector<unsigned char> sid(::GetLengthSid(user->User.Sid));
  ::CopySid(static_cast<DWORD>(sid.size()), sid.data(), user->User.Sid);
  return sid;
}

// "DOMAIN\name" of an account, or its SID's text when the name cannot be found.
std::string accountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    // Some accounts have no domain; the name then stands alone, without a leading backslash.
    const std::wstring account =
        domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return toUtf8(account);
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  // Frees the system's string after the return value has been built from it.
  const std::unique_ptr<void, LocalFreer> freed(text);
  return toUtf8(text);
}

// Accounts whose access does not count as exposure. The owner check in refusal() is narrower: it
// accepts the user and the Administrators group, but not SYSTEM.
bool trusted(PSID sid, PSID user) {
  return ::EqualSid(sid, user) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
         ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Why the file's security refuses it; empty when it passes.
std::string refusal(HANDLE file, const std::string& shown) {
  const std::string prefix = "файл токена " + shown;
  const std::string fix = "; оставьте доступ только себе: icacls \"" + shown +
                          "\" /inheritance:r /grant:r \"%USERNAME%\":F";
  // Without the user's SID there is nothing to compare with, so failing to get it refuses the
  // file.
  std::vector<unsigned char> user = processUser();
  if (user.empty()) return prefix + ": не удалось узнать пользователя этого процесса";
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Needs READ_CONTROL on the handle, which readTokenFile asks for when opening. `owner` and
  // `dacl` point into `descriptor`, so that block must stay allocated until the last use of
  // either.
  const DWORD status = ::GetSecurityInfo(file, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS)
    return osError("GetSecurityInfo", shown, static_cast<int>(status)).text();
  const std::unique_ptr<void, LocalFreer> freed(descriptor);
  if (owner == nullptr ||
      !(::EqualSid(owner, user.data()) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid))) {
    return prefix + " принадлежит другому пользователю (" +
           (owner != nullptr ? accountName(owner) : std::string("?")) +
           "); нужен ваш собственный файл";
  }
  // A missing list grants everyone full access. An empty list is the opposite: it grants nothing,
  // and the loop below then has no entry to refuse.
  if (dacl == nullptr) return prefix + " доступен всем (у него нет списка доступа)" + fix;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for what a folder holds
    // A deny entry only takes rights away, so passing over it can make the check stricter but not
    // looser: an allow entry for another account refuses the file even if a deny entry comes
    // before it.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    // Both kinds of entry begin the same way: the header, the rights, the account.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inline at the end of the entry; SidStart is merely its first part, so its
    // address serves as the SID pointer.
    PSID sid = &allowed->SidStart;
    // One matching right is enough. An entry that lets others read only the attributes shares no
    // bit with kReadOrChange and passes.
    if ((allowed->Mask & kReadOrChange) != 0 && !trusted(sid, user.data())) {
      return prefix + " доступен не только вам (" + accountName(sid) + ")" + fix;
    }
  }
  return "";
}

}  // namespace

// The file is shared for reading only, so while this handle is open nobody can newly open it for
// writing, and the open fails if someone already has it open that way.
Result<std::string> readTokenFile(const std::filesystem::path& path) {
  const std::string shown = utf8Path(path);
  const std::string prefix = "файл токена " + shown;
  // A link or another reparse point is opened itself, never followed; a folder opens too
  // (backup semantics), to be refused as such.
  FileHandle file(::CreateFileW(
      path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return lastOsError("open", shown);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return lastOsError("GetFileInformationByHandle", shown);
  }
  // Comes before the folder check because a link to a folder carries both attributes and should be
  // reported as a link.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Error(prefix +
                 " — ссылка (точка повторного анализа); ссылкам не следуем, укажите сам "
                 "файл");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Error(prefix + " — не обычный файл");
  }
  if (const std::string why = refusal(file.get(), shown); !why.empty()) return Error(why);
  std::string text;
  char buffer[1024];
  // At exactly 4096 bytes the loop reads once more, which tells a file of the greatest allowed
  // size from a larger one. With full reads it stops at 5120 bytes at the latest, and
  // tokenFromFileText refuses the excess.
  while (text.size() <= kMaxTokenFileSize) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return lastOsError("read", shown);
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    text.append(buffer, n);
  }
  return tokenFromFileText(text, shown);
}

}  // namespace orrelin::cli
