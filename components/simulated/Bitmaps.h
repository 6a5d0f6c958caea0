#pragma once

// The pictures of the simulated integrations: simple shapes in distinct
// colours on a magenta background (the toolbar's transparent colour), drawn
// as 24-bit device-independent bitmaps, large 32 x 30 and small 16 x 16.

#include <cstdint>
#include <vector>

namespace simulated {

enum class Picture { kPlateHotel, kTipBoxLoader, kLabwareRetriever };
enum class PictureSize { kSmall, kLarge };

// A packed device-independent bitmap: information header and pixel rows
// (bottom row first), no file header; the form of a bitmap resource.
std::vector<std::uint8_t> PackedDib(Picture picture, PictureSize size);

// The same bitmap as a bitmap file: the 14-byte file header, then the packed
// bitmap.
std::vector<std::uint8_t> BitmapFile(Picture picture, PictureSize size);

}  // namespace simulated
