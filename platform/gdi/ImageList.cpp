// The portable half of the image list: its geometry, growth and arguments.
// The images themselves are the backend's (ImageList_posix.cpp,
// ImageList_windows.cpp).

#include "platform/gdi/ImageList.h"

namespace platform::gdi {
namespace {

// The mask 0xFE drops the kImageListMask bit before the comparison: 0x21 is tested as 0x20 and
// accepted, while 0x0C matches no depth.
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

ImageList::~ImageList() { Destroy(); }

bool ImageList::Create(int imageWidth, int imageHeight, std::uint32_t flags, int initial,
                       int grow) {
  // Comes before the argument checks, so a refused call also leaves the list destroyed.
  Destroy();
  if (imageWidth < 1 || imageHeight < 1 || initial < 0 || !IsKnownDepth(flags)) return false;
  imageWidth_ = imageWidth;
  imageHeight_ = imageHeight;
  flags_ = flags;
  capacity_ = initial;
  grow_ = grow < 1 ? 1 : grow;
  // CreateImages receives only the two counts, so the image size and flags must already be in the
  // members.
  if (!CreateImages(initial, grow_)) {
    Destroy();
    return false;
  }
  created_ = true;
  return true;
}

void ImageList::Destroy() {
  DestroyImages();
  created_ = false;
  imageWidth_ = 0;
  imageHeight_ = 0;
  flags_ = 0;
  capacity_ = 0;
  grow_ = 0;
}

// Capacity grows in whole steps, and only after success: with room for 4, a growth of 3 and 8
// images in total, it goes from 4 to 7 to 10.
int ImageList::AddMasked(const Bitmap& bitmap, Rgb maskColour) {
  if (!created_) return -1;
  const int first = Count();
  const int added = AddImages(bitmap, maskColour);
  if (added < 0) return -1;
  while (capacity_ < first + added) capacity_ += grow_;
  return first;
}

int ImageList_AddMasked(ImageList& list, const Bitmap& bitmap, Rgb maskColour) {
  return list.AddMasked(bitmap, maskColour);
}

}  // namespace platform::gdi
