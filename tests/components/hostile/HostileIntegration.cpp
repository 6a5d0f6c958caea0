// The hostile test component of Hostile.h.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"
#include "platform/text/Text.h"
#include "tests/components/hostile/Hostile.h"

// Serves two COM classes whose methods give fixed answers unless an orders file makes one fail,
// hang or end the process. Each interface method passes its own name to Obey, which records the
// call and carries out the order; methods with a text reply then hand the resulting code to
// Answer, which allocates the reply. The objects keep no state of their own: what varies comes
// from the environment and the orders file. Registration stores this module's path under both
// class identifiers, and DllGetClassObject maps the same identifiers to factories. The function is
// declared ahead of its definition because ModulePath takes its address.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer();

namespace {

// Registration, unregistration and DllGetClassObject must all use these same two identifiers,
// which differ only in their last byte.
constexpr CLSID kClsid = {
    0xB40C0E00, 0x0028, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr CLSID kAssemblyChangeClsid = {
    0xB40C0E00, 0x0028, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

// Keeps a null BSTR, "(null)", distinct from an empty one in the call record. The length comes
// from SysStringLen, not from a terminator, so embedded null characters survive.
std::string Text(BSTR text) {
  return text == nullptr ? std::string("(null)")
                         : platform::text::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

// Records the call, then does what the orders say for `method`: returns the
// code to answer, or does not return.
HRESULT Obey(std::string_view method, BSTR first = nullptr) {
  // The temporary stream closes at the end of the statement, so the line is written out before an
  // order can crash, hang or end the process. A method without a text argument is recorded as, for
  // example, "GetIcons (null)".
  if (const char* calls = std::getenv(hostile::kCallsVariable)) {
    std::ofstream(calls, std::ios::app) << method << ' ' << Text(first) << '\n';
  }
  const char* orders = std::getenv(hostile::kOrdersVariable);
  if (orders == nullptr) return S_OK;
  std::ifstream in(orders);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, action;
    words >> name >> action;
    // Names must match exactly, case included. A blank line leaves the name empty and so matches
    // no method.
    if (name != method) continue;
    if (action == "crash") {
      // The volatile access keeps the compiler from dropping a store whose value nobody reads.
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    } else if (action == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (action == "exit") {
      // Ends without running static destructors or exit handlers, so the host gets no chance to
      // clean up.
      std::_Exit(3);
    } else if (action == "fail") {
      return E_FAIL;
    }
  }
  // Reached when the file cannot be opened or no matching line returned. A matching line with an
  // unknown action is passed over, so "IsFull wait" followed by "IsFull fail" still answers
  // E_FAIL.
  return S_OK;
}

// Turns the code from Obey into a method's result. Obey has already run as an argument, so a call
// with a null out pointer is still recorded and still obeys its order before E_POINTER is
// returned. On a failure code the out pointer is left untouched; on success the caller owns the
// new BSTR.
HRESULT Answer(HRESULT code, BSTR* out, std::string_view text) {
  if (out == nullptr) return E_POINTER;
  if (FAILED(code)) return code;
  const std::u16string units = platform::text::Utf8ToUtf16(text);
  *out = SysAllocStringLen(units.data(), static_cast<std::uint32_t>(units.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Only the name argument reaches the record; the other inputs are ignored, so EditSystemSetup and
// GetControlData return the same text whatever was passed or set before.
class HostileIntegration final : public platform::com::ComObject<IIntegration> {
 public:
  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) override {
    return Answer(Obey("GetIntegrationTypeInfo"), reply, hostile::kTypeInfo);
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) override {
    return Answer(Obey("GetIcons"), reply, "<Small>0</Small><Large>0</Large>");
  }
  HRESULT COM_CALL EditSystemSetup(BSTR name, BSTR, BSTR* setup) override {
    return Answer(Obey("EditSystemSetup", name), setup, "<SystemData>edited</SystemData>");
  }
  HRESULT COM_CALL GetFunctionList(BSTR name, BSTR* reply) override {
    return Answer(Obey("GetFunctionList", name), reply,
                  "<FunctionList><Function>Load</Function></FunctionList>");
  }
  HRESULT COM_CALL GetActiveXControl(BSTR name, BSTR* reply) override {
    return Answer(Obey("GetActiveXControl", name), reply,
                  "<ControlName>None</ControlName><WS_CLIPCHILDREN>false</WS_CLIPCHILDREN>");
  }
  HRESULT COM_CALL SetControlData(BSTR name, BSTR, BSTR) override {
    return Obey("SetControlData", name);
  }
  HRESULT COM_CALL GetControlData(BSTR name, BSTR, BSTR* data) override {
    return Answer(Obey("GetControlData", name), data, "data");
  }
  HRESULT COM_CALL Startup(BSTR name, BSTR, BSTR, BSTR) override { return Obey("Startup", name); }
  HRESULT COM_CALL Shutdown(BSTR name) override { return Obey("Shutdown", name); }
  HRESULT COM_CALL RunCommand(BSTR name, BSTR, BSTR) override { return Obey("RunCommand", name); }
  // Goes through Obey like the rest, so the error query can itself be ordered to fail or hang.
  HRESULT COM_CALL GetLastError(BSTR name, BSTR* errorText) override {
    return Answer(Obey("GetLastError", name), errorText, hostile::kLastErrorText);
  }
  HRESULT COM_CALL IsControlDataValid(BSTR name, BSTR, BSTR* reply) override {
    return Answer(Obey("IsControlDataValid", name), reply, "<Valid>true</Valid>");
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) override {
    return Answer(Obey("HasSystemSetupDialog"), reply,
                  "<HasSystemSetupDialog>true</HasSystemSetupDialog>");
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) override {
    return Answer(Obey("HasSingleDeckLocation"), reply,
                  "<HasSingleDeckLocation>true</HasSingleDeckLocation>");
  }
  HRESULT COM_CALL GetErrorAction(BSTR name, BSTR* reply) override {
    return Answer(Obey("GetErrorAction", name), reply, "<Action>2</Action>");
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR name, std::int32_t* options) override {
    const HRESULT code = Obey("GetErrorResponseOptions", name);
    // The out value is a number, so Answer does not apply; it is written only on success.
    if (options != nullptr && SUCCEEDED(code)) *options = 5;
    return code;
  }
};

class HostileAssemblyChange final : public platform::com::ComObject<IAssemblyChange> {
 public:
  HRESULT COM_CALL GetLoadCommandList(BSTR name, BSTR* reply) override {
    return Answer(Obey("GetLoadCommandList", name), reply,
                  "<CommandList><Command>Load</Command></CommandList>");
  }
  HRESULT COM_CALL GetUnloadCommandList(BSTR name, BSTR* reply) override {
    return Answer(Obey("GetUnloadCommandList", name), reply,
                  "<CommandList><Command>Unload</Command></CommandList>");
  }
  HRESULT COM_CALL LoadFromDevice(BSTR name, BSTR) override { return Obey("LoadFromDevice", name); }
  HRESULT COM_CALL UnloadToDevice(BSTR name, BSTR) override { return Obey("UnloadToDevice", name); }
  // Fixed, as is IsFull: SetEmpty and SetNotEmpty are recorded but do not change either answer.
  HRESULT COM_CALL IsEmpty(BSTR name, BSTR, BSTR* reply) override {
    return Answer(Obey("IsEmpty", name), reply, "<IsEmpty>false</IsEmpty>");
  }
  HRESULT COM_CALL SetNotEmpty(BSTR name, BSTR) override { return Obey("SetNotEmpty", name); }
  HRESULT COM_CALL HasBarcodeReader(BSTR name, BSTR* reply) override {
    return Answer(Obey("HasBarcodeReader", name), reply, "<HasBarcodeReader>true</HasBarcodeReader>");
  }
  HRESULT COM_CALL GetBarcode(BSTR name, BSTR, BSTR* reply) override {
    return Answer(Obey("GetBarcode", name), reply, "<BarcodeId>H-0001</BarcodeId>");
  }
  HRESULT COM_CALL EnableBarcode(BSTR name, BSTR) override { return Obey("EnableBarcode", name); }
  HRESULT COM_CALL PrepareToUnload(BSTR name, BSTR) override { return Obey("PrepareToUnload", name); }
  HRESULT COM_CALL IsFull(BSTR name, BSTR, BSTR* reply) override {
    return Answer(Obey("IsFull", name), reply, "<IsFull>false</IsFull>");
  }
  HRESULT COM_CALL SetEmpty(BSTR name, BSTR) override { return Obey("SetEmpty", name); }
};

std::string ModulePath() {
  // An address inside this module identifies the module itself rather than the program that loaded
  // it.
  return platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
}

}  // namespace

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (clsid == kClsid) return platform::com::ClassFactory<HostileIntegration>::Get(riid, object);
  if (clsid == kAssemblyChangeClsid) {
    return platform::com::ClassFactory<HostileAssemblyChange>::Get(riid, object);
  }
  // COM expects the out pointer to be null when no class object is returned.
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  HRESULT code = platform::com::RegisterClassRecord({hostile::kProgId, kClsid, ModulePath()});
  if (FAILED(code)) return code;
  return platform::com::RegisterClassRecord(
      {hostile::kAssemblyChangeProgId, kAssemblyChangeClsid, ModulePath()});
}

COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  // This result is dropped so that the second removal is attempted regardless; the caller sees
  // only the second result.
  platform::com::UnregisterClassRecord(kAssemblyChangeClsid);
  return platform::com::UnregisterClassRecord(kClsid);
}
