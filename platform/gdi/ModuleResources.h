#pragma once

// Bitmap resources of component modules.
//
// On Windows they are the module's RT_BITMAP resources (FindResource,
// LoadResource), numbered by their integer identifiers (1 to 65535; any other
// number is not held). On POSIX, a component module that carries bitmap
// resources exports one C function
// under the name kBitmapResourceSymbol with the signature
// BitmapResourceFunction:
//
//   COMPONENT_EXPORT std::int32_t IntegrationBitmapResource(
//       std::int32_t number, const std::uint8_t** data, std::uint32_t* size);
//
// For a number it holds, the function stores in `*data` and `*size` the bytes
// of that bitmap without its file header (information header, colour table,
// pixel data: a packed device-independent bitmap) and returns non-zero. The
// bytes must stay valid while the module is loaded (static data). For any
// other number it returns 0 and leaves `*data` and `*size` alone.

#include <cstdint>
#include <span>
#include <string>

#include "platform/Export.h"
#include "platform/gdi/BitmapHandle.h"

namespace platform::gdi {

inline constexpr const char kBitmapResourceSymbol[] = "IntegrationBitmapResource";
using BitmapResourceFunction = std::int32_t (*)(std::int32_t number, const std::uint8_t** data,
                                                std::uint32_t* size);

enum class ResourceStatus {
  kFound,            // the module holds the resource
  kNoResource,       // the module was loaded but does not hold it
  kModuleNotLoaded,  // the file could not be loaded as a module
};

struct ResourceBytes {
  ResourceStatus status = ResourceStatus::kModuleNotLoaded;
  std::span<const std::uint8_t> bytes;  // empty unless kFound
};

// Loads the module at `modulePath` (it stays loaded for the rest of the
// process, so the bytes stay valid) and asks it for bitmap resource `number`.
// A module without the exported function holds no resource. A path without a
// separator is looked up by the dynamic loader's rules.
ResourceBytes FindBitmapResource(const std::string& modulePath, std::int32_t number);

struct ResourceBitmap {
  ResourceStatus status = ResourceStatus::kModuleNotLoaded;
  BitmapHandle bitmap;  // null unless kFound and the resource is a valid bitmap
};

// FindBitmapResource, and the found bytes made into a screen-compatible
// bitmap (Bitmap::CreateFromPackedDib).
ResourceBitmap LoadBitmapResource(const std::string& modulePath, std::int32_t number);

}  // namespace platform::gdi
