/*
 * Gives the fake tool its system calls through the wide Win32 functions, converting between UTF-8
 * and UTF-16 at each call that takes text. There is no fork here, so a grandchild is this
 * executable started again with a private flag and a time. main must therefore look for that flag
 * first: otherwise the child would log a run of its own and play a script.
 */
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "fake_tool_platform.h"

namespace orrelin::fake {
namespace {

constexpr const char* kGrandchildFlag = "--fake-tool-grandchild";

// Converts in two passes: the first call has no buffer and returns the length needed, the second
// fills it. Empty text returns early because the Win32 call rejects a length of 0.
std::wstring wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string utf8(const std::wstring& s) {
  if (s.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

void writeAll(HANDLE h, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

}  // namespace

// The arguments as the Windows command line splits (CommandLineToArgvW, the MSVC rules), in
// UTF-8: the C runtime's argv would pass through the ANSI code page.
std::vector<std::string> commandLine(int, char**) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(utf8(words[i]));
  ::LocalFree(words);
  std::string& name = out[0];
  // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole name is kept.
  // "C:\t\ideviceinfo.EXE" becomes "ideviceinfo.EXE" here and "ideviceinfo" below, where case is
  // ignored.
  name = name.substr(name.find_last_of("/\\") + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) {
    name.resize(name.size() - 4);
  }
  return out;
}

long processId() { return static_cast<long>(::GetCurrentProcessId()); }

void writeStream(int stream, const std::string& data) {
  writeAll(::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), data);
}

void appendToFile(const std::string& path, const std::string& data) {
  // Append access alone puts each write at the file's end, and the full sharing lets other runs
  // write the same log, and a test read or delete it, while this handle is open.
  const HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  writeAll(h, data);
  ::CloseHandle(h);
}

bool fileExists(const std::string& path) {
  return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeFile(const std::string& path) { ::DeleteFileW(wide(path).c_str()); }

void makeDir(const std::string& path) { ::CreateDirectoryW(wide(path).c_str(), nullptr); }

const char* pathSeparators() { return "\\/"; }

bool isAbsolute(const std::string& path) {
  return (path.size() > 2 && path[1] == ':') ||
         (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

// This program again, with the grandchild flag, inheriting standard output and error. Windows
// has no process groups; `ownSession` makes no difference (a job holds both).
long startGrandchild(long ms, bool) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The path is quoted because it may hold blanks. The line is a mutable string because
  // CreateProcessW may write into its buffer.
  std::wstring line =
      L"\"" + std::wstring(self) + L"\" " + wide(kGrandchildFlag) + L" " + std::to_wstring(ms);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // TRUE lets the child inherit the handles; its copy of standard output keeps the pipe open after
  // the tool has ended.
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return -1;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return static_cast<long>(started.dwProcessId);
}

void runAsGrandchildIfAsked(int argc, char** argv) {
  // Three words are the program, the flag and the milliseconds. The narrow argv is enough, as the
  // flag and the digits are ASCII.
  if (argc == 3 && std::strcmp(argv[1], kGrandchildFlag) == 0) {
    ::Sleep(static_cast<DWORD>(std::atol(argv[2])));
    ::ExitProcess(0);
  }
}

}  // namespace orrelin::fake
