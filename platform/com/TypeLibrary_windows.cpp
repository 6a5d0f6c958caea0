// The type library services of the system (oleaut32): a library registered
// for the class, the module's own type library resource, or a .tlb beside it.

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "platform/com/TypeLibrary.h"
#include "platform/text/Text.h"

namespace platform::com {
namespace {

std::wstring Wide(const std::string& text) {
  const std::u16string wide = text::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  return text::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// The path of the type library that HKEY_CLASSES_ROOT records for the
// class: CLSID\{clsid}\TypeLib names the library, TypeLib\{libid}\<version>
// \0\win32 or win64 its file. Empty when none is recorded.
std::wstring RegisteredLibraryPath(const CLSID& clsid) {
  wchar_t clsidText[40] = {};
  StringFromGUID2(clsid, clsidText, 40);
  wchar_t libid[64] = {};
  DWORD size = sizeof libid;
  const std::wstring classKey = std::wstring(L"CLSID\\") + clsidText + L"\\TypeLib";
  if (RegGetValueW(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, libid,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  HKEY library = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"TypeLib\\") + libid).c_str(), 0, KEY_READ,
                    &library) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring found;
  wchar_t version[64];
  for (DWORD i = 0; found.empty(); ++i) {
    DWORD length = 64;
    if (RegEnumKeyExW(library, i, version, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    for (const wchar_t* platformName : {sizeof(void*) == 8 ? L"win64" : L"win32", L"win32"}) {
      wchar_t path[MAX_PATH] = {};
      DWORD bytes = sizeof path;
      const std::wstring sub = std::wstring(version) + L"\\0\\" + platformName;
      if (RegGetValueW(library, sub.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &bytes) ==
          ERROR_SUCCESS) {
        found = path;
        break;
      }
    }
  }
  RegCloseKey(library);
  return found;
}

// The shape of one interface of the library, for TKIND_INTERFACE and for
// the interface half of a dual TKIND_DISPATCH.
bool ShapeOf(ITypeInfo* info, InterfaceShape* shape) {
  TYPEATTR* attributes = nullptr;
  if (FAILED(info->GetTypeAttr(&attributes))) return false;
  ITypeInfo* vtable = nullptr;
  if (attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & TYPEFLAG_FDUAL) != 0) {
    HREFTYPE reference = 0;
    if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &reference))) {
      info->GetRefTypeInfo(reference, &vtable);
    }
  }
  if (vtable != nullptr) {
    info->ReleaseTypeAttr(attributes);
    const bool shaped = ShapeOf(vtable, shape);
    vtable->Release();
    return shaped;
  }
  const bool isInterface = attributes->typekind == TKIND_INTERFACE;
  shape->iid = attributes->guid;
  shape->methods.clear();
  shape->firstSlot = 0;
  for (UINT i = 0; isInterface && i < attributes->cFuncs; ++i) {
    FUNCDESC* function = nullptr;
    if (FAILED(info->GetFuncDesc(i, &function))) continue;
    BSTR name = nullptr;
    UINT names = 0;
    info->GetNames(function->memid, &name, 1, &names);
    if (i == 0) shape->firstSlot = function->oVft / static_cast<int>(sizeof(void*));
    shape->methods.emplace_back(names > 0 ? Narrow(name, SysStringLen(name)) : std::string(),
                                function->cParams);
    SysFreeString(name);
    info->ReleaseFuncDesc(function);
  }
  info->ReleaseTypeAttr(attributes);
  return isInterface;
}

std::string GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return Narrow(text, wcslen(text));
}

void Search(ITypeLib* library, TypeLibraryInterfaces* out) {
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(library->GetTypeInfo(i, &info))) continue;
    InterfaceShape shape;
    if (ShapeOf(info, &shape)) {
      switch (MatchInterface(shape)) {
        case InterfaceKind::kIntegration:
          if (out->integrationIid.empty()) out->integrationIid = GuidText(shape.iid);
          break;
        case InterfaceKind::kAssemblyChange:
          if (out->assemblyChangeIid.empty()) out->assemblyChangeIid = GuidText(shape.iid);
          break;
        case InterfaceKind::kNone:
          break;
      }
    }
    info->Release();
  }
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
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(candidate.c_str(), REGKIND_NONE, &library)) || library == nullptr) {
      continue;
    }
    anyLibrary = true;
    Search(library, out);
    library->Release();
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
