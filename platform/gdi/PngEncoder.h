#pragma once

// PNG encoding, the backend's half of the PNG output (Png_posix.cpp with
// libpng, Png_windows.cpp with the system's imaging component).

#include <cstdint>
#include <string>
#include <vector>

namespace platform::gdi::detail {

// An image in memory: rows from the top, 3 (RGB) or 4 (RGBA) bytes per pixel.
struct RawImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> bytes;  // height * width * channels
};

// Encodes `image` (width and height at least 1) as an 8-bit RGB or RGBA PNG
// into `out`. False when the encoder fails.
bool EncodePng(const RawImage& image, std::string* out);

}  // namespace platform::gdi::detail
