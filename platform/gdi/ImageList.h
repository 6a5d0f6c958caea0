#pragma once

// An image list: a growable row of images of one fixed size, each with an
// optional mask, as a toolbar draws them.
//
// Adding a bitmap follows the common-controls rules: a bitmap is cut into
// images of the list's width from the left, Width() / imageWidth images
// (columns past the last whole image are dropped, and a bitmap narrower than
// one image adds none). Rows below the image height are dropped. Rows that a
// bitmap shorter than the image does not cover are black and opaque. Bitmaps
// are neither scaled nor changed.
//
// On POSIX images are kept at 24 bits per pixel whatever colour depth the
// list was created with; the depth is kept and reported for the host. On
// Windows the list is the common-controls image list itself, created with
// these flags.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/BitmapHandle.h"

namespace platform::gdi {

// Creation flags; the values are those of the common-controls library.
enum ImageListFlags : std::uint32_t {
  kImageListMask = 0x0001,
  kImageListColor = 0x0000,
  kImageListColor4 = 0x0004,
  kImageListColor8 = 0x0008,
  kImageListColor16 = 0x0010,
  kImageListColor24 = 0x0018,
  kImageListColor32 = 0x0020,
  kImageListColorDdb = 0x00FE,
};

class INTEGRATIONS_API ImageList final {
 public:
  ImageList() = default;
  ~ImageList();
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;

  // Deletes whatever the list held and creates it anew, empty, with images
  // of `imageWidth` x `imageHeight` pixels, the colour depth and mask flag of
  // `flags`, room for `initial` images, growing by `grow` images when full
  // (a growth below 1 grows by 1). False, leaving the list destroyed, when a
  // size is below 1, `initial` is negative or `flags` name an unknown depth.
  bool Create(int imageWidth, int imageHeight, std::uint32_t flags, int initial, int grow);
  // Deletes every image; the list is no longer created.
  void Destroy();
  bool IsCreated() const { return created_; }

  int ImageWidth() const { return imageWidth_; }
  int ImageHeight() const { return imageHeight_; }
  std::uint32_t Flags() const { return flags_; }
  bool HasMask() const { return (flags_ & kImageListMask) != 0; }
  // Room for images before the list grows again.
  int Capacity() const { return capacity_; }
  int Grow() const { return grow_; }
  int Count() const;

  // Adds the images cut from `bitmap` (see above). Pixels of `maskColour`
  // become black in the image and, in a list with a mask, transparent.
  // Returns the index the first new image has (Count() before the call, also
  // when the bitmap yields no image), or -1 (nothing added) when the list is
  // not created or the images cannot be added.
  int AddMasked(const Bitmap& bitmap, Rgb maskColour);

  // Pixel and mask of image `index` at column x, row y (row 0 at the top).
  // Precondition: 0 <= index < Count(), the point inside the image size.
  Rgb PixelAt(int index, int x, int y) const;
  // Always false in a list without a mask.
  bool IsTransparent(int index, int x, int y) const;

  // The system's image list (an HIMAGELIST) on Windows while the list is
  // created; null on POSIX. It belongs to this object.
  void* NativeHandle() const { return native_; }

 private:
  // The backend's halves of Create, Destroy and AddMasked. AddImages returns
  // the number of images added, or -1.
  bool CreateImages(int initial, int grow);
  void DestroyImages();
  int AddImages(const Bitmap& bitmap, Rgb maskColour);

  struct Image {
    std::vector<Rgb> pixels;         // imageWidth_ * imageHeight_, row by row
    std::vector<std::uint8_t> mask;  // 1 = transparent; empty without a mask
  };

  bool created_ = false;
  int imageWidth_ = 0;
  int imageHeight_ = 0;
  std::uint32_t flags_ = 0;
  int capacity_ = 0;
  int grow_ = 0;
  std::vector<Image> images_;  // POSIX
  void* native_ = nullptr;     // Windows
};

// The common-controls spelling of ImageList::AddMasked.
INTEGRATIONS_API int ImageList_AddMasked(ImageList& list, const Bitmap& bitmap, Rgb maskColour);

// Writes the images side by side (image 0 at the left) as an 8-bit RGBA PNG
// file, the mask as alpha (transparent pixels alpha 0, others 255), replacing
// `path` atomically. False when the list holds no image (a PNG cannot be
// empty) or the file cannot be written.
INTEGRATIONS_API bool SavePng(const ImageList& list, const std::string& path);

}  // namespace platform::gdi
