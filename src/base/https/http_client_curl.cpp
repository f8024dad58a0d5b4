// The HTTPS client on libcurl's multi interface: one easy handle and one multi handle per
// exchange, so that the wait is curl_multi_poll, which the context's stop (a cancel or its
// deadline) wakes at once through curl_multi_wakeup.
//
// The extra certificate authorities (curl_tls.h) are read once, when the client is made, so
// a bad file fails start-up instead of every fetch.
#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/env/http_client.h"
#include "base/https/curl_tls.h"
#include "base/https/url_curl.h"

namespace orrelin {
namespace {

constexpr const char* kProtocols = "http,https";
constexpr std::chrono::milliseconds kLongestPoll{60'000};

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// The state of one exchange that curl's header and write callbacks see.
struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  HttpResponse head;
  bool headKnown = false;
  bool enough = false;  // the sink asked to stop: the body ended there
  Error sinkError;
  // The latest answer's first Location header, as sent. Kept here rather than asked of curl
  // afterwards: curl works out a redirect's target only for an exchange that ran to its
  // end, and one whose body the sink stopped did not.
  std::string location;
  // The latest answer's headers of HttpResponse (etag, lastModified, contentRange), copied
  // into the head with its status.
  HttpResponse headers;
  // Which of the headers above the latest answer has given already (its first counts).
  std::uint8_t seen = 0;
};

// The headers that the transfer keeps, by their names with the colon, in lower case.
constexpr std::string_view kKeptHeaders[] = {
    "location:", "etag:", "last-modified:", "content-range:"};
// Where the latest answer's value of kKeptHeaders[i] is kept.
std::string* keptText(Transfer& t, std::size_t i) {
  std::string* const places[] = {&t.location, &t.headers.etag, &t.headers.lastModified,
                                 &t.headers.contentRange};
  static_assert(std::size(places) == std::size(kKeptHeaders));
  return places[i];
}

void copyKeptHeaders(const Transfer& t, HttpResponse& head) {
  head.etag = t.headers.etag;
  head.lastModified = t.headers.lastModified;
  head.contentRange = t.headers.contentRange;
}

bool startsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Sees every header line of every answer of the exchange (interim ones and a proxy's too),
// each answer starting with its status line.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // Nothing may escape into curl's C frames.
  try {
    if (line.starts_with("HTTP/")) {
      for (std::size_t i = 0; i < std::size(kKeptHeaders); ++i) keptText(*t, i)->clear();
      t->seen = 0;
    } else {
      for (std::size_t i = 0; i < std::size(kKeptHeaders); ++i) {
        const auto bit = static_cast<std::uint8_t>(1U << i);
        if ((t->seen & bit) == 0 && startsWithFold(line, kKeptHeaders[i])) {
          *keptText(*t, i) = trimmed(line.substr(kKeptHeaders[i].size()));
          t->seen |= bit;
        }
      }
    }
  } catch (const std::exception& e) {
    t->sinkError = Error(std::string("header: ") + e.what());
    return 0;  // anything but `length` aborts the transfer
  }
  return length;
}

void readHead(CURL* easy, HttpResponse& head) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  head.status = static_cast<int>(status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    head.contentLength = length;
  }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t->headKnown) {
    readHead(t->easy, t->head);
    copyKeptHeaders(*t, t->head);
    t->headKnown = true;
  }
  // Nothing may escape into curl's C frames.
  try {
    Result<BodyStep> step = (*t->sink)(t->head, std::string_view(data, length));
    if (!step.ok()) {
      t->sinkError = step.error();
      return 0;  // anything but `length` aborts the transfer
    }
    if (step.value() == BodyStep::kEnough) {
      t->enough = true;
      return 0;
    }
  } catch (const std::exception& e) {
    t->sinkError = Error(std::string("body: ") + e.what());
    return 0;
  }
  return length;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(const HttpClientOptions& options, std::unique_ptr<const ExtraAuthorities> extraCas)
      : exchangeLimit_(options.exchangeLimit), extraCas_(std::move(extraCas)) {}

  Result<HttpResponse> get(const Context& context, const HttpRequest& request,
                           const BodySink& sink) override;

 private:
  Error configure(CURL* easy, CURLU* url, const HttpRequest& request, curl_slist* headers,
                  Transfer* transfer, char* errors) const;

  const std::optional<std::chrono::milliseconds> exchangeLimit_;
  const std::unique_ptr<const ExtraAuthorities> extraCas_;  // may be null
};

