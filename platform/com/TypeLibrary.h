#pragma once

// Finding a component's integration interfaces in its type library, for a
// module that exports no catalogue function and ships no description file.
// An interface matches the integration interface when its own methods, in
// slot order from slot 7 (after IDispatch), carry the names and argument
// counts (a [retval] argument included) of the integration interface's
// slots 7 to 22; the assembly change interface's slots 7 to 18 likewise.

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace platform::com {

// One interface as a type library declares it.
struct InterfaceShape {
  GUID iid{};
  // The slot of its first own method: 7 for an interface derived from
  // IDispatch.
  int firstSlot = 0;
  // Its own methods in slot order: name and argument count.
  std::vector<std::pair<std::string, int>> methods;
};

// Which of the two interface tables `shape` matches.
enum class InterfaceKind { kNone, kIntegration, kAssemblyChange };
PLATFORM_API InterfaceKind MatchInterface(const InterfaceShape& shape);

struct TypeLibraryInterfaces {
  std::string integrationIid;      // "{8-4-4-4-12}"
  std::string assemblyChangeIid;   // empty when the library declares none
};

// Searches the type library registered for class `clsid`, then the module's
// own type library resource and a "NAME.tlb" beside the module, for the two
// interfaces. True when an integration interface was found; otherwise
// `*error` says what was missing ("no type library is registered for the
// class or held by the module", "its type library declares no interface
// that matches the integration interface").
PLATFORM_API bool FindIntegrationInterfaces(const std::string& modulePath, const CLSID& clsid,
                                            TypeLibraryInterfaces* out, std::string* error);

}  // namespace platform::com
