#include <openssl/evp.h>

#include "platform/orqextapp/Sha256.h"

namespace platform::orqextapp {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  state_->ok = state_->context != nullptr &&
               EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

bool Sha256::Update(const void* data, std::size_t size) {
  if (state_->ok && size > 0) state_->ok = EVP_DigestUpdate(state_->context, data, size) == 1;
  return state_->ok;
}

bool Sha256::Finish(Digest* digest) {
  unsigned int size = 0;
  if (state_->ok) {
    state_->ok = EVP_DigestFinal_ex(state_->context, digest->data(), &size) == 1 &&
                 size == digest->size();
  }
  return state_->ok;
}

}  // namespace platform::orqextapp
