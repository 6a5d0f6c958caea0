// Device-independent data made into a real GDI bitmap compatible with the
// screen (CreateDIBitmap); the pixels the service reads are the system's
// own conversion, read back from that bitmap at 24 bits (GetDIBits).

#include <new>

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/DibLayout.h"
#include "platform/gdi/Gdi_windows.h"

namespace platform::gdi {

windows::DibInfo windows::TopDown(int width, int height, int bitCount) {
  DibInfo info;
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = -height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bitCount);
  info.header.biCompression = BI_RGB;
  return info;
}

HBITMAP windows::CreateScreenBitmap(const DibInfo& info, const void* pixels) {
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return nullptr;
  HBITMAP bitmap =
      ::CreateDIBitmap(screen, &info.header, CBM_INIT, pixels, info.get(), DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  return bitmap;
}

HBITMAP windows::CreateScreenBitmap(const Bitmap& bitmap) {
  const DibInfo info = TopDown(bitmap.Width(), bitmap.Height(), bitmap.BitCount());
  return CreateScreenBitmap(info, bitmap.Pixels().data());
}

namespace {

// Reads `bitmap` back as 24-bit, top-down rows into `out` (height rows of
// DibStride(width, 24) bytes).
bool ReadBack(HBITMAP bitmap, int width, int height, std::uint8_t* out) {
  windows::DibInfo info = windows::TopDown(width, height, 24);
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return false;
  const int rows = ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), out, info.get(),
                               DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  return rows == height;
}

}  // namespace

BitmapHandle Bitmap::CreateCompatible(const BitmapInfoHeader& header,
                                      std::span<const std::uint8_t> colourTable,
                                      std::span<const std::uint8_t> pixels) {
  int w = 0;
  int h = 0;
  if (!detail::CheckCreatable(header, pixels.size(), &w, &h)) return nullptr;

  // The header as checked, with a full colour table so that indices past the
  // given one read black, as on every backend.
  windows::DibInfo info;
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = header.width;
  info.header.biHeight = header.height;
  info.header.biPlanes = 1;
  info.header.biBitCount = header.bitCount;
  info.header.biCompression = BI_RGB;
  info.header.biXPelsPerMeter = header.xPelsPerMeter;
  info.header.biYPelsPerMeter = header.yPelsPerMeter;
  const std::vector<Rgb> palette = detail::ColourTable(header, colourTable);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    info.colours[i] = RGBQUAD{palette[i].blue, palette[i].green, palette[i].red, 0};
  }

  HBITMAP native = windows::CreateScreenBitmap(info, pixels.data());
  if (native == nullptr) return nullptr;
  std::shared_ptr<Bitmap> bitmap;
  try {
    std::shared_ptr<void> owner(native, [](void* object) {
      ::DeleteObject(static_cast<HGDIOBJ>(object));
    });
    bitmap.reset(new Bitmap(w, h, 24));
    bitmap->native_ = std::move(owner);
  } catch (const std::bad_alloc&) {
    // shared_ptr's constructor deletes the object itself when it throws.
    return nullptr;
  }
  if (!ReadBack(native, w, h, bitmap->pixels_.data())) return nullptr;
  return bitmap;
}

}  // namespace platform::gdi
