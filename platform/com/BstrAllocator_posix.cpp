// The BSTR allocator of the POSIX runtime (on Windows, oleaut32's is used).

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/Com.h"

// Layout: a 32-bit byte length, then the UTF-16 units, then a zero unit. The
// BSTR points at the first unit.
extern "C" {

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
  if (length > (std::numeric_limits<std::uint32_t>::max() - 8) / 2) return nullptr;
  const std::size_t bytes = sizeof(std::uint32_t) + (static_cast<std::size_t>(length) + 1) * 2;
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  const std::uint32_t byteLength = length * 2;
  std::memcpy(block, &byteLength, sizeof byteLength);
  auto* units = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
  if (text != nullptr) {
    std::memcpy(units, text, static_cast<std::size_t>(length) * 2);
  } else {
    std::memset(units, 0, static_cast<std::size_t>(length) * 2);
  }
  units[length] = 0;
  return units;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  if (length > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  return SysAllocStringLen(text, static_cast<std::uint32_t>(length));
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

std::uint32_t SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t byteLength = 0;
  std::memcpy(&byteLength, reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t),
              sizeof byteLength);
  return byteLength / 2;
}

}  // extern "C"
