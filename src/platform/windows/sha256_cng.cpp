/*
 * Computes a SHA-256 digest through Windows CNG from data handed over in pieces. The constructor
 * opens the provider and the hash, add feeds it as often as needed, and hex finishes it, so hex
 * comes last and once.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "platform/platform.h"

namespace kelvaro::platform {

// CNG's own provider handle, opened with the hash and closed after it.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it came from; the null checks cover a constructor that threw
  // half-way.
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("CNG cannot start a SHA-256 digest");
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size) {
  // BCryptHashData takes at most 4 GB a call.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // A size of 2.5 GiB goes in as parts of 1, 1 and 0.5 GiB.
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), part, 0);
    bytes += part;
    size -= part;
  }
}

std::string Sha256::hex() {
  unsigned char digest[32];
  BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: 0x0a gives "0a".
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

}  // namespace kelvaro::platform
