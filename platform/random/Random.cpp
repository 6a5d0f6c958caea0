#include "platform/random/Random.h"

namespace platform::random {

std::string Hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!Fill(raw.data(), raw.size())) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes);
  for (const unsigned char c : raw) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

}  // namespace platform::random
