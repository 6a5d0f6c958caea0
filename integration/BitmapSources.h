#pragma once

// The bitmaps of an integration: from the bitmap resources of its component
// module or from the bitmap files beside its component file. Used by
// CIntegration::GetBitmapHandle and independent of the proxy, so that they
// can be tested and fuzzed on their own.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "platform/gdi/BitmapHandle.h"

namespace integration_bitmaps {

inline constexpr std::string_view kSmallEnding = "_small.bmp";
inline constexpr std::string_view kLargeEnding = "_large.bmp";

// The component path with the last extension of its file name replaced by
// `ending`: "/i/Hotel.so" gives "/i/Hotel_small.bmp". Only the file name part
// counts ("/a.b/Hotel" gives "/a.b/Hotel_small.bmp"); a name without an
// extension, or whose only dot is its first character, gets the ending
// appended. An empty ending just removes the extension.
std::string BitmapFileName(std::string_view componentPath, std::string_view ending);

// Parses the bytes of a bitmap file: the 14-byte file header (file size at
// offset 2, pixel data offset at 10), the 40-byte information header, a
// colour table of 2^bitCount 4-byte entries when the bit count is 8 or less,
// then file size minus pixel data offset bytes of pixel data, each part
// directly after the one before. The parts are checked against each other and against the
// number of bytes before anything is allocated: null when a read would go
// past the end, the information header's size field is not 40, the pixel
// data offset is not where the pixel data is read from, the file size is
// below that offset, or the pixel data is shorter than the width, height and
// bit count require (and whenever Bitmap::CreateCompatible fails).
platform::gdi::BitmapHandle ParseBitmapFile(std::string_view bytes);

// ParseBitmapFile over what is left in the stream.
platform::gdi::BitmapHandle ReadBitmapFile(std::istream& in);

// Reads the regular file `fileName` through the file service and parses it
// with ParseBitmapFile. Null when it is no regular file or cannot be read.
platform::gdi::BitmapHandle LoadBitmapFile(const std::string& fileName);

// A bitmap of the component at `componentPath`: for a non-zero `number`,
// resource `number` of the component module (null when the module loads but
// lacks it; no file is tried then); for 0, or when the component file cannot
// be loaded as a module, the bitmap file BitmapFileName(componentPath,
// ending). The module stays loaded.
platform::gdi::BitmapHandle LoadComponentBitmap(const std::string& componentPath,
                                                std::int32_t number, std::string_view ending);

}  // namespace integration_bitmaps
