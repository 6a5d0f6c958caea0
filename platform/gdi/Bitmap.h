#pragma once

// Bitmaps compatible with a 24-bit screen, created from device-independent
// bitmap data (an information header, a colour table and pixel data), and
// the few operations the library needs on them: size and format, pixel bytes,
// an empty bitmap of the same size and format, and PNG output.
//
// Pixel layout of every Bitmap: rows from top to bottom, each row `Stride()`
// bytes long (padded to a multiple of 4 bytes), pixels as blue, green, red
// (24 bits) or blue, green, red, unused (32 bits).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/gdi/BitmapHandle.h"

namespace platform::gdi {

// An RGB colour, as a mask colour or a pixel value.
struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kMagenta{255, 0, 255};

// Compression values of the information header; only kBiRgb is supported.
inline constexpr std::uint32_t kBiRgb = 0;

// The 40-byte bitmap information header (little-endian in files and
// resources). Fields are kept as read; nothing is validated here.
struct INTEGRATIONS_API BitmapInfoHeader {
  static constexpr std::size_t kSize = 40;

  std::uint32_t size = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored from top to bottom
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t sizeImage = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrUsed = 0;
  std::uint32_t clrImportant = 0;

  // Reads the header from the first kSize bytes. False when fewer are given.
  static bool Parse(std::span<const std::uint8_t> bytes, BitmapInfoHeader* out);
  // The kSize bytes of the header.
  std::vector<std::uint8_t> Serialize() const;
};

// Bytes in one row of device-independent pixel data of that width and bit
// count: rows are padded to 4 bytes. 0 for a negative width or bit count.
INTEGRATIONS_API std::uint64_t DibStride(std::int64_t width, int bitCount);

class INTEGRATIONS_API Bitmap final {
 public:
  // The largest pixel buffer a Bitmap holds; creation of a larger one fails.
  static constexpr std::size_t kMaxPixelBytes = std::size_t{256} << 20;

  // Creates a 24-bit bitmap from device-independent data. `colourTable`
  // holds 4-byte entries (blue, green, red, reserved) and is used for bit
  // counts of 8 or less: its first clrUsed entries (all 2^bitCount when
  // clrUsed is 0 or larger), an index past them gives black. Bit counts 1, 4,
  // 8, 16 (5-5-5), 24 and 32; rows bottom-up for a positive height and
  // top-down for a negative one. `header.size` is not examined.
  //
  // Null when the compression is not kBiRgb, the bit count is another one,
  // the width is below 1, the height is 0, the result would exceed
  // kMaxPixelBytes, or `pixels` is shorter than width, height and bit count
  // require. Never reads outside the spans it is given.
  static BitmapHandle CreateCompatible(const BitmapInfoHeader& header,
                                       std::span<const std::uint8_t> colourTable,
                                       std::span<const std::uint8_t> pixels);

  // Creates a bitmap from a packed device-independent bitmap: information
  // header (its size field says how long it is, at least 40 bytes), colour
  // table (clrUsed entries, or 2^bitCount when clrUsed is 0 and the bit count
  // is 8 or less, none otherwise), then pixel data. This is the form of a
  // bitmap resource. Null when the parts do not fit in `dib` or
  // CreateCompatible fails.
  static BitmapHandle CreateFromPackedDib(std::span<const std::uint8_t> dib);

  // A bitmap of that size and format with every pixel byte 0, for the caller
  // to fill through MutablePixels(). `bitCount` is 24 or 32. Null for other
  // bit counts, a width or height below 1, or more than kMaxPixelBytes.
  static std::shared_ptr<Bitmap> CreateEmpty(int width, int height, int bitCount);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bitCount_; }
  // Bytes per row, a multiple of 4.
  std::size_t Stride() const { return stride_; }
  // Height() * Stride() bytes, rows from top to bottom.
  std::span<const std::uint8_t> Pixels() const { return pixels_; }
  std::span<std::uint8_t> MutablePixels() { return pixels_; }

  // The colour at column x, row y (row 0 at the top). Precondition: the
  // point lies inside the bitmap.
  Rgb PixelAt(int x, int y) const;

  // The system's bitmap object where the backend has one: on Windows, for a
  // bitmap made by CreateCompatible or CreateFromPackedDib, the screen
  // compatible HBITMAP that the pixels were read back from. It belongs to
  // this Bitmap and lives as long as it. Null on POSIX and for CreateEmpty.
  void* NativeHandle() const { return native_.get(); }

 private:
  Bitmap(int width, int height, int bitCount);

  int width_;
  int height_;
  int bitCount_;
  std::size_t stride_;
  std::vector<std::uint8_t> pixels_;
  std::shared_ptr<void> native_;
};

// Writes the bitmap as an 8-bit RGB PNG file (for people to look at),
// replacing `path` atomically. False when the file cannot be written.
INTEGRATIONS_API bool SavePng(const Bitmap& bitmap, const std::string& path);

}  // namespace platform::gdi
