#pragma once

// What the Windows backends of the bitmap and image list services share:
// bitmaps compatible with the screen, made from device-independent data.
// Windows build only.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/gdi/Bitmap.h"

namespace platform::gdi::windows {

// A BITMAPINFO with room for a full colour table.
struct DibInfo {
  BITMAPINFOHEADER header{};
  RGBQUAD colours[256]{};
  const BITMAPINFO* get() const { return reinterpret_cast<const BITMAPINFO*>(this); }
  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

// The information of a top-down DIB of that size and bit count (24 or 32):
// the layout of Bitmap::Pixels().
DibInfo TopDown(int width, int height, int bitCount);

// CreateDIBitmap on the screen's device context (taken for the call and
// released), initialised from `pixels` as `info` describes them. Null when
// the system refuses. The caller owns the result (DeleteObject).
HBITMAP CreateScreenBitmap(const DibInfo& info, const void* pixels);

// The screen compatible bitmap of a Bitmap's pixels, for the calls that take
// an HBITMAP. The caller owns the result.
HBITMAP CreateScreenBitmap(const Bitmap& bitmap);

}  // namespace platform::gdi::windows
