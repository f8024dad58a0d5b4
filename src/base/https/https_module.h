// The HTTPS stack as a loadable module: libcurl, OpenSSL and the thirty-odd libraries they
// pull in cost a few MiB of resident memory from the moment they are mapped and initialised,
// and an idle service never needs them. Where the platform loads it on first use
// (https_loader_posix.cpp), the module (https_module_posix.cpp with the curl-backed files)
// hands the loader this table; where the stack is linked in, nothing uses this header.
//
// The module and the executable come from the same build, which the loader checks against
// the module's fingerprint (https_module_fingerprint.h): the table has no version of its
// own. The module exports nothing else, so its copies of shared code stay its own.
#ifndef ORRELIN_BASE_HTTPS_HTTPS_MODULE_H_
#define ORRELIN_BASE_HTTPS_HTTPS_MODULE_H_

#include <memory>
#include <string_view>

#include "base/env/http_client.h"
#include "base/env/url.h"
#include "base/error.h"

namespace orrelin {

// The module's implementations of the functions of http_client.h and url.h, same contracts.
struct HttpsModule {
  Error (*init)();
  Result<std::unique_ptr<HttpClient>> (*makeClient)(const HttpClientOptions& options);
  Result<UrlParts> (*parseUrl)(std::string_view url);
};

// The module's file name, looked for beside the executable, and the name of its one exported
// symbol, orrelin_https_module below.
inline constexpr const char* kHttpsModuleFile = "liborrelin_https.so";
inline constexpr const char* kHttpsModuleEntry = "orrelin_https_module";

}  // namespace orrelin

// The module's table; lives as long as the module stays loaded (for good, once loaded).
extern "C" const orrelin::HttpsModule* orrelin_https_module();

#endif  // ORRELIN_BASE_HTTPS_HTTPS_MODULE_H_
