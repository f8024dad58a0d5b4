/*
 * Starts the service as a suspended child inside a kill-on-close job object, then reads its
 * standard output through a pipe until both start-up lines are there. On success the job and
 * process handles move into a WinService, whose destructor ends the job. On a failed start the
 * Handle objects close what was opened so far. The order matters: the job exists before the
 * process, the process joins it before it runs, and our write end of the pipe is closed before
 * reading begins.
 */
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "base/env/clock.h"
#include "base/internal/os_error.h"
#include "base/internal/wide_text_win.h"
#include "base/platform/command_line_win.h"
#include "base/utf8_path.h"
#include "cli/service_launch.h"
#include "cli/service_lines.h"

namespace orrelin::cli {
namespace {

constexpr DWORD kEndLimitMs = 10000;

// Owns a handle; closes it when it goes.
class Handle {
 public:
  Handle() = default;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE and CreateJobObjectW as null; storing both
  // as null leaves callers one value to test for.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset();
    h_ = std::exchange(other.h_, nullptr);
    return *this;
  }
  HANDLE get() const { return h_; }
  // For calls that hand back a handle through a pointer. The handle held before is closed first,
  // since overwriting it would leak it.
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

class WinService final : public RunningService {
 public:
  WinService(Handle job, Handle process, ServiceLines lines)
      : job_(std::move(job)), process_(std::move(process)), lines_(std::move(lines)) {}
  // TerminateJobObject does not wait for the process to be gone, so the destructor waits for that
  // itself, for 10 seconds at most.
  ~WinService() override {
    ::TerminateJobObject(job_.get(), 1);
    ::WaitForSingleObject(process_.get(), kEndLimitMs);
  }
  const ServiceLines& lines() const override { return lines_; }

 private:
  Handle job_;  // kill-on-close: closing the last handle ends the service
  Handle process_;
  const ServiceLines lines_;
};

// An inheritable copy of one of our standard handles, or the null device.
Handle inheritableCopy(DWORD which) {
  const HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own != nullptr && own != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
    return Handle(copy);
  }
  // Reached when the front-end has no such standard handle or it cannot be duplicated; what the
  // service writes there is then discarded.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
}

}  // namespace

Result<std::unique_ptr<RunningService>> startService(const std::filesystem::path& program) {
  const std::string path = utf8Path(program);
  const auto failed = [&path](const std::string& why) {
    return Error(ErrorKind::kUnavailable, "служба " + path + " не запустилась: " + why);
  };
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr));
  Handle outRead;
  Handle outWrite;
  // Both ends come out inheritable. The read end loses that flag right after, because only the
  // write end is meant for the service.
  if (!::CreatePipe(outRead.out(), outWrite.out(), &inherit, 0)) {
    return failed(lastOsError("CreatePipe", "").text());
  }
  ::SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  Handle err = inheritableCopy(STD_ERROR_HANDLE);
  if (in.get() == nullptr || err.get() == nullptr) {
    return failed(lastOsError("CreateFile", "NUL").text());
  }

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.get() == nullptr ||
      !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return failed(lastOsError("CreateJobObject", "").text());
  }

  // CreateProcessW is told to inherit handles, and this list narrows that to these three. The
  // attribute list refers to the array rather than copying it, so the array must live until the
  // list is deleted.
  HANDLE inherited[] = {in.get(), outWrite.get(), err.get()};
  // The first call is expected to fail: it is made only to store the needed byte count in `size`.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return failed(lastOsError("UpdateProcThreadAttribute", "").text());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = err.get();
  startup.lpAttributeList = list;

  // Kept in a variable because CreateProcessW may write into the command line it is given.
  std::wstring line = toWide(buildCommandLine(path, {"-native"}));
  PROCESS_INFORMATION started{};
  // A process group of its own: the console's Ctrl+C does not reach it; suspended until it
  // is in the job, so that nothing it starts escapes the job.
  const BOOL ok =
      ::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &started);
  // Saved at once, since the calls that follow may replace the thread's last error.
  const DWORD startError = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!ok) return failed(osError("CreateProcess", path, static_cast<int>(startError)).text());
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  // If this fails, the process is still suspended and outside the job, so closing the job would
  // not end it; it has to be terminated by its own handle.
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const Error e = lastOsError("AssignProcessToJobObject", "");
    ::TerminateProcess(process.get(), 1);
    return failed(e.text());
  }
  ::ResumeThread(thread.get());
  // While we held a write end, the pipe would never count as broken. With it closed, PeekNamedPipe
  // fails once the service's side is gone, and the loop stops before the deadline.
  outWrite.reset();

  // An anonymous pipe has no wait with a time bound: it is looked at every few
  // milliseconds until the lines, its end or the bound arrive.
  std::string output;
  std::optional<ServiceLines> lines;
  const auto deadline = SteadyClock::now() + kServiceStartLimit;
  while (!(lines = serviceLinesIn(output)) && SteadyClock::now() < deadline) {
    DWORD available = 0;
    if (!::PeekNamedPipe(outRead.get(), nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      ::Sleep(5);
      continue;
    }
    char buf[512];
    DWORD n = 0;
    // Does not block, as bytes are known to be waiting. With 700 of them, one round takes 512 and
    // the next 188.
    if (!::ReadFile(outRead.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
    output.append(buf, n);
  }
  if (lines) {
    return std::unique_ptr<RunningService>(
        new WinService(std::move(job), std::move(process), std::move(*lines)));
  }
  // No lines came. A process that ends within 5 seconds is reported by its exit code; one that
  // still runs is ended with its job and reported as not answering.
  if (::WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return failed("код выхода " + std::to_string(code));
  }
  ::TerminateJobObject(job.get(), 1);
  return failed("нет ответа за " + std::to_string(kServiceStartLimit.count()) + " с");
}

}  // namespace orrelin::cli
