#pragma once

// A shared, reference-counted handle on an immutable bitmap: whoever holds a
// copy keeps the bitmap alive, so no caller ever has to know who frees it.

#include <memory>

namespace platform::gdi {
class Bitmap;
class ImageList;
using BitmapHandle = std::shared_ptr<const Bitmap>;
}  // namespace platform::gdi
