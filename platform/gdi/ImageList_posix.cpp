// The images of an image list kept by us, at 24 bits with a mask of one byte
// per pixel, cut from bitmaps by the common-controls rules.

#include <new>

#include "platform/gdi/ImageList.h"

namespace platform::gdi {

// The growth step is not needed here because the vector enlarges itself. Create has already
// refused a negative count, which the cast would turn into a huge one.
bool ImageList::CreateImages(int initial, int /*grow*/) {
  try {
    images_.reserve(static_cast<std::size_t>(initial));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ImageList::DestroyImages() {
  images_.clear();
  // clear() alone keeps the vector's storage; this asks for it to be released too.
  images_.shrink_to_fit();
}

int ImageList::Count() const { return static_cast<int>(images_.size()); }

// AddMasked calls this only on a created list, so the image width is at least 1 and the division
// is defined. New images are built aside in a local vector, so running out of memory part way
// leaves the list as it was.
int ImageList::AddImages(const Bitmap& bitmap, Rgb maskColour) {
  // A bitmap 50 wide and images 16 wide give 3 images; the last 2 columns are dropped.
  const int count = bitmap.Width() / imageWidth_;
  const bool masked = HasMask();
  const std::size_t area =
      static_cast<std::size_t>(imageWidth_) * static_cast<std::size_t>(imageHeight_);
  std::vector<Image> added;
  try {
    added.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
      Image image;
      image.pixels.assign(area, Rgb{});
      if (masked) image.mask.assign(area, 0);  // rows the bitmap does not cover: opaque
      const int left = n * imageWidth_;
      for (int y = 0; y < imageHeight_ && y < bitmap.Height(); ++y) {
        for (int x = 0; x < imageWidth_; ++x) {
          const std::size_t at =
              static_cast<std::size_t>(y) * static_cast<std::size_t>(imageWidth_) +
              static_cast<std::size_t>(x);
          const Rgb colour = bitmap.PixelAt(left + x, y);
          if (colour == maskColour) {  // black, and transparent with a mask
            if (masked) image.mask[at] = 1;
            // The pixel is already black from the assign above.
            continue;
          }
          image.pixels[at] = colour;
        }
      }
      added.push_back(std::move(image));
    }
    // Making room inside the try means the appends below do not reallocate, so they cannot fail
    // with the list half extended.
    images_.reserve(images_.size() + added.size());
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (Image& image : added) images_.push_back(std::move(image));
  return count;
}

Rgb ImageList::PixelAt(int index, int x, int y) const {
  return images_[static_cast<std::size_t>(index)]
      .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(imageWidth_) +
              static_cast<std::size_t>(x)];
}

bool ImageList::IsTransparent(int index, int x, int y) const {
  const Image& image = images_[static_cast<std::size_t>(index)];
  // The mask is empty when the list was created without kImageListMask, and indexing it would read
  // out of range.
  if (image.mask.empty()) return false;
  return image.mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(imageWidth_) +
                    static_cast<std::size_t>(x)] != 0;
}

}  // namespace platform::gdi
