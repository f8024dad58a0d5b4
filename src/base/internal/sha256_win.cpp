// SHA-256 through the system's CNG (BCrypt): part of Windows, so the service carries no
// crypto library of its own for it and gets the system's updates and its validated, SHA-NI
// accelerated implementation; the same library already serves Schannel and the random source.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <vector>

#include "base/internal/sha256.h"

namespace orrelin {
namespace {

// The algorithm provider, opened once and shared: CNG allows its use from any thread.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) h = nullptr;
    return h;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  std::vector<unsigned char> object;  // the hash's working memory, owned by us
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::make() {
  const Error unavailable(ErrorKind::kUnavailable, "SHA-256: the crypto library has no digest");
  const BCRYPT_ALG_HANDLE provider = sha256Provider();
  if (provider == nullptr) return unavailable;
  DWORD objectSize = 0;
  ULONG written = 0;
  if (::BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                          sizeof objectSize, &written, 0) != 0) {
    return unavailable;
  }
  auto state = std::make_unique<State>();
  state->object.resize(objectSize);
  if (::BCryptCreateHash(provider, &state->hash, state->object.data(), objectSize, nullptr, 0, 0) !=
      0) {
    state->hash = nullptr;
    return unavailable;
  }
  return Sha256(std::move(state));
}

void Sha256::update(std::string_view data) {
  // Cannot fail for a hash made by make(); pieces larger than a ULONG go in parts.
  while (!data.empty()) {
    const ULONG piece = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
    ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), piece,
                     0);
    data.remove_prefix(piece);
  }
}

std::string Sha256::finishHex() {
  unsigned char digest[32];
  ::BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace orrelin
