// A component built on the SDK with exactly one fault, chosen when the module
// is built (CHECKER_FAULT, one of the Fault values), so that each module of
// this folder breaks one rule of the component contract and the checker's
// test can ask for that rule's finding. With kNone it is a sound component.
//
// Built with CHECKER_FAULT_PLAIN it exports only the four entry points every
// component has, as a component written against the platform's own headers
// does (and, on POSIX, the bitmap resource function that stands for a
// module's resources there): no catalogue function.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/Registry.h"

#include "sdk/Component.h"
#include "sdk/Module.h"
#include "tests/components/process_children/HoldOutput.h"

namespace {

namespace sdk = integrations::sdk;

enum class Fault {
  kNone,
  kLongCommand,         // a load command of 50 characters
  kEmptyCommandList,    // an unload command list without commands
  kMissingBaseName,     // a type information reply without <BaseName>
  kResultOne,           // GetIntegrationTypeInfo answers 1
  kNoConnection,        // neither a connection type nor connections
  kNonNumericIcons,     // <Small>small</Small>
  kEmptyBoolean,        // an empty <HasSystemSetupDialog>
  kActionNotNumber,     // <Action>none</Action>
  kLargeBitmapSize,     // a large bitmap of 16 x 16
  kMissingBitmap,       // a large bitmap number the module does not hold
  kNoCatalogueEntry,    // the catalogue function describes nothing
  kCrashOnNullCommand,  // RunCommand reads through a null command text
  kHangOnLongData,      // IsControlDataValid never returns for a long text
  kExitOnShutdown,      // Shutdown ends the process
  kOddBoolean,          // <HasSystemSetupDialog>Y</HasSystemSetupDialog>, which reads false
  kSilentFailure,       // Startup fails and GetLastError answers no text
  kTypeQueryFails,      // GetIntegrationTypeInfo fails
  kTallLargeBitmap,     // a large bitmap of 32 x 32, of which the toolbar takes 32 x 30
  kFakeDone,            // prints the checker's own last record, then crashes
  kLingeringChild,      // starts a process that never ends and holds the probe's output
  kWriteOutside,        // writes a file beside its own module
};

constexpr Fault kFault = static_cast<Fault>(CHECKER_FAULT);
#ifdef CHECKER_FAULT_PLAIN
constexpr unsigned kVariant = 1;
const std::string kProgId = std::string("CheckerFaultPlain.") + CHECKER_FAULT_PLAIN;
#else
constexpr unsigned kVariant = 0;
const std::string kProgId = "CheckerFault." + std::to_string(CHECKER_FAULT);
#endif

// The class identifiers differ per module, so that two of them never share
// a registry record.
constexpr CLSID kClsid = {0x2B5E9A10u + CHECKER_FAULT + kVariant * 0x10000,
                          0x4C21,
                          0x4D7E,
                          {0x8A, 0x13, 0x6F, 0x20, 0x91, 0x5B, 0x33, 0xC7}};
constexpr CLSID kAssemblyChangeClsid = {0x2B5E9B10u + CHECKER_FAULT + kVariant * 0x10000,
                                        0x4C21,
                                        0x4D7E,
                                        {0x8A, 0x13, 0x6F, 0x20, 0x91, 0x5B, 0x33, 0xC8}};

volatile int* nothing = nullptr;

class Faulty final : public sdk::Component<Faulty> {
 public:
  static sdk::ClassInfo Class() {
    sdk::ClassInfo info;
    info.progId = kProgId;
    info.clsid = kClsid;
    info.assemblyChangeProgId = info.progId + ".AssemblyChange";
    info.assemblyChangeClsid = kAssemblyChangeClsid;
    info.errorResponseOptions = true;
    return info;
  }
  static sdk::Bitmaps Bitmaps() {
    const int large = kFault == Fault::kLargeBitmapSize ? 16 : sdk::kLargeBitmapWidth;
    const int largeHeight = kFault == Fault::kLargeBitmapSize   ? 16
                            : kFault == Fault::kTallLargeBitmap ? 32
                                                                : sdk::kLargeBitmapHeight;
    return {1, sdk::Canvas(16, 16, {0, 0, 200}).PackedDib(), 2,
            sdk::Canvas(large, largeHeight, {0, 0, 200}).PackedDib()};
  }

