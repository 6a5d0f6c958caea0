// The portable half of module bitmap resources: found bytes made into a
// bitmap. Finding them is the backend's (ModuleResources_posix.cpp,
// ModuleResources_windows.cpp).

#include "platform/gdi/ModuleResources.h"

#include "platform/gdi/Bitmap.h"

namespace platform::gdi {

ResourceBitmap LoadBitmapResource(const std::string& modulePath, std::int32_t number) {
  const ResourceBytes found = FindBitmapResource(modulePath, number);
  ResourceBitmap result;
  result.status = found.status;
  if (found.status == ResourceStatus::kFound)
    result.bitmap = Bitmap::CreateFromPackedDib(found.bytes);
  return result;
}

}  // namespace platform::gdi
