// PNG output of bitmaps and image lists, for people to look at.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file/File.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/ImageList.h"
#include "platform/gdi/PngEncoder.h"

namespace platform::gdi {
namespace {

using detail::EncodePng;
using detail::RawImage;

bool Write(const RawImage& image, const std::string& path) {
  if (image.width == 0 || image.height == 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
  // EncodePng steps through the bytes by row without looking at their length, so a short buffer
  // would be read past its end. A 5x3 RGB image must hold exactly 45 bytes.
  if (image.bytes.size() != rowBytes * image.height) return false;
  std::string encoded;
  if (!EncodePng(image, &encoded)) return false;
  // The whole PNG is in memory before the path is touched, so a failed encoding leaves a file
  // already there as it was.
  return platform::file::ReplaceAtomically(path, encoded);
}

}  // namespace

bool SavePng(const Bitmap& bitmap, const std::string& path) {
  RawImage image;
  image.width = static_cast<std::uint32_t>(bitmap.Width());
  image.height = static_cast<std::uint32_t>(bitmap.Height());
  image.channels = 3;
  image.bytes.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  // Going through PixelAt leaves out the row padding and puts red first, as RawImage wants it.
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
  // One row of the output runs through all images, so the image loop sits inside the row loop: row
  // y of image 0, then row y of image 1. Two 32-wide images give rows of 64 pixels.
  for (int y = 0; y < list.ImageHeight(); ++y) {
    for (int index = 0; index < list.Count(); ++index) {
      for (int x = 0; x < list.ImageWidth(); ++x) {
        const Rgb c = list.PixelAt(index, x, y);
        // A list without a mask is written with alpha 255 throughout.
        const std::uint8_t alpha = list.IsTransparent(index, x, y) ? 0 : 255;
        image.bytes.insert(image.bytes.end(), {c.red, c.green, c.blue, alpha});
      }
    }
  }
  return Write(image, path);
}

}  // namespace platform::gdi
