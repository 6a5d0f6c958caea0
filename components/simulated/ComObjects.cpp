// The two COM classes of a simulated module and its entry points. Both
// classes are thin: they convert texts and replies and hand every request to
// the module's simulator, whose state they share.

#include <exception>
#include <string>

#include "components/simulated/ModuleEntryPoints.h"
#include "components/simulated/Simulator.h"
#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"
#include "platform/text/Text.h"

namespace simulated {
namespace {

// The length comes from the BSTR itself and not from a terminator, so embedded null characters
// survive the conversion. A null BSTR becomes an empty text; a method that must tell the two apart
// has to look at the pointer itself.
std::string Text(BSTR text) {
  if (text == nullptr) return {};
  return platform::text::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

// Detach gives up ownership, so the caller of the COM method must free the string. A null place is
// refused before anything is allocated, and a failed allocation leaves null in the place.
HRESULT Out(BSTR* place, const std::string& text) {
  if (place == nullptr) return E_POINTER;
  *place = platform::com::Bstr::FromUtf8(text).Detach();
  return *place != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Runs a method body; no exception leaves a component method.
template <typename Body>
HRESULT Guard(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // This handler must stand before the catch-all, which would otherwise report exhausted memory
    // as E_UNEXPECTED.
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The result code of an outcome; the out text is stored only on success and
// stays null on failure.
HRESULT Finish(const Outcome& outcome, BSTR* place, const std::string& text) {
  // The failure code wins over a missing place: with a null place a failed outcome still returns
  // its own code, while a successful one gets E_POINTER from Out. The request has already run by
  // then, so its effects on the device remain in both cases.
  if (outcome.Failed()) {
    if (place != nullptr) *place = nullptr;
    return outcome.code;
  }
  return Out(place, text);
}

// BoolTag("Valid", true) gives "<Valid>true</Valid>". The tag is inserted as it stands, so it must
// be a plain element name.
std::string BoolTag(const char* tag, bool value) {
  return std::string("<") + tag + ">" + (value ? "true" : "false") + "</" + tag + ">";
}

// Called only inside Guard bodies, so an exception thrown while the simulator is obtained also
// ends as a result code.
Simulator& Sim() { return Simulator::Get(); }

// The object has no fields of its own, so several instances of it act on the same devices, told
// apart by the instance name in each call. Incoming BSTRs are converted to UTF-8 copies before the
// simulator sees them. Text replies leave through Out or Finish, which settle what the caller's
// place holds afterwards.
class IntegrationObject final : public platform::com::ComObject<IIntegration> {
 public:
  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) noexcept override {
    return Guard([&] { return Out(reply, Sim().TypeInfoReply()); });
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) noexcept override {
    return Guard([&] { return Out(reply, Sim().IconsReply()); });
  }
  HRESULT COM_CALL EditSystemSetup(BSTR instance, BSTR currentSetup,
                                   BSTR* newSetup) noexcept override {
    return Guard([&] {
      std::string setup;
      // The simulator writes into a local string, so the caller's place is not touched before the
      // outcome is known.
      const Outcome outcome = Sim().EditSystemSetup(Text(instance), Text(currentSetup), &setup);
      return Finish(outcome, newSetup, setup);
    });
  }
  HRESULT COM_CALL GetFunctionList(BSTR, BSTR* reply) noexcept override {
    return Guard([&] { return Out(reply, Sim().FunctionListReply()); });
  }
  HRESULT COM_CALL GetActiveXControl(BSTR, BSTR* reply) noexcept override {
    return Guard([&] { return Out(reply, "<ControlName>None</ControlName>"); });
  }
  HRESULT COM_CALL SetControlData(BSTR instance, BSTR function, BSTR data) noexcept override {
    // Only the code crosses the interface here; the other members of the Outcome are dropped.
    return Guard(
        [&] { return Sim().SetControlData(Text(instance), Text(function), Text(data)).code; });
  }
  HRESULT COM_CALL GetControlData(BSTR instance, BSTR function, BSTR* data) noexcept override {
    return Guard([&] {
      std::string text;
      const Outcome outcome = Sim().GetControlData(Text(instance), Text(function), &text);
      return Finish(outcome, data, text);
    });
  }
  // The second and fourth texts are ignored; only the instance name and the connection reach the
  // simulator.
  HRESULT COM_CALL Startup(BSTR instance, BSTR, BSTR connection, BSTR) noexcept override {
    return Guard([&] { return Sim().Startup(Text(instance), Text(connection)).code; });
  }
  HRESULT COM_CALL Shutdown(BSTR instance) noexcept override {
    return Guard([&] { return Sim().Shutdown(Text(instance)).code; });
  }
  HRESULT COM_CALL RunCommand(BSTR instance, BSTR first, BSTR second) noexcept override {
    return Guard([&] {
      // Text makes null and empty look alike, so the null case is passed on as a null pointer. The
      // string is a named local because the simulator receives its address, which must stay valid
      // during the call.
      const std::string command = Text(first);
      return Sim()
          .RunCommand(Text(instance), first != nullptr ? &command : nullptr, Text(second))
          .code;
    });
  }
  HRESULT COM_CALL GetLastError(BSTR instance, BSTR* text) noexcept override {
    return Guard([&] { return Out(text, Sim().LastError(Text(instance))); });
  }
  HRESULT COM_CALL IsControlDataValid(BSTR instance, BSTR data, BSTR* reply) noexcept override {
    return Guard([&] {
      bool valid = false;
      const Outcome outcome = Sim().IsControlDataValid(Text(instance), Text(data), &valid);
      // The outcome tells whether the question could be answered, and `valid` is the answer: a
      // successful outcome with false still returns S_OK and "<Valid>false</Valid>".
      return Finish(outcome, reply, BoolTag("Valid", valid));
    });
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) noexcept override {
    return Guard([&] {
      return Out(reply, BoolTag("HasSystemSetupDialog", Sim().Model().systemSetupDialog));
    });
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) noexcept override {
    return Guard([&] {
      return Out(reply, BoolTag("HasSingleDeckLocation", Sim().Model().singleDeckLocation));
    });
  }
  HRESULT COM_CALL GetErrorAction(BSTR instance, BSTR* reply) noexcept override {
    return Guard([&] {
      std::int32_t action = kNoAction;
      const Outcome outcome = Sim().ErrorAction(Text(instance), &action);
      return Finish(outcome, reply, "<Action>" + std::to_string(action) + "</Action>");
    });
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR instance, std::int32_t* options) noexcept override {
    return Guard([&] {
      // The place is checked before the simulator is asked, because the number is stored directly
      // and does not pass through Finish.
      if (options == nullptr) return E_POINTER;
      std::int32_t bits = 0;
      const Outcome outcome = Sim().ErrorResponseOptions(Text(instance), &bits);
      // On failure *options keeps its previous value, unlike a text place, which Finish sets to
      // null.
      if (outcome.Failed()) return outcome.code;
      *options = bits;
      return S_OK;
    });
  }
};

// Follows the same pattern as IntegrationObject, on the same simulator, but has its own class
// identifier. GetClassObject offers it only when the model has an assembly change side.
class AssemblyChangeObject final : public platform::com::ComObject<IAssemblyChange> {
 public:
  HRESULT COM_CALL GetLoadCommandList(BSTR, BSTR* reply) noexcept override {
    // The flag selects the list: true for the load commands, false for the unload commands.
    return Guard([&] { return Out(reply, Sim().CommandListReply(true)); });
  }
  HRESULT COM_CALL GetUnloadCommandList(BSTR, BSTR* reply) noexcept override {
    return Guard([&] { return Out(reply, Sim().CommandListReply(false)); });
  }
  HRESULT COM_CALL LoadFromDevice(BSTR device, BSTR argument) noexcept override {
    return Guard([&] { return Sim().LoadFromDevice(Text(device), Text(argument)).code; });
  }
  HRESULT COM_CALL UnloadToDevice(BSTR device, BSTR argument) noexcept override {
    return Guard([&] { return Sim().UnloadToDevice(Text(device), Text(argument)).code; });
  }
  HRESULT COM_CALL IsEmpty(BSTR device, BSTR argument, BSTR* reply) noexcept override {
    return Guard([&] {
      bool empty = false;
      const Outcome outcome = Sim().IsEmpty(Text(device), Text(argument), &empty);
      // As with control data, "not empty" is a successful reply and not a failure code.
      return Finish(outcome, reply, BoolTag("IsEmpty", empty));
    });
  }
  HRESULT COM_CALL SetNotEmpty(BSTR device, BSTR argument) noexcept override {
    return Guard([&] { return Sim().SetNotEmpty(Text(device), Text(argument)).code; });
  }
  HRESULT COM_CALL HasBarcodeReader(BSTR, BSTR* reply) noexcept override {
    return Guard([&] { return Out(reply, Sim().BarcodeReaderReply()); });
  }
  HRESULT COM_CALL GetBarcode(BSTR device, BSTR argument, BSTR* reply) noexcept override {
    return Guard([&] {
      std::string barcode;
      const Outcome outcome = Sim().GetBarcode(Text(device), Text(argument), &barcode);
      return Finish(outcome, reply, "<BarcodeId>" + barcode + "</BarcodeId>");
    });
  }
  HRESULT COM_CALL EnableBarcode(BSTR device, BSTR argument) noexcept override {
    return Guard([&] { return Sim().EnableBarcode(Text(device), Text(argument)).code; });
  }
  HRESULT COM_CALL PrepareToUnload(BSTR device, BSTR argument) noexcept override {
    return Guard([&] { return Sim().PrepareToUnload(Text(device), Text(argument)).code; });
  }
  HRESULT COM_CALL IsFull(BSTR device, BSTR argument, BSTR* reply) noexcept override {
    return Guard([&] {
      bool full = false;
      const Outcome outcome = Sim().IsFull(Text(device), Text(argument), &full);
      return Finish(outcome, reply, BoolTag("IsFull", full));
    });
  }
  HRESULT COM_CALL SetEmpty(BSTR device, BSTR argument) noexcept override {
    return Guard([&] { return Sim().SetEmpty(Text(device), Text(argument)).code; });
  }
};

std::string ModulePath() {
  // The address of a function linked into this module identifies the module, so the path is that
  // of the component and not of the host program.
  return platform::com::ModulePathOf(reinterpret_cast<const void*>(&RegisterClasses));
}

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  const DeviceModel& model = ModuleModel();
  if (clsid == model.clsid) {
    return platform::com::ClassFactory<IntegrationObject>::Get(riid, object);
  }
  // The optional is tested first, because reading the class identifier of an absent assembly
  // change side would be undefined behaviour.
  if (model.assemblyChange && clsid == model.assemblyChange->clsid) {
    return platform::com::ClassFactory<AssemblyChangeObject>::Get(riid, object);
  }
  // COM callers expect a null object pointer after a failure, so it is cleared for an unknown
  // class too.
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RegisterClasses() {
  return Guard([] {
    const DeviceModel& model = ModuleModel();
    const std::string path = ModulePath();
    // A class record without a module path could not lead to the component, so nothing is
    // registered.
    if (path.empty()) return E_UNEXPECTED;
    HRESULT hr = platform::com::RegisterClassRecord({model.progId, model.clsid, path});
    // The second record is attempted only after the first succeeded. If the second fails, the
    // first stays registered and the failure is returned.
    if (SUCCEEDED(hr) && model.assemblyChange) {
      hr = platform::com::RegisterClassRecord(
          {model.assemblyChange->progId, model.assemblyChange->clsid, path});
    }
    return hr;
  });
}

HRESULT UnregisterClasses() {
  return Guard([] {
    const DeviceModel& model = ModuleModel();
    HRESULT hr = platform::com::UnregisterClassRecord(model.clsid);
    // The second record is removed even when removing the first failed, so that as little as
    // possible stays behind. The first failure is the one reported: the second result counts only
    // if the first succeeded.
    if (model.assemblyChange) {
      const HRESULT second = platform::com::UnregisterClassRecord(model.assemblyChange->clsid);
      if (SUCCEEDED(hr)) hr = second;
    }
    return hr;
  });
}

// Calls back once, synchronously, and returns 1, the number of entries described; a failure is a
// negative result code. An exception that leaves the callback becomes a result code as well.
std::int32_t DescribeCatalogue(IntegrationCatalogueCallback callback, void* context) {
  if (callback == nullptr) return E_POINTER;
  return Guard([&] {
    const DeviceModel& model = ModuleModel();
    // These strings must outlive the callback, since the entry holds only pointers into them and
    // into the model. The callback has to copy the texts it wants to keep, because the two
    // identifiers are gone once this body returns.
    const std::string integrationIid = platform::com::FormatGuid(IIntegration::kIid);
    const std::string assemblyChangeIid = platform::com::FormatGuid(IAssemblyChange::kIid);
    // Value initialisation leaves the assembly change pointers null, which is what the callback
    // sees for a model without that side.
    IntegrationCatalogueEntry entry{};
    entry.size = sizeof entry;
    entry.progId = model.progId.c_str();
    entry.iid = integrationIid.c_str();
    if (model.assemblyChange) {
      entry.assemblyChangeProgId = model.assemblyChange->progId.c_str();
      entry.assemblyChangeIid = assemblyChangeIid.c_str();
    }
    entry.preErrorActionSupported = model.preErrorAction ? 1 : 0;
    entry.postErrorActionSupported = model.postErrorAction ? 1 : 0;
    entry.getErrorResponseOptionsSupported = model.errorResponseOptions ? 1 : 0;
    callback(context, &entry);
    return 1;
  });
}

}  // namespace simulated
