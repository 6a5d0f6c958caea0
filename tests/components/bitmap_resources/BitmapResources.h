#pragma once

// The bitmap resources of the bitmap_resources test module, shared with the
// tests that load them.
//
//   kFourBitResource    4-bit, 32 x 30, bottom-up, 16-entry colour table:
//                       pixel (x, y) (row 0 at the top) has colour index
//                       (x + y) % 16; index i is red 16*i, green 255 - 16*i,
//                       blue i, except index 13, which is magenta.
//   kTrueColourResource 24-bit, 3 x 2, top-down: row 0 red, green, blue;
//                       row 1 white, black, magenta.
//   kTruncatedResource  a 24-bit 32 x 30 header with only one row of pixels.
// Any other number is not held.

#include <cstdint>

namespace bitmap_resources {

inline constexpr std::int32_t kFourBitResource = 101;
inline constexpr std::int32_t kTrueColourResource = 102;
inline constexpr std::int32_t kTruncatedResource = 103;

struct PaletteEntry {
  std::uint8_t red, green, blue;
};

constexpr PaletteEntry FourBitColour(int index) {
  if (index == 13) return {255, 0, 255};
  return {static_cast<std::uint8_t>(16 * index), static_cast<std::uint8_t>(255 - 16 * index),
          static_cast<std::uint8_t>(index)};
}

}  // namespace bitmap_resources
