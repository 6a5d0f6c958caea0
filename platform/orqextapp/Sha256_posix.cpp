#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "platform/orqextapp/Sha256.h"

namespace platform::orqextapp {
namespace {

// SHA-256 as one digest object for the whole process: a batch hashes every
// row, and looking the digest up for each of them (what a plain EVP_sha256()
// costs in a library with providers) was a tenth of an audited save. Never
// freed; where it cannot be fetched the plain one serves.
const EVP_MD* Sha256Digest() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (fetched != nullptr) return fetched;
#endif
  return EVP_sha256();
}

}  // namespace

// One of the two is set: the plain hash's context or the MAC's.
struct Sha256::State {
  EVP_MD_CTX* hash = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* macContext = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->hash = EVP_MD_CTX_new();
  state_->ok = state_->hash != nullptr &&
               EVP_DigestInit_ex(state_->hash, Sha256Digest(), nullptr) == 1;
}

Sha256::Sha256(const void* key, std::size_t keySize) : state_(std::make_unique<State>()) {
  state_->mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (state_->mac != nullptr) state_->macContext = EVP_MAC_CTX_new(state_->mac);
  char digestName[] = "SHA256";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0), OSSL_PARAM_END};
  // A key of no bytes is a valid HMAC key; the pointer must not be null.
  static const unsigned char kNoKey = 0;
  state_->ok = state_->macContext != nullptr &&
               EVP_MAC_init(state_->macContext,
                            keySize > 0 ? static_cast<const unsigned char*>(key) : &kNoKey,
                            keySize, parameters) == 1;
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->hash);
  EVP_MAC_CTX_free(state_->macContext);
  EVP_MAC_free(state_->mac);
}

bool Sha256::Update(const void* data, std::size_t size) {
  if (state_->ok && size > 0) {
    state_->ok = state_->hash != nullptr
                     ? EVP_DigestUpdate(state_->hash, data, size) == 1
                     : EVP_MAC_update(state_->macContext, static_cast<const unsigned char*>(data),
                                      size) == 1;
  }
  return state_->ok;
}

bool Sha256::Finish(Digest* digest) {
  if (!state_->ok) return false;
  if (state_->hash != nullptr) {
    unsigned int size = 0;
    state_->ok = EVP_DigestFinal_ex(state_->hash, digest->data(), &size) == 1 && size == digest->size();
  } else {
    std::size_t size = 0;
    state_->ok = EVP_MAC_final(state_->macContext, digest->data(), &size, digest->size()) == 1 &&
                 size == digest->size();
  }
  return state_->ok;
}

}  // namespace platform::orqextapp
