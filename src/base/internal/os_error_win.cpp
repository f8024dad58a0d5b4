/*
 * Turns a Windows error code into an Error. osError joins the operation, the subject if there is
 * one and systemText's wording, while kindOf sorts the same code into a kind, kFailed for codes it
 * does not list. lastOsError passes on the calling thread's last error, read before any text is
 * built.
 */
#include <windows.h>

#include <string>

#include "base/internal/os_error.h"
#include "base/internal/wide_text_win.h"

namespace orrelin {
namespace {

ErrorKind kindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      return ErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ErrorKind::kUnavailable;
    default:
      return ErrorKind::kFailed;
  }
}

// The system's text for the code in US English (as logs and support read it), without the
// trailing full stop and line break; "error N" when the system has none.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of &buffer and the LocalFree below. IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, since no arguments are passed for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  // Also reached when FormatMessageW returned 0, as text was then never assigned: code 5 would
  // read "error 5".
  if (text.empty()) return "error " + std::to_string(code);
  return toUtf8(text);
}

}  // namespace

Error osError(std::string_view operation, std::string_view subject, int code) {
  std::string text(operation);
  if (!subject.empty()) {
    text += ' ';
    text += subject;
  }
  text += ": ";
  text += systemText(static_cast<DWORD>(code));
  return Error(kindOf(static_cast<DWORD>(code)), std::move(text));
}

Error lastOsError(std::string_view operation, std::string_view subject) {
  return osError(operation, subject, static_cast<int>(::GetLastError()));
}

}  // namespace orrelin
