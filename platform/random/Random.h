#pragma once

// Random bytes from the system's cryptographic generator, for secrets (the
// host service's bearer token and its local endpoint's secrets) that nobody
// may guess.

#include <cstddef>
#include <string>

#include "platform/Export.h"

namespace platform::random {

// Fills the `size` bytes at `out`. False when the system gives none; the
// bytes are then not to be used.
PLATFORM_API bool Fill(void* out, std::size_t size);

// `bytes` random bytes as lower-case hex (two digits a byte); empty when the
// system gives none.
PLATFORM_API std::string Hex(std::size_t bytes);

}  // namespace platform::random
