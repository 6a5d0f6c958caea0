// The broken component of BrokenTypeInfo.h.

#include "tests/components/broken_type_info/BrokenTypeInfo.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "integration/CatalogueDescription.h"
#include "integration/IIntegration.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"
#include "platform/text/Text.h"

// Declared ahead of its definition because ModulePath needs its address.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer();

namespace {

// The class factory lookup, registration and unregistration all use this one value; if they
// differed, the registered class could not be created or its record would stay behind.
constexpr CLSID kClsid = {
    0xB40C0E00, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

// Allocates a new BSTR that the caller must free. The length is passed explicitly in UTF-16 units,
// not UTF-8 bytes, and a failed allocation is reported instead of returning success with a null
// text.
HRESULT Reply(BSTR* out, std::string_view text) {
  if (out == nullptr) return E_POINTER;
  const std::u16string units = platform::text::Utf8ToUtf16(text);
  *out = SysAllocStringLen(units.data(), static_cast<std::uint32_t>(units.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Only the type query and the error text have behaviour. The other methods return E_NOTIMPL and
// leave their output arguments untouched, so a caller must check the result before reading them.
class BrokenTypeInfo final : public platform::com::ComObject<IIntegration> {
 public:
  // Fails, and leaves a complete reply behind, which the library must not
  // take for a usable one.
  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) override {
    // The result is dropped on purpose: the method returns the same error whether or not the text
    // could be stored, even for a null reply pointer.
    Reply(reply,
          "<Type>Broken</Type><BaseName>Broken</BaseName>"
          "<ConnectionList><Connection>None</Connection></ConnectionList>");
    return broken_type_info::kTypeInfoError;
  }
  // The instance name is ignored, so the text is available even before any instance has been
  // started.
  HRESULT COM_CALL GetLastError(BSTR, BSTR* errorText) override {
    return Reply(errorText, broken_type_info::kLastErrorText);
  }

  // Never reached for a component whose type query fails.
  HRESULT COM_CALL GetIcons(BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL EditSystemSetup(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL GetFunctionList(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL GetActiveXControl(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL SetControlData(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT COM_CALL GetControlData(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL Startup(BSTR, BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT COM_CALL Shutdown(BSTR) override { return E_NOTIMPL; }
  HRESULT COM_CALL RunCommand(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT COM_CALL IsControlDataValid(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL GetErrorAction(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR, std::int32_t*) override { return E_NOTIMPL; }
};

// Finds the module's file from the address of a function inside it, so the path is right wherever
// the module was built or copied.
std::string ModulePath() {
  return platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
}

}  // namespace

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (clsid == kClsid) return platform::com::ClassFactory<BrokenTypeInfo>::Get(riid, object);
  // COM expects a null object pointer on failure, so a caller never sees a stale value.
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Stores the path found at run time, so a module that is moved must be registered again.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  return platform::com::RegisterClassRecord({broken_type_info::kProgId, kClsid, ModulePath()});
}

COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  return platform::com::UnregisterClassRecord(kClsid);
}

// Calls back once and returns the number of entries described, here 1, or the negative E_POINTER
// when there is no callback.
COMPONENT_EXPORT std::int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
                                                           void* context) {
  if (callback == nullptr) return E_POINTER;
  // Kept in a local because the entry only points into it. The callback must copy what it wants to
  // keep, since the entry and this string end with the call.
  const std::string iid = platform::com::FormatGuid(IIntegration::kIid);
  // Zeroed first, so fields not set below reach the callback as null or zero.
  IntegrationCatalogueEntry entry{};
  entry.size = sizeof entry;
  entry.progId = broken_type_info::kProgId;
  entry.iid = iid.c_str();
  callback(context, &entry);
  return 1;
}
