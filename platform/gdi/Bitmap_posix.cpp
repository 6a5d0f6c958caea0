// Device-independent data made into a bitmap by our own conversion to 24
// bits, the form the rest of the service reads.

#include <new>

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/DibLayout.h"

namespace platform::gdi {
namespace {

// 5-bit channel to 8 bits, so that 0 stays 0 and 31 becomes 255.
std::uint8_t Expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

}  // namespace

// CheckCreatable runs before anything is allocated, and the loops below depend on it: they index
// the pixel data with no bounds test of their own.
BitmapHandle Bitmap::CreateCompatible(const BitmapInfoHeader& header,
                                      std::span<const std::uint8_t> colourTable,
                                      std::span<const std::uint8_t> pixels) {
  int w = 0;
  int h = 0;
  if (!detail::CheckCreatable(header, pixels.size(), &w, &h)) return nullptr;
  const int bitCount = header.bitCount;
  // h is already a positive row count, so the row order has to come from the sign of the header's
  // own height.
  const bool topDown = header.height < 0;
  const std::uint64_t inStride = DibStride(w, bitCount);
  // The table has 2^bitCount entries whatever was passed in, so a 1, 4 or 8 bit index cannot fall
  // outside it.
  const std::vector<Rgb> palette = detail::ColourTable(header, colourTable);

  std::shared_ptr<Bitmap> bitmap;
  try {
    // The constructor is private, which rules out std::make_shared.
    bitmap.reset(new Bitmap(w, h, 24));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (int y = 0; y < h; ++y) {
    // With 2 bottom-up rows, output row 0 reads source row 1.
    const std::size_t sourceRow = static_cast<std::size_t>(topDown ? y : h - 1 - y);
    const std::uint8_t* in = pixels.data() + sourceRow * inStride;
    std::uint8_t* out = bitmap->pixels_.data() + static_cast<std::size_t>(y) * bitmap->stride_;
    for (int x = 0; x < w; ++x, out += 3) {
      Rgb c;
      switch (bitCount) {
        case 1:
          // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1.
          c = palette[(in[x >> 3] >> (7 - (x & 7))) & 1];
          break;
        case 4:
          // Even columns sit in the high half of the byte, so 0x09 gives index 0, then 9.
          c = palette[(x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4)];
          break;
        case 8:
          c = palette[in[x]];
          break;
        case 16: {
          const unsigned v = detail::Le16(in + 2 * static_cast<std::size_t>(x));
          // 0x7C00 splits into 31, 0, 0 and becomes pure red.
          c = Rgb{Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31)};
          break;
        }
        case 24: {
          const std::uint8_t* p = in + 3 * static_cast<std::size_t>(x);
          c = Rgb{p[2], p[1], p[0]};
          break;
        }
        default: {  // 32
          const std::uint8_t* p = in + 4 * static_cast<std::size_t>(x);
          c = Rgb{p[2], p[1], p[0]};
          break;
        }
      }
      out[0] = c.blue;
      out[1] = c.green;
      out[2] = c.red;
    }
  }
  return bitmap;
}

}  // namespace platform::gdi