  sdk::TypeInfo OnTypeInfo() override {
    sdk::TypeInfo info{"Faulty Device", "Faulty", "", "", "", {"Bench"}};
    if (kFault == Fault::kNoConnection) info.connections.clear();
    return info;
  }
  std::pair<std::int32_t, std::int32_t> OnIcons() override {
    return {1, kFault == Fault::kMissingBitmap ? 77 : 2};
  }
  std::vector<std::string> OnFunctionList(Device&) override { return {"Speed"}; }

  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) noexcept override {
    if (kFault == Fault::kTypeQueryFails) return E_FAIL;
    if (kFault == Fault::kLingeringChild) {
      // A day is as good as never for a check; on Windows the program that
      // holds the output is named by CHECKER_FAULT_LINGER.
      const char* program = std::getenv("CHECKER_FAULT_LINGER");
      if (!HoldOutput(program != nullptr ? program : "", 24 * 3600 * 1000)) return E_UNEXPECTED;
    }
    if (kFault == Fault::kWriteOutside) {
      const std::string module =
          platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
      std::ofstream(module + ".wrote-here.txt") << "written by the component\n";
    }
    if (kFault == Fault::kMissingBaseName) {
      return Answer(reply, u"<Type>Faulty Device</Type><ConnectionType>USB</ConnectionType>");
    }
    const HRESULT hr = Component::GetIntegrationTypeInfo(reply);
    return kFault == Fault::kResultOne && SUCCEEDED(hr) ? 1 : hr;
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) noexcept override {
    if (kFault == Fault::kNonNumericIcons)
      return Answer(reply, u"<Small>small</Small><Large>2</Large>");
    return Component::GetIcons(reply);
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) noexcept override {
    if (kFault == Fault::kOddBoolean) {
      return Answer(reply, u"<HasSystemSetupDialog>Y</HasSystemSetupDialog>");
    }
    if (kFault == Fault::kEmptyBoolean)
      return Answer(reply, u"<HasSystemSetupDialog></HasSystemSetupDialog>");
    return Component::HasSystemSetupDialog(reply);
  }
  HRESULT COM_CALL GetErrorAction(BSTR instance, BSTR* reply) noexcept override {
    if (kFault == Fault::kActionNotNumber) return Answer(reply, u"<Action>none</Action>");
    return Component::GetErrorAction(instance, reply);
  }
  HRESULT COM_CALL RunCommand(BSTR instance, BSTR first, BSTR second) noexcept override {
    if (kFault == Fault::kCrashOnNullCommand && first == nullptr) return *nothing;
    return Component::RunCommand(instance, first, second);
  }
  HRESULT COM_CALL IsControlDataValid(BSTR instance, BSTR data, BSTR* reply) noexcept override {
    if (kFault == Fault::kHangOnLongData && SysStringLen(data) > 10000) {
      for (volatile bool forever = true; forever;) {
      }
    }
    return Component::IsControlDataValid(instance, data, reply);
  }
  HRESULT COM_CALL GetLastError(BSTR instance, BSTR* text) noexcept override {
    if (kFault == Fault::kSilentFailure) return Answer(text, u"");
    return Component::GetLastError(instance, text);
  }
  sdk::Result OnStartup(Device&, const std::string&, const std::string&,
                        const std::string&) override {
    if (kFault == Fault::kSilentFailure) return sdk::Result::Failure(E_FAIL, "jammed");
    return sdk::Result::Success();
  }
  HRESULT COM_CALL Shutdown(BSTR instance) noexcept override {
    if (kFault == Fault::kExitOnShutdown) std::_Exit(0);
    return Component::Shutdown(instance);
  }

  sdk::Result OnLoadCommandList(Device&, std::vector<std::string>* commands) override {
    *commands = {"Open the door", kFault == Fault::kLongCommand ? std::string(50, 'L') : "Load"};
    return sdk::Result::Success();
  }
  sdk::Result OnUnloadCommandList(Device&, std::vector<std::string>* commands) override {
    if (kFault != Fault::kEmptyCommandList) *commands = {"Unload"};
    return sdk::Result::Success();
  }
  sdk::Result OnIsEmpty(Device&, const std::string&, bool* empty) override {
    *empty = true;
    return sdk::Result::Success();
  }
  sdk::Result OnIsFull(Device&, const std::string&, bool* full) override {
    *full = false;
    return sdk::Result::Success();
  }

 private:
  static HRESULT Answer(BSTR* reply, const char16_t* text) {
    if (reply == nullptr) return E_POINTER;
    *reply = SysAllocString(text);
    return *reply != nullptr ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

// The entry points are the module's own, so that a plain module can leave
// out the catalogue function and the one without an entry can describe none.
namespace sdk_module = integrations::sdk::module;
COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return sdk_module::GetClassObject<Faulty>(clsid, riid, object);
}
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  return sdk_module::Register<Faulty>(reinterpret_cast<const void*>(&DllRegisterServer));
}
COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  if (kFault == Fault::kFakeDone) {
    // The checker's own record of a probe that ran every check, on the
    // standard output, and then a crash.
    std::fputs("\x1eintegration-check\x1e" "done\n", stdout);
    std::fflush(stdout);
    return *nothing;
  }
  return sdk_module::Unregister<Faulty>();
}
COMPONENT_EXPORT HRESULT COM_CALL DllCanUnloadNow() { return S_FALSE; }
#ifndef CHECKER_FAULT_PLAIN
COMPONENT_EXPORT std::int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
                                                           void* context) {
  if (kFault == Fault::kNoCatalogueEntry) return 0;
  return sdk_module::Describe<Faulty>(callback, context);
}
#endif
COMPONENT_EXPORT std::int32_t IntegrationBitmapResource(std::int32_t number,
                                                        const std::uint8_t** data,
                                                        std::uint32_t* size) {
  return sdk_module::BitmapResource<Faulty>(number, data, size);
}
