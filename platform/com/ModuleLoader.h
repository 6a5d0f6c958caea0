#pragma once

// Loading a module into the process and finding its exported functions: the
// one way modules are loaded, by the COM runtime, the bitmap resources and
// the tools that ask modules to describe themselves, so that one module is
// always found by one search rule.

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

// Loads the module at `modulePath` into the process, where it stays: a
// module's code and static data may be in use until the process ends. The
// modules it needs itself are searched by the backend's one rule (POSIX: the
// dynamic loader's, the module's own run path first; Windows: the module's
// directory first, then the system's). Null when it cannot be loaded, with a
// readable reason naming the module in `*error` (when given). It applies no
// trust rule: callers that run a module's code ask ModuleLoadRefusal first.
PLATFORM_API void* LoadModule(const std::string& modulePath, std::string* error);

// The address of the symbol `name` that the loaded `module` exports; null
// when it exports none.
PLATFORM_API void* ModuleSymbol(void* module, const char* name);

// Loads the module at `modulePath` (LoadModule, after ModuleLoadRefusal)
// and returns the address of its exported symbol `name`.
// Null when the module cannot be loaded or does not export the symbol;
// `*error` (when given) then holds a readable reason, otherwise it is
// emptied.
PLATFORM_API void* FindModuleExport(const std::string& modulePath, const char* name,
                                    std::string* error);

// Whether code may be loaded from the module at `modulePath`: the module
// file and the directory that holds it must be what they claim (a regular
// file, a directory), owned by this process's user or the administrator, and
// writable by nobody else (group write only for the process's own primary
// group): the rule the class registry applies to its records, since whoever
// can replace a module runs code in every process that loads it. Empty when
// it may; otherwise one sentence naming what is refused and why:
//
//   the module "/t/Integrations/Evil.so" is refused: its directory
//   "/t/Integrations" can be written by others
//
// Every load through this runtime (FindModuleExport, RegisterModule,
// CoCreateInstance) and the updater apply it; the host's doctor names the
// same findings through it. On Windows the file system's access control
// guards modules as the system guards its class registry: nothing is
// refused here.
PLATFORM_API std::string ModuleLoadRefusal(const std::string& modulePath);

// The same rule for a directory that modules are loaded from (the
// integration directory): empty, or 'the directory "..." is refused: it can
// be written by others'.
PLATFORM_API std::string DirectoryLoadRefusal(const std::string& directory);

}  // namespace platform::com
