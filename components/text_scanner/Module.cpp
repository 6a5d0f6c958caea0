// The entry points of the text scanner module.

#include <new>

#include "components/text_scanner/TextScannerObject.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"

namespace {

// The module's one class object. A reply parser creates a scanner for every
// reply it reads, so the class object is not made anew for each of them: it
// lives as long as the module (which stays loaded once loaded) and holds no
// state, so its reference count has nothing to guard.
class ScannerFactory final : public IClassFactory {
 public:
  HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(riid == IUnknown::kIid) && !(riid == IClassFactory::kIid)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG COM_CALL AddRef() noexcept override { return 2; }
  ULONG COM_CALL Release() noexcept override { return 1; }
  HRESULT COM_CALL CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* created = new (std::nothrow) text_scanner::CTextScanner();
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT COM_CALL LockServer(int) noexcept override { return S_OK; }
};

ScannerFactory theFactory;

}  // namespace

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == text_scanner::kTextScannerClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return theFactory.QueryInterface(riid, object);
}

COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  return platform::com::RegisterClassRecord(
      {text_scanner::kTextScannerProgId, text_scanner::kTextScannerClsid,
       platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer))});
}

COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  return platform::com::UnregisterClassRecord(text_scanner::kTextScannerClsid);
}
