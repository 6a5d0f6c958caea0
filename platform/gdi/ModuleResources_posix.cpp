#include "platform/gdi/ModuleResources.h"

#include <map>
#include <mutex>

#include "platform/com/ModuleLoader.h"

namespace platform::gdi {
namespace {

// Modules stay loaded once loaded: the resource bytes they hand out are
// their static data. Maps a module path to its resource function (null for a
// loaded module without one).
struct ModuleTable {
  std::mutex mutex;
  std::map<std::string, BitmapResourceFunction> functions;
};

ModuleTable& Modules() {
  static ModuleTable table;
  return table;
}

bool LoadResourceFunction(const std::string& modulePath, BitmapResourceFunction* function) {
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.functions.find(modulePath);
  if (it != table.functions.end()) {
    *function = it->second;
    return true;
  }
  void* module = com::LoadModule(modulePath, nullptr);
  if (module == nullptr) return false;
  *function =
      reinterpret_cast<BitmapResourceFunction>(com::ModuleSymbol(module, kBitmapResourceSymbol));
  table.functions.emplace(modulePath, *function);
  return true;
}

}  // namespace

ResourceBytes FindBitmapResource(const std::string& modulePath, std::int32_t number) {
  ResourceBytes result;
  BitmapResourceFunction function = nullptr;
  if (modulePath.empty() || !LoadResourceFunction(modulePath, &function)) return result;
  result.status = ResourceStatus::kNoResource;
  if (function == nullptr) return result;
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  if (function(number, &data, &size) == 0 || data == nullptr) return result;
  result.status = ResourceStatus::kFound;
  result.bytes = std::span<const std::uint8_t>(data, size);
  return result;
}

}  // namespace platform::gdi
