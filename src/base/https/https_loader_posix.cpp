// The HTTPS client and URL parser of http_client.h and url.h, with the stack loaded from the
// module beside the executable (https_module.h) the first time a URL is parsed or a request
// is made; until then the process maps none of libcurl, OpenSSL and their dependencies.
//
// The module is loaded only when its file holds the bytes that this build made
// (https_module_fingerprint.h), and from a private copy of exactly the bytes that were
// checked (module_image.h; in the user's cache folder where the system gives no memory file):
// a module cut short by an interrupted update or taken from another build is refused with a
// text, and never mapped. A failed load is tried again by the next use,
// so a module put right is taken without a restart; a loaded module stays for the life of the
// process.
//
// Thread-safety: uses may come from several threads at once. One load runs at a time; a use
// that finds one running waits for it and takes its outcome. The library's initialisation
// (curl_global_init) thus runs serialised, though after other threads exist. That is sound:
// nothing else in the process calls into curl or OpenSSL's TLS, and Debian's libcurl (7.88.1)
// is also built with a thread-safe curl_global_init (CURL_VERSION_THREADSAFE).
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/cond_var.h"
#include "base/env/http_client.h"
#include "base/env/url.h"
#include "base/https/https_module.h"
#include "base/https/https_module_fingerprint.h"
#include "base/https/module_image.h"
#include "base/mutex.h"
#include "base/platform/system_dirs.h"
#include "base/utf8_path.h"

namespace orrelin {
namespace {

Result<std::filesystem::path> modulePath() {
  Result<std::filesystem::path> dir = executableDir();
  if (!dir.ok()) return Error(ErrorKind::kUnavailable, "HTTPS support: " + dir.error().text());
  return dir.value() / kHttpsModuleFile;
}

class ModuleLoader {
 public:
  // The loaded module, or why it could not be loaded this time ("HTTPS support <file>: ...").
  Result<const HttpsModule*> module() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (loaded_ != nullptr) return loaded_;
      if (loading_) {
        const std::uint64_t running = attempts_;
        ended_.wait(mu_, [&]() REQUIRES(mu_) { return attempts_ != running; });
        if (loaded_ != nullptr) return loaded_;
        return lastFailure_;
      }
      loading_ = true;
    }
    const Result<const HttpsModule*> outcome = load();
    {
      MutexLock lock(mu_);
      loading_ = false;
      ++attempts_;
      if (outcome.ok()) {
        loaded_ = outcome.value();
      } else {
        lastFailure_ = outcome.error();
      }
    }
    ended_.notifyAll();
    return outcome;
  }

 private:
  // Runs only on the thread whose turn it is (loading_).
  Result<const HttpsModule*> load() {
    Result<std::filesystem::path> path = modulePath();
    if (!path.ok()) return path.error();
    // One kind for every way the stack is missing, so that no caller takes a bad module for
    // a refused request.
    const auto fail = [&path](const Error& e) {
      return Error(ErrorKind::kUnavailable,
                   "HTTPS support " + utf8Path(path.value()) + ": " + e.text());
    };
    if (opened_ == nullptr) {
      // Where the system gives no memory file, the copy goes to the user's cache folder.
      ModuleImageOptions places;
      if (Result<std::filesystem::path> cache = userCacheDir(); cache.ok()) {
        places.privateFolder = cache.value();
      }
      Result<ModuleImage> image = ModuleImage::copy(path.value(), kBuiltHttpsModule, places);
      if (!image.ok()) return fail(image.error());
      // Never closed: clients made by the module live as long as the process. The image
      // may go once the module is mapped.
      void* handle = dlopen(image->loadPath().c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) return fail(Error(dlerror()));
      auto* entry =
          reinterpret_cast<decltype(&orrelin_https_module)>(dlsym(handle, kHttpsModuleEntry));
      if (entry == nullptr) {
        return fail(Error(std::string("no ") + kHttpsModuleEntry));
      }
      opened_ = entry();
    }
    // A failed initialisation is tried again on the module already mapped.
    if (Error e = opened_->init()) return fail(e);
    return opened_;
  }

  Mutex mu_;
  CondVar ended_;  // a load ended (attempts_ changed)
  const HttpsModule* loaded_ GUARDED_BY(mu_) = nullptr;
  bool loading_ GUARDED_BY(mu_) = false;
  std::uint64_t attempts_ GUARDED_BY(mu_) = 0;
  Error lastFailure_ GUARDED_BY(mu_);
  // The mapped module, not yet initialised; touched only by load() (one thread at a time,
  // ordered by mu_ through loading_).
  const HttpsModule* opened_ = nullptr;
};

Result<const HttpsModule*> httpsModule() {
  // Never destroyed: clients and detached workers may use it until the process ends.
  static ModuleLoader* const loader = new ModuleLoader();
  return loader->module();
}

// Stands in for the module's client until the first request that finds the module: most runs
// of the service never fetch anything.
class LazyHttpClient final : public HttpClient {
 public:
  explicit LazyHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpResponse> get(const Context& context, const HttpRequest& request,
                           const BodySink& sink) override {
    Result<HttpClient*> client = made();
    if (!client.ok()) return Error(client.error().kind(), "GET: " + client.error().text());
    return client.value()->get(context, request, sink);
  }

 private:
  // The module's client: made by the first use that finds the module loaded, then kept.
  Result<HttpClient*> made() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (client_ != nullptr) return client_.get();
    }
    const Result<const HttpsModule*> module = httpsModule();
    if (!module.ok()) return module.error();
    Result<std::unique_ptr<HttpClient>> fresh = module.value()->makeClient(options_);
    if (!fresh.ok()) return fresh.error();
    // Two first uses at once each make one; the first stored is kept, the other goes with
    // `fresh` once the lock is released.
    MutexLock lock(mu_);
    if (client_ == nullptr) client_ = std::move(fresh.value());
    return client_.get();
  }

  const HttpClientOptions options_;
  Mutex mu_;
  std::unique_ptr<HttpClient> client_ GUARDED_BY(mu_);  // set once, never replaced
};

}  // namespace

Error initHttpClients() {
  // The load waits for the first use; a missing module is a broken install, told at once.
  Result<std::filesystem::path> path = modulePath();
  if (!path.ok()) return path.error();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path.value(), ec)) {
    return Error(ErrorKind::kNotFound, "HTTPS support " + path.value().string() + ": missing");
  }
  return Error::none();
}

Result<std::unique_ptr<HttpClient>> makeHttpClient(const HttpClientOptions& options) {
  // Extra authorities are read when the client is made, so that a bad file fails here (at
  // start-up) rather than at every fetch: that takes the module now.
  if (!options.extraCaFile.empty()) {
    const Result<const HttpsModule*> module = httpsModule();
    if (!module.ok()) return module.error();
    return module.value()->makeClient(options);
  }
  return std::unique_ptr<HttpClient>(std::make_unique<LazyHttpClient>(options));
}

Result<UrlParts> parseUrl(std::string_view url) {
  const Result<const HttpsModule*> module = httpsModule();
  if (!module.ok()) return module.error();
  return module.value()->parseUrl(url);
}

}  // namespace orrelin
