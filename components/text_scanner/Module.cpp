// The entry points of the text scanner module.

#include "components/text_scanner/TextScannerObject.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"

COMPONENT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == text_scanner::kTextScannerClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return platform::com::ClassFactory<text_scanner::CTextScanner>::Get(riid, object);
}

COMPONENT_EXPORT HRESULT DllRegisterServer() {
  return platform::com::RegisterClassRecord(
      {text_scanner::kTextScannerProgId, text_scanner::kTextScannerClsid,
       platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer))});
}

COMPONENT_EXPORT HRESULT DllUnregisterServer() {
  return platform::com::UnregisterClassRecord(text_scanner::kTextScannerClsid);
}
