// The extra certificate authorities of the HTTPS client (ORRELIN_CA_BUNDLE), per TLS back-end
// of libcurl: curl_tls_posix.cpp adds them to OpenSSL's store beside the system's
// authorities; curl_tls_win.cpp hands them to Schannel, which then trusts exactly them
// instead of the Windows store (Schannel cannot add to the system's roots for one handle).
// With them, curl's Schannel back-end compares the certificate's host names only, never its
// address entries: a server named by its IP address is refused there, and the refusal says
// to name it by a host name.
#ifndef ORRELIN_BASE_HTTPS_CURL_TLS_H_
#define ORRELIN_BASE_HTTPS_CURL_TLS_H_

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orrelin {

// Read once; immutable and shared by every transfer afterwards (thread-safe).
class ExtraAuthorities {
 public:
  virtual ~ExtraAuthorities() = default;
  // Sets the options that make the TLS connections of `easy` trust these authorities; false
  // when curl refuses one. The object must outlive the transfer.
  virtual bool applyTo(CURL* easy) const = 0;
  // What to add to the text of a transfer to `host` (as curl connects to it) whose server
  // certificate was refused; empty when the back-end has nothing to add.
  virtual std::string refusedCertificateNote(std::string_view host) const = 0;
};

// The PEM certificates in `file`, which must be a regular file (or a link to one): "CA
// bundle FILE: cannot be read" (kNotFound), "CA bundle FILE: not a regular file" (kInvalid:
// a folder, a FIFO, a device; refused without waiting on it) or "CA bundle FILE: no PEM
// certificate in it" (kInvalid).
Result<std::unique_ptr<const ExtraAuthorities>> readExtraAuthorities(
    const std::filesystem::path& file);

}  // namespace orrelin

#endif  // ORRELIN_BASE_HTTPS_CURL_TLS_H_
