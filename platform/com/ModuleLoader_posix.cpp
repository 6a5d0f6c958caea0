#include "platform/com/ModuleLoader.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"

namespace platform::com {

void* FindModuleExport(const std::string& modulePath, const char* name, std::string* error) {
  if (error != nullptr) error->clear();
  if (std::string refusal = ModuleLoadRefusal(modulePath); !refusal.empty()) {
    if (error != nullptr) *error = std::move(refusal);
    return nullptr;
  }
  // dlerror's text is per thread; clear what an earlier call left.
  ::dlerror();
  void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    if (error != nullptr) {
      const std::string mismatch = ModuleMachineMismatch(modulePath);
      *error = !mismatch.empty() ? mismatch : why != nullptr ? why : "cannot load " + modulePath;
    }
    return nullptr;
  }
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr && error != nullptr) {
    *error = modulePath + " does not export " + name;
  }
  return symbol;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

}  // namespace platform::com
