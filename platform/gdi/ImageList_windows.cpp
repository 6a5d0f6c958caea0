// The image list on the common-controls image list (comctl32): created with
// the list's flags, filled with ImageList_AddMasked from screen compatible
// bitmaps, read back by drawing an image or its mask into a bitmap of ours.

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstring>

#include "platform/gdi/Gdi_windows.h"
#include "platform/gdi/ImageList.h"

namespace platform::gdi {
namespace {

HIMAGELIST Native(void* list) { return static_cast<HIMAGELIST>(list); }

// Draws image `index` of `list` with `style` into a 24-bit top-down bitmap
// of the image size, every byte first set to `fill`, and returns the colour
// at x, y. With ILD_IMAGE that is the image without its mask; with ILD_MASK
// (and no background colour) opaque pixels are drawn black and transparent
// ones keep the fill.
Rgb DrawnPixel(HIMAGELIST list, int index, int width, int height, UINT style, BYTE fill, int x,
               int y) {
  const windows::DibInfo info = windows::TopDown(width, height, 24);
  void* bits = nullptr;
  HBITMAP target = ::CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (target == nullptr) return Rgb{};
  if (bits == nullptr) {
    ::DeleteObject(target);
    return Rgb{};
  }
  const std::size_t stride = DibStride(width, 24);
  std::memset(bits, fill, stride * static_cast<std::size_t>(height));
  Rgb colour;
  if (HDC dc = ::CreateCompatibleDC(nullptr)) {
    HGDIOBJ previous = ::SelectObject(dc, target);
    IMAGELISTDRAWPARAMS params{};
    params.cbSize = sizeof params;
    params.himl = list;
    params.i = index;
    params.hdcDst = dc;
    params.fStyle = style;
    params.rgbBk = CLR_NONE;
    params.rgbFg = CLR_NONE;
    if (::ImageList_DrawIndirect(&params)) {
      ::GdiFlush();
      const std::uint8_t* p = static_cast<const std::uint8_t*>(bits) +
                              static_cast<std::size_t>(y) * stride +
                              static_cast<std::size_t>(x) * 3;
      colour = Rgb{p[2], p[1], p[0]};
    }
    ::SelectObject(dc, previous);
    ::DeleteDC(dc);
  }
  ::DeleteObject(target);
  return colour;
}

}  // namespace

bool ImageList::CreateImages(int initial, int grow) {
  native_ = ::ImageList_Create(imageWidth_, imageHeight_, flags_, initial, grow);
  return native_ != nullptr;
}

void ImageList::DestroyImages() {
  if (native_ != nullptr) ::ImageList_Destroy(Native(native_));
  native_ = nullptr;
}

int ImageList::Count() const {
  return native_ != nullptr ? ::ImageList_GetImageCount(Native(native_)) : 0;
}

int ImageList::AddImages(const Bitmap& bitmap, Rgb maskColour) {
  HBITMAP image = windows::CreateScreenBitmap(bitmap);
  if (image == nullptr) return -1;
  const int before = Count();
  const int first = ::ImageList_AddMasked(Native(native_), image,
                                          RGB(maskColour.red, maskColour.green, maskColour.blue));
  ::DeleteObject(image);
  return first < 0 ? -1 : Count() - before;
}

Rgb ImageList::PixelAt(int index, int x, int y) const {
  return DrawnPixel(Native(native_), index, imageWidth_, imageHeight_, ILD_IMAGE, 0, x, y);
}

bool ImageList::IsTransparent(int index, int x, int y) const {
  if (!HasMask()) return false;
  return DrawnPixel(Native(native_), index, imageWidth_, imageHeight_, ILD_MASK, 0xFF, x, y) !=
         Rgb{0, 0, 0};
}

}  // namespace platform::gdi