Error CurlHttpClient::configure(CURL* easy, CURLU* url, const HttpRequest& request,
                                curl_slist* headers, Transfer* transfer, char* errors) const {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) ok = false;
  };
  set(CURLOPT_CURLU, url);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  set(CURLOPT_ERRORBUFFER, errors);
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(transfer));
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(transfer));
  set(CURLOPT_HTTPHEADER, headers);
  if (exchangeLimit_) set(CURLOPT_TIMEOUT_MS, static_cast<long>(exchangeLimit_->count()));
  if (extraCas_ && !extraCas_->applyTo(easy)) ok = false;
  if (!ok) return Error("the HTTP library refused an option");
  return Error::none();
}

Result<HttpResponse> CurlHttpClient::get(const Context& context, const HttpRequest& request,
                                         const BodySink& sink) {
  Result<curl::UrlHandle> url = curl::parseToHandle(request.url);
  if (!url.ok()) return Error(url.error().kind(), "GET: " + url.error().text());
  const UrlParts parts = curl::partsOf(url.value().get());
  const std::string shown = "GET " + displayUrl(parts);
  const auto fail = [&shown](ErrorKind kind, std::string_view what) {
    return Error(kind, shown + ": " + std::string(what));
  };
  if (request.checkUrl) {
    if (Error e = request.checkUrl(parts)) return e;
  }
  if (Error e = context.err()) return fail(e.kind(), e.text());

  // curl sends "Accept: */*" unless told not to; only the caller's headers go out.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept:"));
  if (!headers) return fail(ErrorKind::kUnavailable, "out of memory");
  for (const auto& [name, value] : request.headers) {
    // Appending keeps the head of the list; it fails without touching the list.
    if (curl_slist_append(headers.get(), (name + ": " + value).c_str()) == nullptr) {
      return fail(ErrorKind::kUnavailable, "out of memory");
    }
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(ErrorKind::kUnavailable, "out of memory");
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.sink = &sink;
  char errors[CURL_ERROR_SIZE] = {};
  if (Error e =
          configure(easy.get(), url.value().get(), request, headers.get(), &transfer, errors)) {
    return fail(ErrorKind::kFailed, e.text());
  }
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    return fail(ErrorKind::kFailed, "the HTTP library refused the transfer");
  }
  // Detaches the easy handle before either handle goes.
  struct Attached {
    CURLM* multi;
    CURL* easy;
    ~Attached() { curl_multi_remove_handle(multi, easy); }
  } attached{multi.get(), easy.get()};

  CURLM* const m = multi.get();
  // Declared after the handles, so it is gone (and any running wake-up finished) first.
  std::stop_callback wake(context.stopToken(), [m] { curl_multi_wakeup(m); });

  CURLcode outcome = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) return fail(ErrorKind::kFailed, curl_multi_strerror(mc));
    bool finished = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finished = true;
        outcome = message->data.result;
      }
    }
    if (finished) break;
    if (Error e = context.err()) return fail(e.kind(), e.text());
    // The context's stop (a cancel, or its deadline) wakes the poll (`wake` above).
    mc = curl_multi_poll(m, nullptr, 0, static_cast<int>(kLongestPoll.count()), nullptr);
    if (mc != CURLM_OK) return fail(ErrorKind::kFailed, curl_multi_strerror(mc));
  }

  if (!transfer.sinkError.ok()) return transfer.sinkError;
  if (outcome != CURLE_OK && !transfer.enough) {
    std::string text = errors[0] != '\0' ? errors : curl_easy_strerror(outcome);
    if (outcome == CURLE_PEER_FAILED_VERIFICATION && extraCas_) {
      text += extraCas_->refusedCertificateNote(parts.host);
    }
    return fail(ErrorKind::kFailed, text);
  }
  HttpResponse response = transfer.head;
  if (!transfer.headKnown) {
    readHead(easy.get(), response);
    copyKeptHeaders(transfer, response);
  }
  if (!request.followRedirects && response.status >= 300 && response.status < 400 &&
      !transfer.location.empty()) {
    response.location = curl::resolveReference(url.value().get(), transfer.location);
  }
  return response;
}

}  // namespace

Error initHttpClients() {
  const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return Error(std::string("HTTP library: ") + curl_easy_strerror(rc));
  return Error::none();
}

Result<std::unique_ptr<HttpClient>> makeHttpClient(const HttpClientOptions& options) {
  std::unique_ptr<const ExtraAuthorities> extraCas;
  if (!options.extraCaFile.empty()) {
    Result<std::unique_ptr<const ExtraAuthorities>> read =
        readExtraAuthorities(options.extraCaFile);
    if (!read.ok()) return read.error();
    extraCas = std::move(read).value();
  }
  return std::unique_ptr<HttpClient>(
      std::make_unique<CurlHttpClient>(options, std::move(extraCas)));
}

}  // namespace orrelin
