/*
 * Computes SHA-256 and HMAC-SHA-256 through BCrypt. A constructor creates a hash object on one of
 * two shared providers, Update feeds it data and Finish writes the digest. The ok flag links these
 * steps: the first failure clears it, and later calls then skip BCrypt and return false.
 */
#include <windows.h>

#include <bcrypt.h>

#include <limits>

#include "platform/orqextapp/Sha256.h"

namespace platform::orqextapp {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
};

namespace {

// The algorithm providers (the plain hash's and the HMAC's), opened once and
// kept for the process's lifetime; null when they cannot be had.
BCRYPT_ALG_HANDLE OpenProvider(ULONG flags) {
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, flags))) {
    return nullptr;
  }
  return opened;
}
BCRYPT_ALG_HANDLE Provider() {
  // Initialised once, even with several threads calling; a null from a failed opening is kept too
  // and not tried again.
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(0);
  return provider;
}
BCRYPT_ALG_HANDLE MacProvider() {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE provider = Provider();
  state_->ok = provider != nullptr &&
               BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::Sha256(const void* key, std::size_t keySize) : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE provider = MacProvider();
  static UCHAR noKey = 0;
  // With keySize 0 the key may be null, as the address of noKey is passed in its place.
  UCHAR* secret = keySize > 0 ? static_cast<UCHAR*>(const_cast<void*>(key)) : &noKey;
  state_->ok = provider != nullptr && keySize <= std::numeric_limits<ULONG>::max() &&
               BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state_->hash, nullptr, 0, secret,
                                                 static_cast<ULONG>(keySize), 0));
}

Sha256::~Sha256() {
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
}

bool Sha256::Update(const void* data, std::size_t size) {
  auto* bytes = static_cast<const UCHAR*>(const_cast<void*>(data));
  // BCryptHashData takes a 32-bit length, so larger input goes in pieces: 5,368,709,120 bytes are
  // hashed as 4,294,967,295 and then 1,073,741,825.
  while (state_->ok && size > 0) {
    const ULONG part = size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                 : static_cast<ULONG>(size);
    state_->ok = BCRYPT_SUCCESS(::BCryptHashData(state_->hash, const_cast<UCHAR*>(bytes), part, 0));
    bytes += part;
    size -= part;
  }
  return state_->ok;
}

bool Sha256::Finish(Digest* digest) {
  if (state_->ok) {
    state_->ok = BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest->data(),
                                                   static_cast<ULONG>(digest->size()), 0));
  }
  return state_->ok;
}

}  // namespace platform::orqextapp
