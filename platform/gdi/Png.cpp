// PNG output of bitmaps and image lists, for people to look at.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file/File.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/ImageList.h"

namespace platform::gdi {
namespace {

// An image in memory: rows of 3 (RGB) or 4 (RGBA) bytes per pixel.
struct RawImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> bytes;  // height * width * channels
};

void AppendToBuffer(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void FlushNothing(png_structp) {}

// Encodes `image` into `out`. libpng reports errors by longjmp, so this
// function holds no object with a destructor between setjmp and the end of
// the encoding other than those created before it.
bool Encode(const RawImage& image, std::vector<png_bytep>& rows, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendToBuffer, FlushNothing);
  png_set_IHDR(png, info, image.width, image.height, 8,
               image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool Write(const RawImage& image, const std::string& path) {
  if (image.width == 0 || image.height == 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.bytes.data() + y * rowBytes);
  }
  std::string encoded;
  if (!Encode(image, rows, &encoded)) return false;
  return platform::file::ReplaceAtomically(path, encoded);
}

}  // namespace

bool SavePng(const Bitmap& bitmap, const std::string& path) {
  RawImage image;
  image.width = static_cast<std::uint32_t>(bitmap.Width());
  image.height = static_cast<std::uint32_t>(bitmap.Height());
  image.channels = 3;
  image.bytes.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const Rgb c = bitmap.PixelAt(x, y);
      image.bytes.insert(image.bytes.end(), {c.red, c.green, c.blue});
    }
  }
  return Write(image, path);
}

bool SavePng(const ImageList& list, const std::string& path) {
  if (!list.IsCreated() || list.Count() == 0) return false;
  RawImage image;
  image.width =
      static_cast<std::uint32_t>(list.ImageWidth()) * static_cast<std::uint32_t>(list.Count());
  image.height = static_cast<std::uint32_t>(list.ImageHeight());
  image.channels = 4;
  image.bytes.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < list.ImageHeight(); ++y) {
    for (int index = 0; index < list.Count(); ++index) {
      for (int x = 0; x < list.ImageWidth(); ++x) {
        const Rgb c = list.PixelAt(index, x, y);
        const std::uint8_t alpha = list.IsTransparent(index, x, y) ? 0 : 255;
        image.bytes.insert(image.bytes.end(), {c.red, c.green, c.blue, alpha});
      }
    }
  }
  return Write(image, path);
}

}  // namespace platform::gdi
