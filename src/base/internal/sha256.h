// SHA-256 over a stream, fed piece by piece. Implemented per platform: OpenSSL's EVP digest
// (sha256_posix.cpp) and the system's CNG/BCrypt (sha256_win.cpp), both of which use the
// processor's SHA extensions where it has them.
//
// Thread-safety: one Sha256 belongs to one thread at a time.
#ifndef ORRELIN_BASE_INTERNAL_SHA256_H_
#define ORRELIN_BASE_INTERNAL_SHA256_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orrelin {

class Sha256 {
 public:
  // A digest over nothing yet. Fails (kUnavailable) only when the library cannot provide one.
  static Result<Sha256> make();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view data);
  // The digest of everything fed so far, as 64 lower-case hexadecimal digits. Ends the
  // stream: no update may follow.
  std::string finishHex();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_INTERNAL_SHA256_H_
