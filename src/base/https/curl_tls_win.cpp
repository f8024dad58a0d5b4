// Schannel takes extra authorities only as a replacement of the Windows store: with
// CURLOPT_CAINFO_BLOB set, curl verifies the server's chain against exactly those
// certificates. That suits the one use of the setting, tests against a local server with an
// authority made at test time. Such authorities publish no revocation lists, so revocation is
// checked on a best-effort basis for them. curl then matches the certificate's host names
// against the link's host, never its IP address entries: a link to an address fails, and its
// text says to use a host name (the README says so too). Only a regular file is read: a
// named pipe or a device (CON, a serial port) would block the read, and start-up with it.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/https/curl_tls.h"
#include "base/utf8_path.h"

namespace orrelin {
namespace {

constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kAddressHostNote =
    " (в Windows с ORRELIN_CA_BUNDLE сертификат сверяется только с именем узла, не с "
    "IP-адресом: назовите сервер в ссылке его именем, например localhost)";

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  const HANDLE h_;
};

enum class ReadOutcome { kRead, kCannotRead, kNotRegular };

// Folders are opened too (FILE_FLAG_BACKUP_SEMANTICS), so that they are told apart from a
// file that cannot be opened.
ReadOutcome readRegularFile(const std::filesystem::path& file, std::string& out) {
  const Handle h(::CreateFileW(file.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return ReadOutcome::kCannotRead;
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return ReadOutcome::kNotRegular;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return ReadOutcome::kCannotRead;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ReadOutcome::kNotRegular;
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) return ReadOutcome::kCannotRead;
    if (n == 0) return ReadOutcome::kRead;
    out.append(buffer, n);
  }
}

// What curl's URL parser leaves of an IP address: dotted decimal (every IPv4 spelling is
// normalised to it), or an IPv6 address in brackets. A host name never is all digits and dots.
bool isAddress(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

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

  std::string refusedCertificateNote(std::string_view host) const override {
    if (!isAddress(host)) return std::string();
    return std::string(kAddressHostNote);
  }

 private:
  const std::string pem_;
};

}  // namespace

Result<std::unique_ptr<const ExtraAuthorities>> readExtraAuthorities(
    const std::filesystem::path& file) {
  const std::string prefix = "CA bundle " + utf8Path(file) + ": ";
  std::string pem;
  switch (readRegularFile(file, pem)) {
    case ReadOutcome::kCannotRead:
      return Error(ErrorKind::kNotFound, prefix + "cannot be read");
    case ReadOutcome::kNotRegular:
      return Error(ErrorKind::kInvalid, prefix + "not a regular file");
    case ReadOutcome::kRead:
      break;
  }
  if (pem.find(kPemCertificate) == std::string::npos) {
    return Error(ErrorKind::kInvalid, prefix + "no PEM certificate in it");
  }
  return std::unique_ptr<const ExtraAuthorities>(new SchannelAuthorities(std::move(pem)));
}

}  // namespace orrelin
