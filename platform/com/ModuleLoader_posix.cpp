/*
 * Loads modules, looks up their symbols and traces an address back to its module file, all through
 * the POSIX dynamic loader.
 */
#include "platform/com/ModuleLoader.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "platform/com/Registry.h"

namespace platform::com {

void* LoadModule(const std::string& modulePath, std::string* error) {
  // dlerror's text is per thread; clear what an earlier call left.
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail here, with a reason, instead of at its first call.
  void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* why = ::dlerror();
    *error = why != nullptr ? why : "cannot load " + modulePath;
  }
  return handle;
}

void* ModuleSymbol(void* module, const char* name) { return ::dlsym(module, name); }

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  // An unresolvable path is returned as the loader knows it.
  if (::realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

}  // namespace platform::com
