// Schannel takes extra authorities only as a replacement of the Windows store: with
// CURLOPT_CAINFO_BLOB set, curl verifies the server's chain against exactly those
// certificates. That suits the one use of the setting, tests against a local server with an
// authority made at test time. Such authorities publish no revocation lists, so revocation is
// checked on a best-effort basis for them.
#include <fstream>
#include <iterator>
#include <string>

#include "base/curl_tls.h"
#include "base/path_text.h"

namespace orrelin {
namespace {

constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";

class SchannelAuthorities final : public ExtraAuthorities {
 public:
  explicit SchannelAuthorities(std::string pem) : pem_(std::move(pem)) {}

  bool applyTo(CURL* easy) const override {
    curl_blob blob{};
    blob.data = const_cast<char*>(pem_.data());
    blob.len = pem_.size();
    blob.flags = CURL_BLOB_NOCOPY;  // the text outlives every transfer
    return curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                            static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) == CURLE_OK;
  }

 private:
  const std::string pem_;
};

}  // namespace

Result<std::unique_ptr<const ExtraAuthorities>> readExtraAuthorities(
    const std::filesystem::path& file) {
  const std::string prefix = "CA bundle " + utf8Path(file) + ": ";
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error(ErrorKind::kNotFound, prefix + "cannot be read");
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error(ErrorKind::kNotFound, prefix + "cannot be read");
  if (pem.find(kPemCertificate) == std::string::npos) {
    return Error(ErrorKind::kInvalid, prefix + "no PEM certificate in it");
  }
  return std::unique_ptr<const ExtraAuthorities>(new SchannelAuthorities(std::move(pem)));
}

}  // namespace orrelin
