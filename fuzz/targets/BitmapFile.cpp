// A bitmap file beside a component, read by the bitmap file loader, and the
// same bytes after the 14-byte file header read as a packed bitmap (the form
// of a bitmap resource). Whatever the bytes, a bitmap that comes back has a
// sane size and exactly the pixel bytes its rows need; that nothing is read
// outside the bytes given is the sanitizers' part.

#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "fuzz/FuzzHost.h"
#include "integration/BitmapSources.h"
#include "platform/gdi/Bitmap.h"

namespace {

using fuzz_support::Check;

void CheckBitmap(const platform::gdi::BitmapHandle& bitmap, const char* source) {
  if (!bitmap) return;
  const std::string what = source;
  Check(bitmap->Width() >= 1 && bitmap->Height() >= 1, what + ": a bitmap without pixels");
  Check(bitmap->BitCount() == 24 || bitmap->BitCount() == 32, what + ": an unexpected format");
  Check(bitmap->Stride() % 4 == 0 &&
            bitmap->Stride() >= static_cast<std::size_t>(bitmap->Width()) *
                                    static_cast<std::size_t>(bitmap->BitCount() / 8),
        what + ": rows shorter than their pixels");
  Check(bitmap->Pixels().size() == bitmap->Stride() * static_cast<std::size_t>(bitmap->Height()),
        what + ": pixel bytes that do not fill the rows");
  Check(bitmap->Pixels().size() <= platform::gdi::Bitmap::kMaxPixelBytes,
        what + ": more pixel bytes than a bitmap may hold");
  // Every pixel is readable.
  const int x = bitmap->Width() - 1;
  const int y = bitmap->Height() - 1;
  bitmap->PixelAt(x, y);
  bitmap->PixelAt(0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  CheckBitmap(integration_bitmaps::ReadBitmapFile(file), "bitmap file");

  constexpr std::size_t kFileHeaderSize = 14;
  if (size >= kFileHeaderSize) {
    const std::span<const std::uint8_t> dib(data + kFileHeaderSize, size - kFileHeaderSize);
    CheckBitmap(platform::gdi::Bitmap::CreateFromPackedDib(dib), "packed bitmap");
  }
  return 0;
}
