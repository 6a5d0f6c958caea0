#pragma once

// Helpers of the bitmap service shared by its portable part and its
// backends.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/gdi/Bitmap.h"

namespace platform::gdi::detail {

std::uint16_t Le16(const std::uint8_t* p);
std::uint32_t Le32(const std::uint8_t* p);

// The checks Bitmap::CreateCompatible makes before it builds anything: an
// uncompressed header of a supported bit count, a width of at least 1, a
// height other than 0, a 24-bit result within Bitmap::kMaxPixelBytes and at
// least `pixelBytes` for every row. On success stores the width and the
// number of rows.
bool CheckCreatable(const BitmapInfoHeader& header, std::size_t pixelBytes, int* width,
                    int* height);

// The colours a bit count of 8 or less indexes: 2^bitCount entries, the
// first clrUsed of them (all when clrUsed is 0 or larger) from `colourTable`
// (4-byte entries: blue, green, red, reserved) as far as it reaches, the
// rest black. Empty for larger bit counts.
std::vector<Rgb> ColourTable(const BitmapInfoHeader& header,
                             std::span<const std::uint8_t> colourTable);

}  // namespace platform::gdi::detail
