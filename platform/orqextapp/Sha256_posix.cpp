// The plain hash runs on libcrypto's SHA-256 context directly: an audited
// save hashes every row of its batch, and the digest object of the provider
// interface allocates and frees a context of its own for each of them. The
// block function is the same (with the processor's SHA instructions where
// it has them).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/orqextapp/Sha256.h"

namespace platform::orqextapp {

// The plain hash's context, or the MAC's.
struct Sha256::State {
  bool plain = false;
  SHA256_CTX hash{};
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* macContext = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->plain = true;
  state_->ok = SHA256_Init(&state_->hash) == 1;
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
  EVP_MAC_CTX_free(state_->macContext);
  EVP_MAC_free(state_->mac);
}

bool Sha256::Update(const void* data, std::size_t size) {
  if (state_->ok && size > 0) {
    state_->ok = state_->plain
                     ? SHA256_Update(&state_->hash, data, size) == 1
                     : EVP_MAC_update(state_->macContext, static_cast<const unsigned char*>(data),
                                      size) == 1;
  }
  return state_->ok;
}

bool Sha256::Finish(Digest* digest) {
  if (!state_->ok) return false;
  if (state_->plain) {
    state_->ok = SHA256_Final(digest->data(), &state_->hash) == 1;
  } else {
    std::size_t size = 0;
    state_->ok = EVP_MAC_final(state_->macContext, digest->data(), &size, digest->size()) == 1 &&
                 size == digest->size();
  }
  return state_->ok;
}

}  // namespace platform::orqextapp
