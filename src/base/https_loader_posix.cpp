// The HTTPS client and URL parser of http_client.h and url.h, with the stack loaded from the
// module beside the executable (https_module.h) the first time a URL is parsed or a request
// is made; until then the process maps none of libcurl, OpenSSL and their dependencies.
//
// Thread-safety: the first use may come from several threads at once; the load and the
// library's initialisation run exactly once, and every caller waits for that one to finish.
// curl_global_init therefore runs after other threads exist. That is sound: it is serialised
// here, nothing else in the process calls into curl or OpenSSL, and Debian's libcurl
// (7.88.1) is also built with a thread-safe curl_global_init (CURL_VERSION_THREADSAFE).
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "base/http_client.h"
#include "base/https_module.h"
#include "base/paths.h"
#include "base/url.h"

namespace orrelin {
namespace {

Result<std::filesystem::path> modulePath() {
  Result<std::filesystem::path> dir = executableDir();
  if (!dir.ok()) return Error(ErrorKind::kUnavailable, "HTTPS support: " + dir.error().text());
  return dir.value() / kHttpsModuleFile;
}

Result<const HttpsModule*> load() {
  Result<std::filesystem::path> path = modulePath();
  if (!path.ok()) return path.error();
  const auto fail = [&path](const std::string& what) {
    return Error(ErrorKind::kUnavailable, "HTTPS support " + path.value().string() + ": " + what);
  };
  // Never closed: clients made by the module live as long as the process.
  void* handle = dlopen(path.value().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(dlerror());
  auto* entry = reinterpret_cast<decltype(&orrelin_https_module)>(dlsym(handle, kHttpsModuleEntry));
  if (entry == nullptr) return fail(std::string("no ") + kHttpsModuleEntry);
  const HttpsModule* module = entry();
  if (Error e = module->init()) return fail(e.text());
  return module;
}

// The loaded module, or why it cannot be had; the same answer for the life of the process.
const Result<const HttpsModule*>& httpsModule() {
  static const Result<const HttpsModule*> module = load();
  return module;
}

// Stands in for the module's client until the first request: most runs of the service
// never fetch anything.
class LazyHttpClient final : public HttpClient {
 public:
  explicit LazyHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpResponse> get(const Context& context, const HttpRequest& request,
                           const BodySink& sink) override {
    std::call_once(made_, [this] {
      const Result<const HttpsModule*>& module = httpsModule();
      if (!module.ok()) {
        client_ = module.error();
        return;
      }
      client_ = module.value()->makeClient(options_);
    });
    if (!client_.ok()) return Error(client_.error().kind(), "GET: " + client_.error().text());
    return client_.value()->get(context, request, sink);
  }

 private:
  const HttpClientOptions options_;
  std::once_flag made_;
  Result<std::unique_ptr<HttpClient>> client_{Error("not made yet")};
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
  return Error();
}

Result<std::unique_ptr<HttpClient>> makeHttpClient(const HttpClientOptions& options) {
  // Extra authorities are read when the client is made, so that a bad file fails here (at
  // start-up) rather than at every fetch: that takes the module now.
  if (!options.extraCaFile.empty()) {
    const Result<const HttpsModule*>& module = httpsModule();
    if (!module.ok()) return module.error();
    return module.value()->makeClient(options);
  }
  return std::unique_ptr<HttpClient>(std::make_unique<LazyHttpClient>(options));
}

Result<UrlParts> parseUrl(std::string_view url) {
  const Result<const HttpsModule*>& module = httpsModule();
  if (!module.ok()) return module.error();
  return module.value()->parseUrl(url);
}

}  // namespace orrelin
