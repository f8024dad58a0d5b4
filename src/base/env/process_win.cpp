#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/env/file_system.h"
#include "base/env/pipe_pump_win.h"
#include "base/env/process.h"
#include "base/internal/os_error.h"
#include "base/internal/wide_text_win.h"
#include "base/platform/command_line_win.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace orrelin {
namespace {

// Owns a handle; closes it once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The child runs in a job of its own: everything it starts joins the job, a cancel ends the
// whole job at once, and closing the job's last handle (also when the service dies) kills
// whatever is left in it.
class WinChild final : public ChildProcess {
 public:
  // `errorPipe` and `pump` are set when standard error has a pipe of its own, which the pump
  // reads beside `pipe`.
  WinChild(const Context& context, Handle process, Handle job, Handle pipe, Handle errorPipe,
           std::unique_ptr<PipePump> pump)
      : context_(context),
        process_(std::move(process)),
        job_(std::move(job)),
        pipe_(std::move(pipe)),
        errorPipe_(std::move(errorPipe)),
        pump_(std::move(pump)) {
    // When the child exits, what it left in its job goes with it, and the output ends once
    // the pipe is read empty, even if a helper of the tool still held it.
    ::RegisterWaitForSingleObject(&exitWait_, process_.get(), &WinChild::onExit, this, INFINITE,
                                  WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD);
    // Registered last: the callback may run at once, on this thread, if the context ended.
    onStop_.emplace(context.stopToken(), Stopper{this});
  }

  ~WinChild() override {
    onStop_.reset();  // no stop callback runs after this point
    // Waits until a callback that runs has returned.
    if (exitWait_ != nullptr) ::UnregisterWaitEx(exitWait_, INVALID_HANDLE_VALUE);
    if (!waited_) {
      ::TerminateJobObject(job_.get(), 1);
      ::WaitForSingleObject(process_.get(), INFINITE);
    }
    pump_.reset();  // its pipes have broken with the job
  }

  Result<std::size_t> readFrom(char* buffer, std::size_t size, OutputStream& from) override {
    if (outputEnded_) return std::size_t{0};
    if (context_.done()) killJob(true);
    if (pump_) {
      Result<std::size_t> n = pump_->read(buffer, size, from);
      if (n.ok() && n.value() == 0) outputEnded_ = true;
      return n;
    }
    from = OutputStream::kOutput;
    const DWORD want = size > (1U << 30) ? (1U << 30) : static_cast<DWORD>(size);
    for (;;) {
      DWORD n = 0;
      if (::ReadFile(pipe_.get(), buffer, want, &n, nullptr)) {
        if (n > 0) return static_cast<std::size_t>(n);
        continue;  // a zero-byte write of the child
      }
      const DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE) {
        outputEnded_ = true;
        return std::size_t{0};
      }
      return osError("read", "", static_cast<int>(err));
    }
  }

  Error wait() override {
    // A context that ends meanwhile ends the job, and so this wait.
    ::WaitForSingleObject(process_.get(), INFINITE);
    // Whatever is left of the job goes with the child: a tool's helper must not hold the
    // output pipe or outlive the run.
    ::TerminateJobObject(job_.get(), 1);
    waited_ = true;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    if (killedByContext_.load()) {
      return context_.err();  // killed only once the context had stopped
    }
    if (code == 0) return Error::none();
    return Error("exit status " + std::to_string(code));
  }

 private:
  struct Stopper {
    WinChild* self;
    void operator()() const noexcept { self->killJob(true); }
  };

  static void CALLBACK onExit(void* self, BOOLEAN) { static_cast<WinChild*>(self)->killJob(false); }

  // The job handle stays open until the destructor, after every callback has ended.
  void killJob(bool byContext) {
    if (byContext) killedByContext_.store(true);
    ::TerminateJobObject(job_.get(), 1);
  }

  const Context context_;
  const Handle process_;
  const Handle job_;
  const Handle pipe_;
  const Handle errorPipe_;
  std::unique_ptr<PipePump> pump_;  // goes before the pipes it reads
  HANDLE exitWait_ = nullptr;
  bool outputEnded_ = false;
  bool waited_ = false;
  std::atomic<bool> killedByContext_{false};
  std::optional<std::stop_callback<Stopper>> onStop_;
};

