// The portable half of the bitmap service: headers, layout, limits and the
// bitmap object itself. Turning device-independent data into a bitmap is the
// backend's (Bitmap_posix.cpp, Bitmap_windows.cpp).

#include "platform/gdi/Bitmap.h"

#include "platform/gdi/DibLayout.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace platform::gdi {

// Converts bitmap headers to and from little-endian bytes, computes row strides and palettes, and
// decides which data may become a bitmap. CreateFromPackedDib parses the header, makes sure that
// the colour table lies within the input, and hands the table and the pixel bytes on to
// CreateCompatible. CheckCreatable and CreateEmpty both go through FitsLimit before any size is
// multiplied out or allocated. Rows are padded to four bytes, and pixels are stored blue first.
std::uint16_t detail::Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t detail::Le32(const std::uint8_t* p) {
  // Each byte is widened before the shift; as an int, a top byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

namespace {

using detail::Le16;
using detail::Le32;

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first, the inverse of Le32: 0x11223344 is written as 44 33 22 11.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool IsSupportedBitCount(int bitCount) {
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// True when a width x height bitmap of that bit count stays within the pixel
// limit; checked by division so that nothing overflows.
bool FitsLimit(std::int64_t width, std::int64_t height, int bitCount) {
  if (width < 1 || height < 1) return false;
  const std::uint64_t stride = DibStride(width, bitCount);
  // A zero stride is ruled out before the division. Rounding down loses nothing: height <= max /
  // stride holds exactly when stride * height <= max.
  return stride != 0 && static_cast<std::uint64_t>(height) <= Bitmap::kMaxPixelBytes / stride;
}

}  // namespace

// Writes width and height only on success; on false the caller's values are untouched.
bool detail::CheckCreatable(const BitmapInfoHeader& header, std::size_t pixelBytes, int* width,
                            int* height) {
  const int bitCount = header.bitCount;
  if (header.compression != kBiRgb || !IsSupportedBitCount(bitCount)) return false;
  const std::int64_t w = header.width;
  // Widened before the sign is dropped, since the magnitude of the lowest 32-bit value does not
  // fit in 32 bits; the next line then refuses it. A negative height marks rows stored from the
  // top down.
  const std::int64_t h = std::llabs(static_cast<std::int64_t>(header.height));
  if (h > std::numeric_limits<int>::max()) return false;
  // Measured at 24 bits, not at the source's bit count, because the output can be far larger: a
  // row of 32 pixels takes 4 bytes at 1 bit and 96 at 24.
  if (!FitsLimit(w, h, 24)) return false;
  // The output limit bounds width * height, so this product cannot overflow.
  if (pixelBytes < DibStride(w, bitCount) * static_cast<std::uint64_t>(h)) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

std::vector<Rgb> detail::ColourTable(const BitmapInfoHeader& header,
                                     std::span<const std::uint8_t> colourTable) {
  const int bitCount = header.bitCount;
  if (bitCount > 8 || bitCount < 1) return {};
  std::size_t used = std::size_t{1} << bitCount;
  if (header.clrUsed != 0 && header.clrUsed < used) used = header.clrUsed;
  // A short table is accepted, and a partial last entry is ignored: 10 bytes give 2 colours.
  const std::size_t available = std::min(used, colourTable.size() / 4);
  // Always full size, so every index that a pixel can hold is valid: 16 entries at 4 bits, even if
  // the table has fewer.
  std::vector<Rgb> palette(std::size_t{1} << bitCount, Rgb{});  // past the table: black
  for (std::size_t i = 0; i < available; ++i) {
    const std::uint8_t* entry = colourTable.data() + i * 4;
    palette[i] = Rgb{entry[2], entry[1], entry[0]};
  }
  return palette;
}

// Reads the fixed leading fields only, and leaves the output alone on failure. The size field is
// stored unchecked; CreateFromPackedDib compares it with the data.
bool BitmapInfoHeader::Parse(std::span<const std::uint8_t> bytes, BitmapInfoHeader* out) {
  if (out == nullptr || bytes.size() < kSize) return false;
  const std::uint8_t* p = bytes.data();
  out->size = Le32(p);
  out->width = static_cast<std::int32_t>(Le32(p + 4));
  out->height = static_cast<std::int32_t>(Le32(p + 8));
  out->planes = Le16(p + 12);
  out->bitCount = Le16(p + 14);
  out->compression = Le32(p + 16);
  out->sizeImage = Le32(p + 20);
  out->xPelsPerMeter = static_cast<std::int32_t>(Le32(p + 24));
  out->yPelsPerMeter = static_cast<std::int32_t>(Le32(p + 28));
  out->clrUsed = Le32(p + 32);
  out->clrImportant = Le32(p + 36);
  return true;
}

// The order and widths must match the offsets in Parse, so that a header survives the round trip.
std::vector<std::uint8_t> BitmapInfoHeader::Serialize() const {
  std::vector<std::uint8_t> out;
  out.reserve(kSize);
  Put32(out, size);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, planes);
  Put16(out, bitCount);
  Put32(out, compression);
  Put32(out, sizeImage);
  Put32(out, static_cast<std::uint32_t>(xPelsPerMeter));
  Put32(out, static_cast<std::uint32_t>(yPelsPerMeter));
  Put32(out, clrUsed);
  Put32(out, clrImportant);
  return out;
}

std::uint64_t DibStride(std::int64_t width, int bitCount) {
  if (width < 0 || bitCount <= 0) return 0;
  // Rounds the bits up to whole 32-bit units: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes for 9 bytes of colour.
  return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount) + 31) / 32 * 4;
}

