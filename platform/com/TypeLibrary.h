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

// Reads the interfaces of a type library file in the MSFT format (what MIDL
// and mingw-w64's widl write; the file a TYPELIB resource holds): each
// TKIND_INTERFACE, and each dual dispatch interface, with its own methods.
// Every offset is checked against `bytes`. False, with `*error`, when the
// bytes are no such file or are cut.
PLATFORM_API bool ReadTypeLibraryFile(std::string_view bytes, std::vector<InterfaceShape>* out,
                                      std::string* error);

struct TypeLibraryInterfaces {
  std::string integrationIid;      // "{8-4-4-4-12}"
  std::string assemblyChangeIid;   // empty when the library declares none
};

// Searches the type library registered for class `clsid`, then the module's
// own type library resource and a "NAME.tlb" beside the module, for the two
// interfaces (on POSIX, where registrations name no type library and modules
// hold no resources, the file beside the module). True when an integration interface was found; otherwise
// `*error` says what was missing ("no type library is registered for the
// class or held by the module", "its type library declares no interface
// that matches the integration interface").
PLATFORM_API bool FindIntegrationInterfaces(const std::string& modulePath, const CLSID& clsid,
                                            TypeLibraryInterfaces* out, std::string* error);

}  // namespace platform::com
