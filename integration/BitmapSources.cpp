/*
 * Turns BMP bytes or a component's bitmap resource into a platform bitmap handle, with nullptr
 * where its own reads or checks fail. LoadComponentBitmap tries a numbered module resource first
 * and may fall back to a file whose name BitmapFileName derives from the component path. The file
 * and stream readers both gather the whole content in memory and pass it to ParseBitmapFile, which
 * checks the headers before it allocates table or pixel buffers.
 */
#include "integration/BitmapSources.h"

#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "platform/file/File.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/ModuleResources.h"
#include "platform/path/Path.h"

namespace integration_bitmaps {
namespace {

constexpr std::size_t kFileHeaderSize = 14;

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// Each byte is widened before its shift, which keeps a high top byte out of a signed int's sign
// bit.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Takes the next `count` bytes of `bytes` into `into`. False, nothing taken,
// when fewer are left.
bool ReadExactly(std::string_view* bytes, std::uint8_t* into, std::uint64_t count) {
  if (count > bytes->size()) return false;
  // An empty colour table may have a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (count > 0) std::memcpy(into, bytes->data(), static_cast<std::size_t>(count));
  bytes->remove_prefix(static_cast<std::size_t>(count));
  return true;
}

}  // namespace

// A dot counts as the start of an extension only after the name's first character: with ending
// ".bmp", "Plate.dll" gives "Plate.bmp" but ".dll" gives ".dll.bmp". A dot in a directory name is
// likewise left alone.
std::string BitmapFileName(std::string_view componentPath, std::string_view ending) {
  const std::size_t separator = componentPath.rfind(platform::path::kSeparator);
  const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
  const std::size_t dot = componentPath.rfind('.');
  std::string name(componentPath);
  if (dot != std::string_view::npos && dot > nameStart) name.resize(dot);
  name.append(ending);
  return name;
}

platform::gdi::BitmapHandle ParseBitmapFile(std::string_view in) {
  const std::uint64_t length = in.size();

  std::uint8_t fileHeader[kFileHeaderSize];
  std::uint8_t infoBytes[platform::gdi::BitmapInfoHeader::kSize];
  if (!ReadExactly(&in, fileHeader, sizeof fileHeader)) return nullptr;
  if (!ReadExactly(&in, infoBytes, sizeof infoBytes)) return nullptr;
  const std::uint64_t fileSize = Le32(fileHeader + 2);
  const std::uint64_t pixelOffset = Le32(fileHeader + 10);
  platform::gdi::BitmapInfoHeader header;
  platform::gdi::BitmapInfoHeader::Parse(infoBytes, &header);
  if (header.size != platform::gdi::BitmapInfoHeader::kSize) return nullptr;

  // Four bytes for each of 2^bitCount colours: 8 bits give 4 << 8 = 1024 bytes, while depths above
  // 8 have no table here.
  const std::uint64_t tableBytes = header.bitCount <= 8 ? (std::uint64_t{4} << header.bitCount) : 0;
  const std::uint64_t pixelStart =
      kFileHeaderSize + platform::gdi::BitmapInfoHeader::kSize + tableBytes;
  // The pixel data is read right after the colour table; the header's offset
  // must say the same, and the file must hold all of it.
  if (pixelOffset != pixelStart || fileSize < pixelOffset || fileSize > length) return nullptr;

  try {
    std::vector<std::uint8_t> table(static_cast<std::size_t>(tableBytes));
    if (!ReadExactly(&in, table.data(), tableBytes)) return nullptr;
    // The check above rules out a negative difference and bounds it by the input's length; bytes
    // beyond fileSize are ignored.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(fileSize - pixelOffset));
    if (!ReadExactly(&in, pixels.data(), pixels.size())) return nullptr;
    return platform::gdi::Bitmap::CreateCompatible(header, table, pixels);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

platform::gdi::BitmapHandle ReadBitmapFile(std::istream& in) {
  try {
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseBitmapFile(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

platform::gdi::BitmapHandle LoadBitmapFile(const std::string& fileName) {
  // Only a regular file is read: a device or a pipe in its place could give
  // bytes without end, or none without ending.
  if (!platform::file::StampOf(fileName).regular) return nullptr;
  std::string bytes;
  try {
    if (!platform::file::ReadBytes(fileName, &bytes)) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return ParseBitmapFile(bytes);
}

platform::gdi::BitmapHandle LoadComponentBitmap(const std::string& componentPath,
                                                std::int32_t number, std::string_view ending) {
  if (number != 0) {
    platform::gdi::ResourceBitmap resource =
        platform::gdi::LoadBitmapResource(componentPath, number);
    // Only a module that could not be loaded leads to the file; any other status returns the
    // resource's handle as it is.
    if (resource.status != platform::gdi::ResourceStatus::kModuleNotLoaded) return resource.bitmap;
  }
  return LoadBitmapFile(BitmapFileName(componentPath, ending));
}

}  // namespace integration_bitmaps
