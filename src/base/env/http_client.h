// The HTTPS client, as a seam: one GET at a time per call, bound to a Context (its stop and
// its deadline are both honoured at once), with the body handed to the caller in the pieces
// the transport delivers. The real implementation is libcurl's (http_client_curl.cpp), on
// POSIX loaded on first use (https_loader_posix.cpp); tests hand in fakes or point the real
// one at a local server.
//
// Ownership: a client is made once and shared; requests borrow nothing beyond the call.
// Thread-safety: get() may be called from any number of threads at the same time.
#ifndef ORRELIN_BASE_ENV_HTTP_CLIENT_H_
#define ORRELIN_BASE_ENV_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/env/url.h"
#include "base/error.h"

namespace orrelin {

struct HttpRequest {
  std::string url;
  // Sent as given, in order, with every request of the exchange (redirects followed
  // included). The client adds no header of its own except Host (and what the TLS and HTTP
  // framing need); in particular no Accept.
  std::vector<std::pair<std::string, std::string>> headers;
  // true: redirects are followed by the client, at most kMaxRedirects, to any host; one
  // more fails. false: a redirect answer is handed back as it is (see HttpResponse).
  bool followRedirects = true;
  // When set, called with the parts of the URL exactly as the client will fetch it (parsed
  // once; the same parsed form is fetched). An error refuses the request before any
  // connection is made and is returned unchanged.
  std::function<Error(const UrlParts&)> checkUrl;
};

struct HttpResponse {
  int status = 0;
  std::optional<std::int64_t> contentLength;  // as the answer declared it, if it did
  // For a 3xx answer that was not followed: its Location target resolved against the
  // request URL, whether its body was read to the end or the sink stopped it at once (the
  // header's text as it is when it cannot be resolved); empty otherwise.
  std::string location;
  // The answer's headers that resuming a transfer needs, each its first value as sent (blanks
  // around it removed); empty when the answer has none.
  std::string etag;
  std::string lastModified;
  std::string contentRange;
  std::string body;  // filled by getBody() only
};

// What a body sink answers for a piece of the body.
enum class BodyStep {
  kMore,  // keep reading
  // Stop reading: the body counts as ended here, the exchange succeeds, and the status,
  // the declared length and a redirect's location are known as for a whole body. The
  // connection is closed, so an endless body costs nothing more.
  kEnough,
};

// Receives the answer's head (status and headers known) with every piece of the body. An
// error aborts the exchange, and get() returns that error unchanged.
using BodySink = std::function<Result<BodyStep>(const HttpResponse& head, std::string_view piece)>;

inline constexpr int kMaxRedirects = 10;
// The status of an answer that carries what was asked for.
inline constexpr int kHttpOk = 200;

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Performs a GET. The result carries the status, the declared length and, for an
  // unfollowed redirect, the location; the body went to `sink` (which may never be called
  // for an empty body). Failures:
  //   - the context stopped or its deadline passed: "GET <url>: context canceled" (kCanceled)
  //     or "... context deadline exceeded" (kDeadline), at once, mid-transfer too;
  //   - a URL curl's parser refuses: kInvalid, without the URL in the text;
  //   - checkUrl's or the sink's error, unchanged;
  //   - anything else (resolution, connection, TLS, too many redirects, the client's own
  //     time limit, a body cut short): "GET <url>: <what went wrong>" (kFailed).
  // <url> is scheme, host, port and path: never user info or the query string.
  virtual Result<HttpResponse> get(const Context& context, const HttpRequest& request,
                                   const BodySink& sink) = 0;
};

// A GET whose body is collected into the response, up to `cap` bytes: reading stops at the
// cap and the body counts as ended there (no error). Failures as HttpClient::get.
Result<HttpResponse> getBody(HttpClient& client, const Context& context, const HttpRequest& request,
                             std::size_t cap);

struct HttpClientOptions {
  // A limit on a whole exchange: connecting, every redirect, the whole body. Empty: none
  // beyond the context's.
  std::optional<std::chrono::milliseconds> exchangeLimit;
  // A PEM file of extra certificate authorities, trusted in addition to the system's
  // store. Empty: the system's store only.
  std::filesystem::path extraCaFile;
};

// Prepares the HTTP library for the process. Call once at start-up, before any other thread
// runs; no error when it succeeds. Where the library is loaded on its first use (POSIX,
// https_loader_posix.cpp), this checks only that it is installed; a failure to load later
// (a missing or damaged module) fails that use with kUnavailable, and the next use tries again.
Error initHttpClients();

// The libcurl client. Fails when the extra CA file cannot be read or holds no certificate
// ("CA bundle <path>: ...").
Result<std::unique_ptr<HttpClient>> makeHttpClient(const HttpClientOptions& options);

}  // namespace orrelin

#endif  // ORRELIN_BASE_ENV_HTTP_CLIENT_H_
