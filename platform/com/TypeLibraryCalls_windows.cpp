#include "platform/com/TypeLibraryCalls_windows.h"

#include <windows.h>
#include <oleauto.h>

#include <cwchar>

namespace platform::com::win32 {
namespace {

std::string Narrow(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// The shape of one interface: TKIND_INTERFACE as it stands, the interface
// half of a dual TKIND_DISPATCH. False for any other kind.
bool ShapeOf(ITypeInfo* info, DeclaredInterface* shape, int depth) {
  TYPEATTR* attributes = nullptr;
  if (depth > 2 || FAILED(info->GetTypeAttr(&attributes))) return false;
  if (attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & TYPEFLAG_FDUAL) != 0) {
    info->ReleaseTypeAttr(attributes);
    HREFTYPE reference = 0;
    ITypeInfo* vtable = nullptr;
    if (FAILED(info->GetRefTypeOfImplType(-1, &reference)) ||
        FAILED(info->GetRefTypeInfo(reference, &vtable)) || vtable == nullptr) {
      return false;
    }
    const bool shaped = ShapeOf(vtable, shape, depth + 1);
    vtable->Release();
    return shaped;
  }
  const bool isInterface = attributes->typekind == TKIND_INTERFACE;
  wchar_t iid[40] = {};
  StringFromGUID2(attributes->guid, iid, 40);
  shape->iid = Narrow(iid, static_cast<int>(wcslen(iid)));
  shape->methods.clear();
  shape->firstSlot = 0;
  for (UINT i = 0; isInterface && i < attributes->cFuncs; ++i) {
    FUNCDESC* function = nullptr;
    if (FAILED(info->GetFuncDesc(i, &function))) continue;
    BSTR name = nullptr;
    UINT names = 0;
    if (FAILED(info->GetNames(function->memid, &name, 1, &names))) names = 0;
    if (i == 0) shape->firstSlot = function->oVft / static_cast<int>(sizeof(void*));
    shape->methods.emplace_back(
        names > 0 ? Narrow(name, static_cast<int>(SysStringLen(name))) : std::string(),
        function->cParams);
    SysFreeString(name);
    info->ReleaseFuncDesc(function);
  }
  info->ReleaseTypeAttr(attributes);
  return isInterface;
}

}  // namespace

bool ReadTypeLibrary(const std::wstring& path, std::vector<DeclaredInterface>* out) {
  out->clear();
  ITypeLib* library = nullptr;
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library)) || library == nullptr) {
    return false;
  }
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(library->GetTypeInfo(i, &info)) || info == nullptr) continue;
    DeclaredInterface shape;
    if (ShapeOf(info, &shape, 0)) out->push_back(std::move(shape));
    info->Release();
  }
  library->Release();
  return true;
}

}  // namespace platform::com::win32
