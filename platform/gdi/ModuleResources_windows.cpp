// Bitmap resources of component modules: the module's RT_BITMAP resources,
// from the module as the COM runtime loads it.

#include <windows.h>

#include "platform/com/ModuleLoader.h"
#include "platform/gdi/ModuleResources.h"

namespace platform::gdi {

ResourceBytes FindBitmapResource(const std::string& modulePath, std::int32_t number) {
  ResourceBytes result;
  if (modulePath.empty()) return result;
  // Modules stay loaded: the reference taken here is never given back, so
  // the resource bytes stay valid for the rest of the process.
  HMODULE module = static_cast<HMODULE>(com::LoadModule(modulePath, nullptr));
  if (module == nullptr) return result;
  result.status = ResourceStatus::kNoResource;
  if (number < 1 || number > 0xFFFF) return result;
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(number), RT_BITMAP);
  if (found == nullptr) return result;
  HGLOBAL loaded = ::LoadResource(module, found);
  const DWORD size = ::SizeofResource(module, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return result;
  result.status = ResourceStatus::kFound;
  result.bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
  return result;
}

}  // namespace platform::gdi
