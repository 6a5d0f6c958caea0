#pragma once

// Loading a module into the process and finding one of its exported
// functions, for tools that ask modules to describe themselves.

#include <string>
#include <string_view>

#include "platform/Export.h"

namespace platform::com {

// The file name ending of a loadable module on this platform.
#ifdef _WIN32
inline constexpr std::string_view kModuleSuffix = ".dll";
#else
inline constexpr std::string_view kModuleSuffix = ".so";
#endif

// Loads the module at `modulePath` (it stays loaded, like every module the
// runtime loads) and returns the address of its exported symbol `name`.
// Null when the module cannot be loaded or does not export the symbol;
// `*error` (when given) then holds a readable reason, otherwise it is
// emptied.
PLATFORM_API void* FindModuleExport(const std::string& modulePath, const char* name,
                                    std::string* error);

}  // namespace platform::com
