#include <windows.h>

#include <bcrypt.h>

#include "platform/random/Random.h"

namespace platform::random {

bool Fill(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  // BCryptGenRandom takes at most a ULONG's worth at once.
  while (size > 0) {
    const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    p += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace platform::random
