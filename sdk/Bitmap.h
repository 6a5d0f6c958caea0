#pragma once

// Bitmaps for a component: pictures drawn from RGB pixels, packed into the
// device-independent form a bitmap resource has, written as bitmap files for
// the files beside a module, or read back from such a file.
//
// The toolbar shows the large bitmap at 32 x 30 pixels; lists show the small
// one at 16 x 16. Magenta (255, 0, 255) is the toolbar's transparent colour.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace integrations::sdk {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kTransparent{255, 0, 255};
inline constexpr int kLargeBitmapWidth = 32;
inline constexpr int kLargeBitmapHeight = 30;
inline constexpr int kSmallBitmapWidth = 16;
inline constexpr int kSmallBitmapHeight = 16;

namespace bitmap_detail {

inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

inline constexpr std::uint32_t kFileHeaderSize = 14;
inline constexpr std::uint32_t kInfoHeaderSize = 40;

}  // namespace bitmap_detail

// A 24-bit packed device-independent bitmap (information header, then the
// pixel rows bottom row first, each padded to four bytes; no file header) of
// `width` x `height` pixels given row by row from the top. Empty when a size
// is not from 1 to 4096 or `pixels` does not hold width x height colours.
inline std::vector<std::uint8_t> PackedDib(int width, int height, std::span<const Rgb> pixels) {
  using bitmap_detail::Put16;
  using bitmap_detail::Put32;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return {};
  }
  const std::uint32_t stride = static_cast<std::uint32_t>(width * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> out;
  out.reserve(bitmap_detail::kInfoHeaderSize + stride * static_cast<std::uint32_t>(height));
  Put32(out, bitmap_detail::kInfoHeaderSize);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));  // positive: bottom row first
  Put16(out, 1);                                   // planes
  Put16(out, 24);                                  // bit count
  Put32(out, 0);                                   // no compression
  Put32(out, stride * static_cast<std::uint32_t>(height));
  Put32(out, 2835);  // 72 dots per inch
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)];
      out.insert(out.end(), {c.blue, c.green, c.red});
    }
    out.resize(out.size() + (stride - static_cast<std::uint32_t>(width * 3)), 0);
  }
  return out;
}

// A bitmap file of a packed bitmap: the 14-byte file header, then the packed
// bitmap, whose pixels follow its information header and, for 8 bits or
// fewer, its full colour table of 2^bitCount entries (the form the library's
// file reader takes; the packed bitmaps of PackedDib have 24 bits). Empty
// when `dib` is shorter than an information header.
inline std::vector<std::uint8_t> BitmapFile(std::span<const std::uint8_t> dib) {
  using bitmap_detail::Put32;
  if (dib.size() < bitmap_detail::kInfoHeaderSize) return {};
  const std::uint32_t bitCount = static_cast<std::uint32_t>(dib[14]) | (dib[15] << 8);
  const std::uint32_t colours = bitCount <= 8 ? (1u << bitCount) : 0;
  std::vector<std::uint8_t> out{'B', 'M'};
  Put32(out, bitmap_detail::kFileHeaderSize + static_cast<std::uint32_t>(dib.size()));
  Put32(out, 0);  // reserved
  Put32(out, bitmap_detail::kFileHeaderSize + bitmap_detail::kInfoHeaderSize + colours * 4);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// The packed bitmap inside a bitmap file (what follows its file header).
// False, `*dib` untouched, when `file` is not a bitmap file: no "BM"
// signature, a size field that does not match, or no room for an
// information header.
inline bool PackedDibFromBitmapFile(std::span<const std::uint8_t> file,
                                    std::vector<std::uint8_t>* dib) {
  constexpr std::size_t kHeaders = bitmap_detail::kFileHeaderSize + bitmap_detail::kInfoHeaderSize;
  if (file.size() < kHeaders || file[0] != 'B' || file[1] != 'M') return false;
  if (bitmap_detail::Get32(file, 2) != file.size()) return false;
  if (bitmap_detail::Get32(file, bitmap_detail::kFileHeaderSize) !=
      bitmap_detail::kInfoHeaderSize) {
    return false;
  }
  dib->assign(file.begin() + bitmap_detail::kFileHeaderSize, file.end());
  return true;
}

// The packed bitmap of the bitmap file at `path`, for a bitmap resource made
// from a picture drawn elsewhere. False, `*dib` untouched, when the file
// cannot be read, is larger than 16 MB or is not a bitmap file.
inline bool LoadPackedDibFromFile(const std::string& path, std::vector<std::uint8_t>* dib) {
  constexpr std::streamoff kMaxFileSize = std::streamoff{16} << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    if (static_cast<std::streamoff>(bytes.size()) + in.gcount() > kMaxFileSize) return false;
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  if (in.bad()) return false;
  return PackedDibFromBitmapFile(bytes, dib);
}

// A picture to draw on, filled with the transparent colour at first.
class Canvas final {
 public:
  Canvas(int width, int height, Rgb background = kTransparent)
      : width_(std::max(width, 0)),
        height_(std::max(height, 0)),
        pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), background) {}

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Sets one pixel (row 0 at the top); points outside are ignored.
  void Set(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
            static_cast<std::size_t>(x)] = colour;
  }
  // Fills the rectangle [x0, x1) x [y0, y1), clipped to the canvas.
  void Fill(int x0, int y0, int x1, int y1, Rgb colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) Set(x, y, colour);
    }
  }
  Rgb At(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }

  std::span<const Rgb> Pixels() const { return pixels_; }
  std::vector<std::uint8_t> PackedDib() const { return sdk::PackedDib(width_, height_, pixels_); }

 private:
  int width_;
  int height_;
  std::vector<Rgb> pixels_;
};

// The two bitmaps of an integration as resources of its module: GetIcons
// answers the two numbers, and the module's bitmap resource export hands
// out the bytes (packed device-independent bitmaps) by number. A number of 0
// with empty bytes means the bitmap file beside the module instead.
struct Bitmaps {
  std::int32_t smallNumber = 0;
  std::vector<std::uint8_t> small;
  std::int32_t largeNumber = 0;
  std::vector<std::uint8_t> large;
};

}  // namespace integrations::sdk
