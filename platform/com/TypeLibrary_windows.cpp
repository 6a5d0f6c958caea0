// The type library of a class on Windows: the one HKEY_CLASSES_ROOT records
// for it, else the module's own TYPELIB resource, else NAME.tlb beside the
// module, read through the system's type library services.

#include <string>
#include <vector>

#include "platform/com/SystemCalls_windows.h"
#include "platform/com/TypeLibrary.h"
#include "platform/com/TypeLibraryCalls_windows.h"
#include "platform/text/Text.h"

namespace platform::com {
namespace {

std::wstring Wide(const std::string& text) {
  const std::u16string wide = text::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// CLSID\{clsid}\TypeLib names the library; TypeLib\{libid}\<version>\0\
// win64 (or win32) its file. Empty when nothing is recorded.
std::wstring RegisteredLibraryPath(const CLSID& clsid) {
  std::wstring libid;
  if (!win32::GetString(win32::View::kOwn, L"CLSID\\" + Wide(FormatGuid(clsid)) + L"\\TypeLib",
                        nullptr, &libid) ||
      libid.empty()) {
    return {};
  }
  const std::wstring libraryKey = L"TypeLib\\" + libid;
  for (const std::wstring& version : win32::SubKeys(win32::View::kOwn, libraryKey)) {
    for (const wchar_t* system : {sizeof(void*) == 8 ? L"win64" : L"win32", L"win32"}) {
      std::wstring path;
      if (win32::GetString(win32::View::kOwn, libraryKey + L"\\" + version + L"\\0\\" + system,
                           nullptr, &path) &&
          !path.empty()) {
        return path;
      }
    }
  }
  return {};
}

}  // namespace

bool FindIntegrationInterfaces(const std::string& modulePath, const CLSID& clsid,
                               TypeLibraryInterfaces* out, std::string* error) {
  *out = TypeLibraryInterfaces{};
  std::vector<std::wstring> candidates;
  if (std::wstring registered = RegisteredLibraryPath(clsid); !registered.empty()) {
    candidates.push_back(std::move(registered));
  }
  candidates.push_back(Wide(modulePath));
  const std::size_t dot = modulePath.find_last_of('.');
  if (dot != std::string::npos) candidates.push_back(Wide(modulePath.substr(0, dot) + ".tlb"));
  bool anyLibrary = false;
  for (const std::wstring& candidate : candidates) {
    std::vector<win32::DeclaredInterface> declared;
    if (!win32::ReadTypeLibrary(candidate, &declared)) continue;
    anyLibrary = true;
    for (const win32::DeclaredInterface& d : declared) {
      InterfaceShape shape;
      if (!ParseGuid(d.iid, &shape.iid)) continue;
      shape.firstSlot = d.firstSlot;
      shape.methods = d.methods;
      const InterfaceKind kind = MatchInterface(shape);
      if (kind == InterfaceKind::kIntegration && out->integrationIid.empty()) {
        out->integrationIid = d.iid;
      } else if (kind == InterfaceKind::kAssemblyChange && out->assemblyChangeIid.empty()) {
        out->assemblyChangeIid = d.iid;
      }
    }
    if (!out->integrationIid.empty()) return true;
  }
  if (error != nullptr) {
    *error = anyLibrary ? "its type library declares no interface that matches the integration "
                          "interface"
                        : "no type library is registered for the class or held by the module";
  }
  return false;
}

}  // namespace platform::com