// A pipe whose write end a child inherits; `bytes` > 0 asks for a larger one.
Error makePipe(SECURITY_ATTRIBUTES& inheritable, std::size_t bytes, Handle& readEnd,
               Handle& writeEnd) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, &inheritable,
                    static_cast<DWORD>(std::min<std::size_t>(bytes, 1U << 24)))) {
    return lastOsError("pipe", "");
  }
  readEnd = Handle(r);
  writeEnd = Handle(w);
  if (!::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
    return lastOsError("pipe", "");
  }
  return Error::none();
}

bool isBatchFile(const std::filesystem::path& program) {
  const std::string ext = utf8Path(program.extension());
  return equalFold(ext, ".bat") || equalFold(ext, ".cmd");
}

// A job whose processes are all killed when its last handle closes.
Result<Handle> makeJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return lastOsError("CreateJobObject", "");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return lastOsError("SetInformationJobObject", "");
  }
  return job;
}

// The attribute list that lets the child inherit exactly the given handles.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritOnly() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

class WinLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> start(const Context& context,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const ProcessOptions& options) override {
    if (Error e = context.err()) return e;
    const std::string shown = utf8Path(program);
    const std::string startError = "fork/exec " + shown;
    if (holdsNul(program) || holdsNul(options.workingDir)) {
      return Error(ErrorKind::kInvalid, startError + ": the path holds a NUL byte");
    }
    for (const std::string& a : args) {
      if (holdsNul(std::string_view(a))) {
        return Error(ErrorKind::kInvalid, startError + ": an argument holds a NUL byte");
      }
    }
    // cmd.exe would run a batch file, with its own reading of the arguments.
    if (isBatchFile(program)) {
      return Error(ErrorKind::kInvalid, startError + ": batch files are not run");
    }
    std::wstring commandLine = toWide(buildCommandLine(shown, args));

    // The output pipes: the child's ends are inheritable, the service's are not.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle pipeRead;
    Handle pipeWrite;
    if (Error e = makePipe(inheritable, options.pipeBytes, pipeRead, pipeWrite)) return e;
    Handle errorRead;
    Handle errorWrite;
    if (options.separateErrorStream) {
      if (Error e = makePipe(inheritable, 0, errorRead, errorWrite)) return e;
    }
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul) return lastOsError("open", "NUL");
    Result<Handle> job = makeJob();
    if (!job.ok()) return job.error();

    std::vector<HANDLE> inherited = {pipeWrite.get(), nul.get()};
    if (errorWrite) inherited.push_back(errorWrite.get());
    InheritOnly inherit(std::move(inherited));
    if (!inherit.ok()) return lastOsError(startError, "");
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = pipeWrite.get();
    startup.StartupInfo.hStdError = errorWrite ? errorWrite.get() : pipeWrite.get();
    startup.lpAttributeList = inherit.get();

    // Suspended until it is in its job, so that nothing it starts can escape the job.
    PROCESS_INFORMATION started{};
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                          nullptr,
                          options.workingDir.empty() ? nullptr : options.workingDir.c_str(),
                          &startup.StartupInfo, &started)) {
      return lastOsError(startError, "");  // "fork/exec PATH: <the system's text>"
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    if (!::AssignProcessToJobObject(job.value().get(), process.get())) {
      const Error e = lastOsError(startError, "");
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      return e;
    }
    ::ResumeThread(thread.get());
    // Only the child holds the write ends now: the output ends when the child's job does.
    pipeWrite.reset();
    errorWrite.reset();
    std::unique_ptr<PipePump> pump;
    if (errorRead) {
      Result<std::unique_ptr<PipePump>> pumping = PipePump::start(pipeRead.get(), errorRead.get());
      if (!pumping.ok()) {
        ::TerminateJobObject(job.value().get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        return pumping.error();
      }
      pump = std::move(pumping).value();
    }
    return std::unique_ptr<ChildProcess>(new WinChild(context, std::move(process),
                                                      std::move(job).value(), std::move(pipeRead),
                                                      std::move(errorRead), std::move(pump)));
  }

  // The path itself, or the path with an executable extension (batch files are not run).
  bool lookUpExecutable(const std::filesystem::path& program) override {
    FileSystem& files = realFileSystem();
    if (files.isExistingNonDirectory(program)) return true;
    for (const char* ext : {".com", ".exe"}) {
      std::filesystem::path withExt = program;
      withExt += ext;
      if (files.isExistingNonDirectory(withExt)) return true;
    }
    return false;
  }
};

}  // namespace

ProcessLauncher& realProcessLauncher() {
  static WinLauncher launcher;
  return launcher;
}

}  // namespace orrelin
