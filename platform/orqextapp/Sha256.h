#pragma once

// SHA-256 from the system's own implementation, BCrypt, for the Windows
// build (the POSIX build hashes with OpenSSL's libcrypto directly).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::orqextapp {

class Sha256 final {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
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
