// Extra certificate authorities are added to the OpenSSL store of each connection from
// CURLOPT_SSL_CTX_FUNCTION rather than given as CURLOPT_CAINFO(_BLOB): CAINFO replaces
// curl's default bundle, and keeping both that way would mean finding and re-reading the
// system's bundle ourselves. Adding to the store leaves curl's own choice of system store
// untouched; the extra file is read once, when the client is made, so a bad file fails
// start-up instead of every fetch. Only a regular file is read: a FIFO or a device would
// block the read (and start-up with it) until some writer came along, or never end.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/https/curl_tls.h"
#include "base/utf8_path.h"

namespace orrelin {
namespace {

struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using CertPtr = std::unique_ptr<X509, CertDeleter>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

class OpenSslAuthorities final : public ExtraAuthorities {
 public:
  explicit OpenSslAuthorities(std::vector<CertPtr> certs) : certs_(std::move(certs)) {}

  bool applyTo(CURL* easy) const override {
    return curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OpenSslAuthorities::addTo) ==
               CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(this)) == CURLE_OK;
  }

  // OpenSSL checks host names and address entries alike.
  std::string refusedCertificateNote(std::string_view) const override { return std::string(); }

 private:
  static CURLcode addTo(CURL*, void* sslContext, void* self) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (const CertPtr& cert : static_cast<const OpenSslAuthorities*>(self)->certs_) {
      // A certificate the store holds already is no error.
      X509_STORE_add_cert(store, cert.get());
    }
    ERR_clear_error();
    return CURLE_OK;
  }

  const std::vector<CertPtr> certs_;
};

}  // namespace

Result<std::unique_ptr<const ExtraAuthorities>> readExtraAuthorities(
    const std::filesystem::path& file) {
  const std::string prefix = "CA bundle " + utf8Path(file) + ": ";
  // Opening does not wait either: without O_NONBLOCK, opening a FIFO waits for a writer.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    return Error(ErrorKind::kNotFound, prefix + "cannot be read");
  }
  if (!S_ISREG(st.st_mode)) return Error(ErrorKind::kInvalid, prefix + "not a regular file");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_fd(fd.get(), BIO_NOCLOSE), &BIO_free);
  if (!bio) {
    ERR_clear_error();
    return Error(ErrorKind::kUnavailable, prefix + "cannot be read");
  }
  std::vector<CertPtr> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certs.emplace_back(cert);
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (certs.empty()) return Error(ErrorKind::kInvalid, prefix + "no PEM certificate in it");
  return std::unique_ptr<const ExtraAuthorities>(new OpenSslAuthorities(std::move(certs)));
}

}  // namespace orrelin
