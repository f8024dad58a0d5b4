/*
 * Starts, reads and ends one child process for tests on Windows. start() opens the child's three
 * standard handles, lets it inherit just those, and keeps the process handle and the read ends of
 * the pipes in State. read() looks at a pipe until data or the time bound comes, and waitForExit()
 * waits on the process handle. waitForExit() and kill() set `ended` once the process is gone,
 * which tells the destructor that nothing is left to terminate.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/internal/wide_text_win.h"
#include "base/platform/command_line_win.h"
#include "base/utf8_path.h"
#include "support/child_process.h"

namespace orrelin::testing {
namespace {

// Owns a handle; closes it when it goes.
class Handle {
 public:
  Handle() = default;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, while OpenProcess uses null. Turning the
  // first into the second leaves one value to test for "no handle".
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset();
    h_ = std::exchange(other.h_, nullptr);
    return *this;
  }
  HANDLE get() const { return h_; }
  // For calls that store a handle through a pointer. The old handle is closed first, since the
  // store would overwrite it.
  HANDLE* out() {
    reset();
    return &h_;
  }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The UTF-16 environment block CreateProcessW takes: "NAME=value" entries, each ended by a
// NUL, and one more NUL at the end, sorted by name without regard to letter case (as its
// documentation asks).
std::wstring environmentBlock(std::vector<std::string> env) {
  // Only the name takes part in the order: "Path=x" folds to "PATH". The cast to unsigned char is
  // needed because toupper is undefined for negative values.
  const auto folded = [](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  };
  // A stable sort keeps entries whose names differ only in case in the order the caller gave them.
  std::stable_sort(env.begin(), env.end(), [&](const std::string& a, const std::string& b) {
    return folded(a) < folded(b);
  });
  std::wstring block;
  for (const std::string& entry : env) {
    block += toWide(entry);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

std::string variable(const wchar_t* name, const std::string& otherwise) {
  wchar_t buf[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, MAX_PATH);
  // On success n is the length without the NUL; when the buffer is too small it is the size
  // needed, so a value of MAX_PATH or more means nothing usable was stored. Zero covers a variable
  // that is unset or empty.
  return n == 0 || n >= MAX_PATH ? otherwise : toUtf8(std::wstring_view(buf, n));
}

}  // namespace

struct ChildProcess::State {
  Handle process;
  DWORD id = 0;
  bool ended = false;
  Handle pipes[3];  // [1] standard output, [2] standard error (empty: no pipe)
};

const char* executableSuffix() { return ".exe"; }

void installPlatformFiles(const std::filesystem::path&) {}

std::map<std::string, std::string> platformEnvironment(const TestInstall& install) {
  // With the fallback value, PATH becomes C:\windows\system32;C:\windows.
  const std::string systemRoot = variable(L"SystemRoot", "C:\\windows");
  return {{"PATH", systemRoot + "\\system32;" + systemRoot},
          {"SystemRoot", systemRoot},
          {"windir", systemRoot},
          {"USERPROFILE", utf8Path(install.home())},
          {"LOCALAPPDATA", utf8Path(install.cache())}};
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : s_(std::move(state)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path& exe,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env,
                                                  const std::filesystem::path& cwd,
                                                  const std::filesystem::path& errFile) {
  auto state = std::make_unique<State>();
  // The handles must be inheritable to be allowed in the attribute list below.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr));
  Handle outWrite;
  Handle errWrite;
  if (!::CreatePipe(state->pipes[1].out(), outWrite.out(), &inherit, 0)) return nullptr;
  if (errFile.empty()) {
    if (!::CreatePipe(state->pipes[2].out(), errWrite.out(), &inherit, 0)) return nullptr;
  } else {
    // Append access without general write access puts each write at the end of the file, and
    // OPEN_ALWAYS keeps what an earlier run left there.
    errWrite = Handle(::CreateFileW(errFile.wstring().c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (in.get() == nullptr || errWrite.get() == nullptr) {
    ADD_FAILURE() << "cannot open the service's standard input or error: " << ::GetLastError();
    return nullptr;
  }
  // Our ends stay here; the child inherits only the three handles of its list.
  for (const Handle& ours : state->pipes) {
    // CreatePipe applies one inherit setting to both ends, so it is taken back here for the read
    // ends.
    if (ours.get() != nullptr) ::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0);
  }
  // The attribute list keeps a pointer to this array and does not copy it, so the array must live
  // until the list is deleted.
  HANDLE inherited[] = {in.get(), outWrite.get(), errWrite.get()};
  // The first call has no list to fill: it fails as expected and only reports the bytes needed in
  // `size`.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    ADD_FAILURE() << "cannot list the inherited handles: " << ::GetLastError();
    return nullptr;
  }
  STARTUPINFOEXW startup{};
  // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, makes
  // CreateProcessW read lpAttributeList.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = errWrite.get();
  startup.lpAttributeList = list;

  // CreateProcessW may write to its command line, so it needs a buffer of its own that can change.
  std::wstring line = toWide(buildCommandLine(utf8Path(exe), args));
  std::wstring block = environmentBlock(env);
  PROCESS_INFORMATION started{};
  const BOOL ok =
      ::CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                       block.data(), cwd.wstring().c_str(), &startup.StartupInfo, &started);
  // Saved at once, as deleting the attribute list could replace the last error.
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!ok) {
    ADD_FAILURE() << "CreateProcessW " << exe << ": error " << error;
    return nullptr;
  }
  ::CloseHandle(started.hThread);
  state->process = Handle(started.hProcess);
  state->id = started.dwProcessId;
  // Returning closes the parent's copies of the child's handles. Once the child's own copies are
  // gone too, the pipe breaks, and read() takes that as the end.
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::~ChildProcess() {
  // TerminateProcess only starts the ending, so the wait makes sure the process is gone before its
  // handle closes.
  if (!s_->ended) {
    ::TerminateProcess(s_->process.get(), 1);
    ::WaitForSingleObject(s_->process.get(), INFINITE);
  }
}

ProcessId ChildProcess::id() const { return s_->id; }

// An anonymous pipe has no waiting with a time bound (no overlapped reads): it is looked at
// every few milliseconds until data, its end or the bound arrives.
bool ChildProcess::read(int stream, std::string* into, int waitMs) {
  const HANDLE pipe = s_->pipes[stream].get();
  if (pipe == nullptr) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    DWORD available = 0;
    // This fails once the write ends are closed and the buffered data has been taken, so output
    // written just before the exit is still delivered.
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) break;
    // The clock is checked after the look, so a waitMs of 0 still finds data that is already
    // there.
    if (std::chrono::steady_clock::now() >= until) return true;
    ::Sleep(2);
  }
  char buf[4096];
  DWORD n = 0;
  // Data is known to be waiting, so ReadFile returns what there is, up to 4096 bytes, without
  // blocking.
  if (!::ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) return false;
  into->append(buf, n);
  return true;
}

// Returns the child's exit code, or -1 when the time ran out and the child had to be terminated.
int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (::WaitForSingleObject(s_->process.get(), static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    ::TerminateProcess(s_->process.get(), 1);
    ::WaitForSingleObject(s_->process.get(), INFINITE);
    s_->ended = true;
    return -1;
  }
  s_->ended = true;
  DWORD code = 0;
  ::GetExitCodeProcess(s_->process.get(), &code);
  // Codes above the int range come out negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

bool ChildProcess::kill() {
  // TerminateProcess fails for a process that has already exited, so a child that ended by itself
  // gives false even while `ended` is not yet set.
  if (s_->ended || !::TerminateProcess(s_->process.get(), 1)) return false;
  ::WaitForSingleObject(s_->process.get(), INFINITE);
  s_->ended = true;
  return true;
}

bool processRuns(ProcessId id) {
  Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(id)));
  // Access denied means that a process with this id exists but may not be opened, so it counts as
  // running.
  if (process.get() == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // An ended process can still be opened while someone holds a handle to it. Its handle is then
  // signalled, so only a timeout of the zero wait means it runs.
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace orrelin::testing
