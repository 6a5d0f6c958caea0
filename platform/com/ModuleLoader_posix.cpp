#include "platform/com/ModuleLoader.h"

#include <dlfcn.h>

namespace platform::com {

void* FindModuleExport(const std::string& modulePath, const char* name, std::string* error) {
  if (error != nullptr) error->clear();
  // dlerror's text is per thread; clear what an earlier call left.
  ::dlerror();
  void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    if (error != nullptr) *error = why != nullptr ? why : "cannot load " + modulePath;
    return nullptr;
  }
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr && error != nullptr) {
    *error = modulePath + " does not export " + name;
  }
  return symbol;
}

}  // namespace platform::com
