#include "platform/gdi/ImageList.h"

#include <new>

namespace platform::gdi {
namespace {

bool IsKnownDepth(std::uint32_t flags) {
  switch (flags & kImageListColorDdb) {
    case kImageListColor:
    case kImageListColor4:
    case kImageListColor8:
    case kImageListColor16:
    case kImageListColor24:
    case kImageListColor32:
    case kImageListColorDdb:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ImageList::Create(int imageWidth, int imageHeight, std::uint32_t flags, int initial,
                       int grow) {
  Destroy();
  if (imageWidth < 1 || imageHeight < 1 || initial < 0 || !IsKnownDepth(flags)) return false;
  imageWidth_ = imageWidth;
  imageHeight_ = imageHeight;
  flags_ = flags;
  capacity_ = initial;
  grow_ = grow < 1 ? 1 : grow;
  created_ = true;
  return true;
}

void ImageList::Destroy() {
  images_.clear();
  images_.shrink_to_fit();
  created_ = false;
  imageWidth_ = 0;
  imageHeight_ = 0;
  flags_ = 0;
  capacity_ = 0;
  grow_ = 0;
}

int ImageList::AddMasked(const Bitmap& bitmap, Rgb maskColour) {
  if (!created_) return -1;
  const int count = bitmap.Width() >= imageWidth_ ? bitmap.Width() / imageWidth_ : 1;
  const int first = Count();
  const bool masked = HasMask();
  const std::size_t area =
      static_cast<std::size_t>(imageWidth_) * static_cast<std::size_t>(imageHeight_);
  std::vector<Image> added;
  try {
    added.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
      Image image;
      image.pixels.assign(area, Rgb{});
      if (masked) image.mask.assign(area, 1);  // uncovered pixels stay transparent
      const int left = n * imageWidth_;
      for (int y = 0; y < imageHeight_ && y < bitmap.Height(); ++y) {
        for (int x = 0; x < imageWidth_ && left + x < bitmap.Width(); ++x) {
          const std::size_t at =
              static_cast<std::size_t>(y) * static_cast<std::size_t>(imageWidth_) +
              static_cast<std::size_t>(x);
          const Rgb colour = bitmap.PixelAt(left + x, y);
          if (masked && colour == maskColour) continue;  // black and transparent
          image.pixels[at] = colour;
          if (masked) image.mask[at] = 0;
        }
      }
      added.push_back(std::move(image));
    }
    while (capacity_ < first + count) capacity_ += grow_;
    images_.reserve(static_cast<std::size_t>(capacity_));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (Image& image : added) images_.push_back(std::move(image));
  return first;
}

Rgb ImageList::PixelAt(int index, int x, int y) const {
  return images_[static_cast<std::size_t>(index)]
      .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(imageWidth_) +
              static_cast<std::size_t>(x)];
}

bool ImageList::IsTransparent(int index, int x, int y) const {
  const Image& image = images_[static_cast<std::size_t>(index)];
  if (image.mask.empty()) return false;
  return image.mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(imageWidth_) +
                    static_cast<std::size_t>(x)] != 0;
}

int ImageList_AddMasked(ImageList& list, const Bitmap& bitmap, Rgb maskColour) {
  return list.AddMasked(bitmap, maskColour);
}

}  // namespace platform::gdi
