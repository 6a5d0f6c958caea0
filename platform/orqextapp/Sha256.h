#pragma once

// SHA-256 and HMAC-SHA-256: the audit trail's one digest seam, over the
// system's BCrypt on Windows and libcrypto on POSIX.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::orqextapp {

class Sha256 final {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  // HMAC-SHA-256 under `key` in place of the plain hash.
  Sha256(const void* key, std::size_t keySize);
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False once anything failed (including the set-up); the digest is then
  // not to be used.
  bool Update(const void* data, std::size_t size);
  bool Finish(Digest* digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::orqextapp
