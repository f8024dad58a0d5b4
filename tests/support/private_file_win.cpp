/*
 * Gives a test file a known access list: the process's own user alone, or the list it already has
 * plus read access for everyone. Each public function builds its entries, has one helper write
 * them as the file's access list, and under Wine repeats the effect as Unix mode bits. The entries
 * hold bare pointers to user ids, so the buffers behind them must live until that helper returns.
 * A failed ASSERT_ leaves just the function it stands in, so a caller carries on after a helper
 * has failed.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform.h"
#include "support/private_file.h"
#include "support/temp_dir.h"

namespace orrelin::testing {
namespace {

// Returns the bytes of the user's SID, or an empty vector when the token can't be opened or read.
std::vector<unsigned char> processUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // The first query fails by design and only reports the size needed; the second one fills the
  // buffer.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  // The SID lies inside `buffer`, which ends with this function, so the bytes are copied out.
  std::vector<unsigned char> sid(::GetLengthSid(user->User.Sid));
  ::CopySid(static_cast<DWORD>(sid.size()), sid.data(), user->User.Sid);
  return sid;
}

// Sets `file`'s access list to `entries` added to `base` (nullptr: to nothing), protected from
// what its folder would pass on.
void setAccess(const std::filesystem::path& file, std::vector<EXPLICIT_ACCESSW> entries,
               PACL base) {
  PACL acl = nullptr;
  const DWORD made =
      ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), base, &acl);
  ASSERT_EQ(made, static_cast<DWORD>(ERROR_SUCCESS)) << "SetEntriesInAcl";
  std::wstring name = file.wstring();
  const DWORD set = ::SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  ::LocalFree(acl);
  EXPECT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS)) << "SetNamedSecurityInfo " << file;
}

// `sid` is stored as a pointer, not copied. SET_ACCESS replaces the rights that the base list
// already gives this SID instead of adding to them.
EXPLICIT_ACCESSW allow(DWORD rights, PSID sid) {
  EXPLICIT_ACCESSW e{};
  e.grfAccessPermissions = rights;
  e.grfAccessMode = SET_ACCESS;
  e.grfInheritance = NO_INHERITANCE;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  return e;
}

// Wine keeps no access list for a file: it answers one made from the file's Unix permission
// bits and drops any that is set (with success). Under Wine the bits are set instead, by the
// system's chmod, which Wine starts as it starts any program.
void chmodUnderWine(const std::filesystem::path& file, const wchar_t* mode) {
  using UnixFileName = char*(CDECL*)(LPCWSTR);
  // Looked up at run time because Windows' own kernel32 has no such export to link against.
  const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  ASSERT_NE(unixFileName, nullptr) << "Wine's kernel32 names the Unix path of a file";
  char* unixName = unixFileName(file.c_str());
  ASSERT_NE(unixName, nullptr) << file;
  // A length of -1 counts the terminating null too: "/tmp/a" gives 7, so the string gets 6
  // characters and the second call writes the null onto the string's own terminator.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, unixName, -1, nullptr, 0);
  std::wstring unixPath(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, unixName, -1, unixPath.data(), size);
  ::HeapFree(::GetProcessHeap(), 0, unixName);
  // CreateProcessW may write into its command line, so it gets a mutable string. The quotes keep a
  // path with blanks one argument.
  std::wstring command = std::wstring(L"chmod ") + mode + L" \"" + unixPath + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(L"Z:\\bin\\chmod", command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process))
      << "chmod " << file;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace

void writePrivateFile(const std::filesystem::path& file, const std::string& text) {
  writeFileText(file, text);
  std::vector<unsigned char> user = processUser();
  ASSERT_FALSE(user.empty()) << "the process's user";
  // Without a base list this entry is the whole list, so nobody else is granted anything.
  setAccess(file, {allow(GENERIC_ALL, user.data())}, nullptr);
  if (underWine()) chmodUnderWine(file, L"600");
}

void openToEveryone(const std::filesystem::path& file) {
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = file.wstring();
  // `current` points into `descriptor`, so the descriptor is freed only after setAccess has merged
  // the list.
  ASSERT_EQ(::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &current, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  unsigned char everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  setAccess(file, {allow(GENERIC_READ, everyone)}, current);
  ::LocalFree(descriptor);
  if (underWine()) chmodUnderWine(file, L"644");
}

}  // namespace orrelin::testing
