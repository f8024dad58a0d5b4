/*
 * Computes SHA-256 through OpenSSL's EVP interface. make() allocates and initialises a context,
 * update() feeds it, and finishHex() finalises it and spells the digest in hex. A moved-from
 * Sha256 has a null state_, which update() and finishHex() dereference unchecked, so it may only
 * be assigned to or destroyed.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/internal/sha256.h"

namespace orrelin {

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context;
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::make() {
  auto state = std::make_unique<State>();
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1) {
    // Empties this thread's OpenSSL error queue, so that a later reader of the queue does not take
    // these entries for its own failure.
    ERR_clear_error();
    return Error(ErrorKind::kUnavailable, "SHA-256: the crypto library has no digest");
  }
  return Sha256(std::move(state));
}

void Sha256::update(std::string_view data) {
  // Cannot fail for an initialised SHA-256 context.
  EVP_DigestUpdate(state_->context.get(), data.data(), data.size());
}

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: the byte 0x3A becomes "3a".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace orrelin