// Checks nothing itself, so the limits must be tested first, as CreateEmpty does. pixels_ is sized
// from stride_, which therefore has to be declared before it.
Bitmap::Bitmap(int width, int height, int bitCount)
    : width_(width),
      height_(height),
      bitCount_(bitCount),
      stride_(static_cast<std::size_t>(DibStride(width, bitCount))),
      pixels_(stride_ * static_cast<std::size_t>(height), 0) {}

std::shared_ptr<Bitmap> Bitmap::CreateEmpty(int width, int height, int bitCount) {
  // PixelAt addresses whole bytes and reads three of them for each pixel, which rules out the
  // smaller formats.
  if (bitCount != 24 && bitCount != 32) return nullptr;
  if (!FitsLimit(width, height, bitCount)) return nullptr;
  try {
    return std::shared_ptr<Bitmap>(new Bitmap(width, height, bitCount));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

BitmapHandle Bitmap::CreateFromPackedDib(std::span<const std::uint8_t> dib) {
  BitmapInfoHeader header;
  if (!BitmapInfoHeader::Parse(dib, &header)) return nullptr;
  if (header.size < BitmapInfoHeader::kSize || header.size > dib.size()) return nullptr;
  std::uint64_t colours = header.clrUsed;
  if (colours == 0 && header.bitCount <= 8) colours = std::uint64_t{1} << header.bitCount;
  // Computed in 64 bits so that a huge clrUsed cannot wrap round and pass the check. With a
  // 40-byte header and 256 colours the table ends at 40 + 1024 = 1064.
  const std::uint64_t tableEnd = std::uint64_t{header.size} + colours * 4;
  if (tableEnd > dib.size()) return nullptr;
  return CreateCompatible(header, dib.subspan(header.size, static_cast<std::size_t>(colours * 4)),
                          dib.subspan(static_cast<std::size_t>(tableEnd)));
}

// Does no range check: x and y must lie within the bitmap. Row 0 is the first row in memory.
Rgb Bitmap::PixelAt(int x, int y) const {
  const std::size_t bytesPerPixel = static_cast<std::size_t>(bitCount_ / 8);
  const std::uint8_t* p = pixels_.data() + static_cast<std::size_t>(y) * stride_ +
                          static_cast<std::size_t>(x) * bytesPerPixel;
  return Rgb{p[2], p[1], p[0]};
}

}  // namespace platform::gdi
