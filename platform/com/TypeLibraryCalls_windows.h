#pragma once

// Internal to the Windows platform runtime: reading a type library through
// the system's type library services (LoadTypeLibEx, ITypeLib, ITypeInfo),
// behind declarations free of the system's headers.

#include <string>
#include <utility>
#include <vector>

namespace platform::com::win32 {

// One interface a type library declares (the interface half of a dual
// dispatch interface included).
struct DeclaredInterface {
  std::string iid;  // "{8-4-4-4-12}"
  int firstSlot = 0;
  std::vector<std::pair<std::string, int>> methods;  // own methods: name, argument count
};

// The interfaces of the type library at `path` (a .tlb file, or a module
// holding one as its TYPELIB resource). False when no library can be loaded
// from it.
bool ReadTypeLibrary(const std::wstring& path, std::vector<DeclaredInterface>* out);

}  // namespace platform::com::win32
