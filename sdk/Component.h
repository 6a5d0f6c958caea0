#pragma once

// The base class of a component built on the SDK. It implements both
// component interfaces (the integration interface and, for classes that
// name an assembly change program identifier, the assembly change
// interface) with sound defaults for every method; a component overrides the
// On... hooks for what its device does and nothing else.
//
//   class Shaker final : public integrations::sdk::Component<Shaker> {
//    public:
//     static integrations::sdk::ClassInfo Class();     // identity, catalogue fields
//     integrations::sdk::TypeInfo OnTypeInfo() override;
//     ...
//   };
//   INTEGRATION_MODULE(Shaker)                          // sdk/Module.h
//
// What the base does for every method:
//  - converts the BSTRs in (a null BSTR reads as empty text; RunCommand's
//    first command text stays null) and builds every reply with the typed
//    builder (sdk/Reply.h), so tags are always present and well formed;
//  - lets no exception out: std::bad_alloc becomes E_OUTOFMEMORY, anything
//    else E_UNEXPECTED, with its text as the device's error;
//  - keeps one Device per instance name, shared by every object of the class
//    in the module (the integration object and the assembly change object
//    are separate creations and see the same devices), under one lock;
//  - records a failed hook's Result as the device's pending error
//    (GetLastError, GetErrorAction, GetErrorResponseOptions answer it) and
//    as the module's last error (GetLastError with an empty instance name);
//    a successful action (anything but a query) clears the pending error;
//  - on failure leaves text outs null and the number out alone;
//  - keeps each device's setup, pending error and (for a State with a Keep
//    function) its state in a state file, read again before every call and
//    written after every change (sdk/State.h), so that a device behaves the
//    same whichever host process calls it. The setup EditSystemSetup last
//    produced is in BasicDevice::setup before a later process's first call.

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/com/ComObject.h"
#include "platform/text/Text.h"
#include "sdk/Bitmap.h"
#include "sdk/Commands.h"
#include "sdk/Reply.h"
#include "sdk/Result.h"
#include "sdk/Setup.h"
#include "sdk/State.h"

namespace integrations::sdk {

// The identity of a component class and its catalogue fields.
struct ClassInfo {
  std::string progId;  // of the integration class
  CLSID clsid{};
  // The assembly change class: empty for a component without assembly
  // change. Its objects are objects of the same C++ class.
  std::string assemblyChangeProgId;
  CLSID assemblyChangeClsid{};
  bool preErrorAction = false;
  bool postErrorAction = false;
  bool errorResponseOptions = false;  // the library calls GetErrorResponseOptions
};

// The type information reply. Type and base name are required and must be
// unique among the installed integrations; the display names default to the
// base name and the type. A connection type or a non-empty connection list
// is required; "Serial" makes the library list the machine's serial ports.
struct TypeInfo {
  std::string type;
  std::string baseName;
  std::string shortDisplayName;
  std::string longDisplayName;
  std::string connectionType;
  std::vector<std::string> connections;
};

// The control reply: a control name or "None", and the clip-children style.
struct Control {
  std::string name = "None";
  bool clipChildren = false;
};

// No per-device state beyond the SDK's own.
struct NoState {
  friend bool operator==(const NoState&, const NoState&) = default;
};

// One configured device of the component, by instance name. `state` (when
// State keeps its fields), `pending` and `setup` are kept across host
// processes; `edits` lives in this process only.
template <typename State>
struct BasicDevice {
  std::string name;
  State state{};                  // the component's own state of the device
  Result pending;                 // the pending failure; S_OK when there is none
  std::vector<SetupEntry> edits;  // queued "SetupEdit" edits
  std::string setup;              // the setup text EditSystemSetup last produced
};

// Why a device's state could not be used.
enum class StateFailure {
  kUnreadable,  // the state file is there but cannot be read (not a regular file, no access)
  kDamaged,     // the state file is not one the SDK wrote, or was cut
  kNotSaved,    // a change could not be written, or another process changed the file meanwhile
};

namespace component_detail {

// What the state file of a device holds.
template <typename State>
struct StoredDevice {
  std::string setup;
  std::int32_t code = 0;  // the pending error, code 0 when there is none
  std::int32_t action = 0;
  std::int32_t options = 0;
  std::string text;
  State state{};

  void Keep(StateFields& fields) {
    fields.Field("setup", setup);
    fields.Field("error", code);
    fields.Field("action", action);
    fields.Field("options", options);
    fields.Field("text", text);
    if constexpr (KeepsFields<State>) fields.Field("state", state);
  }
};

// What this process last saw of one state file.
struct StateFileSeen {
  bool known = false;    // the file was looked at
  bool existed = false;  // it was there, holding `bytes`
  std::string bytes;
  std::string baseline;  // the device as read, written again: a change differs from it
};

inline std::string Text(BSTR text) {
  if (text == nullptr) return {};
  return platform::text::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

inline HRESULT Out(BSTR* place, const std::string& text) {
  if (place == nullptr) return E_POINTER;
  const std::u16string units = platform::text::Utf8ToUtf16(text);
  *place = SysAllocStringLen(units.data(), static_cast<std::uint32_t>(units.size()));
  return *place != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The hex digits of a result code, as the library's messages show it.
inline std::string Hex(HRESULT code) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  auto value = static_cast<std::uint32_t>(code);
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

}  // namespace component_detail

// The class information of `T`, asked once.
template <typename T>
const ClassInfo& ClassOf() {
  static const ClassInfo info = T::Class();
  return info;
}

// The bitmaps of `T` (its static Bitmaps(), asked once), or none.
template <typename T>
const Bitmaps& BitmapsOf() {
  if constexpr (requires { T::Bitmaps(); }) {
    static const Bitmaps bitmaps = T::Bitmaps();
    return bitmaps;
  } else {
    static const Bitmaps none;
    return none;
  }
}

template <typename Derived, typename State = NoState>
class Component : public platform::com::ComObject<IIntegration, IAssemblyChange> {
 public:
  using Device = BasicDevice<State>;

  // --- Hooks: the integration interface ------------------------------------

  // Required: the integration's identity and connections.
  virtual TypeInfo OnTypeInfo() = 0;
  // The bitmap numbers GetIcons answers; by default those of the class's
  // Bitmaps() (sdk/Module.h), else 0 and 0: the files beside the module.
  virtual std::pair<std::int32_t, std::int32_t> OnIcons() { return DefaultIcons(); }
  // The setup parameters the "SetupEdit" convention edits.
  virtual std::vector<SetupParameter> OnSetupParameters() { return {}; }
  // Default: applies the queued setup edits to `current` (or, when it is
  // blank, to the setup last produced, or to the defaults).
  virtual Result OnEditSystemSetup(Device& device, const std::string& current,
                                   std::string* newSetup) {
    return EditWithQueuedEdits(device, current, newSetup);
  }
  // The control data function names; "SetupEdit" follows them when the
  // class has setup parameters.
  virtual std::vector<std::string> OnFunctionList(Device&) { return {}; }
  virtual Control OnActiveXControl(Device&) { return {}; }
  // Default: "SetupEdit" queues an edit; any other function is refused.
  // Overrides hand the functions they do not know to this one.
  virtual Result OnSetControlData(Device& device, const std::string& function,
                                  const std::string& data) {
    return DefaultSetControlData(device, function, data);
  }
  // Default: "SetupEdit" lists the queued edits; any other function is refused.
  virtual Result OnGetControlData(Device& device, const std::string& function, std::string* data) {
    return DefaultGetControlData(device, function, data);
  }
  // Default: every control data text is valid.
  virtual Result OnIsControlDataValid(Device&, const std::string&, bool* valid) {
    *valid = true;
    return Result::Success();
  }
  virtual Result OnStartup(Device&, const std::string& /*firstStartText*/,
                           const std::string& /*connection*/,
                           const std::string& /*secondStartText*/) {
    return Result::Success();
  }
  virtual Result OnShutdown(Device&) { return Result::Success(); }
  // `command` is null when the host gave no command text. Default: refused.
  virtual Result OnRunCommand(Device& device, const std::string* command, const std::string&) {
    return Result::InvalidRequest("RunCommand for '" + device.name + "' failed: " +
                                  (command == nullptr ? std::string("no command was given")
                                                      : "unknown command '" + *command + "'"));
  }
  // Default: the device's pending error text; with an empty instance name
  // the module's last error text.
  virtual Result OnLastError(const std::string& instance, std::string* text) {
    *text = instance.empty() ? Shared().lastError : FindDevice(instance).pending.text;
    return Result::Success();
  }
  virtual bool OnHasSystemSetupDialog() { return false; }
  // Default: true exactly for a class with assembly change, which the
  // library then offers for assembly change.
  virtual bool OnHasSingleDeckLocation() { return HasAssemblyChange(); }
  // Defaults: the pending error's action and options; 0 when none is pending.
  virtual Result OnErrorAction(Device& device, std::int32_t* action) {
    *action = device.pending.Failed() ? device.pending.action : 0;
    return Result::Success();
  }
  virtual Result OnErrorResponseOptions(Device& device, std::int32_t* options) {
    *options = device.pending.Failed() ? device.pending.options : 0;
    return Result::Success();
  }
  // The commands RunCommand accepts, answered by GetControlData(instance,
  // "Commands") as the list of sdk/Commands.h. Default: none, and the
  // function is then the hooks' like any other.
  virtual std::vector<CommandInfo> OnCommands(Device&) { return {}; }

  // --- Hooks: the lasting state ---------------------------------------------------

  // Where the state files of this class live (sdk/State.h); an empty
  // directory keeps every device in memory only.
  virtual StateLocation OnStateLocation() {
    return {DefaultStateDirectory(reinterpret_cast<const void*>(&ClassOf<Derived>)),
            ClassOf<Derived>().progId};
  }
  // A device first seen, with nothing stored (or whose state file was
  // removed): its State is the default one, its setup empty.
  virtual void OnNewDevice(Device&) {}
  // The failure a call answers when the device's state cannot be used;
  // `text` says what happened. Default: E_FAIL with that text.
  virtual Result OnStateFailure(Device&, StateFailure, std::string text) {
    return Result::Failure(E_FAIL, std::move(text));
  }

  // --- Hooks: the assembly change interface (only for classes with one) -----
  // Defaults refuse with E_NOTIMPL, except the barcode reader question
  // (false). Command lists must hold at least one command, each of at most
  // kMaxCommandLength characters.

  virtual Result OnLoadCommandList(Device& device, std::vector<std::string>*) {
    return NotSupported(device, "GetLoadCommandList");
  }
  virtual Result OnUnloadCommandList(Device& device, std::vector<std::string>*) {
    return NotSupported(device, "GetUnloadCommandList");
  }
  virtual Result OnLoadFromDevice(Device& device, const std::string&) {
    return NotSupported(device, "LoadFromDevice");
  }
  virtual Result OnUnloadToDevice(Device& device, const std::string&) {
    return NotSupported(device, "UnloadToDevice");
  }
  virtual Result OnPrepareToUnload(Device& device, const std::string&) {
    return NotSupported(device, "PrepareToUnload");
  }
  virtual Result OnIsEmpty(Device& device, const std::string&, bool*) {
    return NotSupported(device, "IsEmpty");
  }
  virtual Result OnIsFull(Device& device, const std::string&, bool*) {
    return NotSupported(device, "IsFull");
  }
  virtual Result OnSetEmpty(Device& device, const std::string&) {
    return NotSupported(device, "SetEmpty");
  }
  virtual Result OnSetNotEmpty(Device& device, const std::string&) {
    return NotSupported(device, "SetNotEmpty");
  }
  virtual Result OnHasBarcodeReader(Device&, bool* reader) {
    *reader = false;
    return Result::Success();
  }
  virtual Result OnEnableBarcode(Device& device, const std::string&) {
    return NotSupported(device, "EnableBarcode");
  }
  virtual Result OnGetBarcode(Device& device, const std::string&, std::string*) {
    return NotSupported(device, "GetBarcode");
  }

  // --- Helpers for hooks ------------------------------------------------------

  // True for a class whose ClassInfo names an assembly change class.
  static bool HasAssemblyChange() { return !ClassOf<Derived>().assemblyChangeProgId.empty(); }

  // The device of `instance`, created on first use. Valid while the module
  // is loaded; call under the lock the hooks already hold.
  static Device& FindDevice(const std::string& instance) {
    Device& device = Shared().devices[instance];
    device.name = instance;
    return device;
  }

  // The integration type, for messages.
  std::string TypeName() { return OnTypeInfo().type; }

  // --- The integration interface ------------------------------------------------

  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) noexcept override {
    ClearOut(reply);
    return CallModule([&] {
      const TypeInfo info = OnTypeInfo();
      Reply r;
      r.Value("Type", info.type).Value("BaseName", info.baseName);
      if (!info.shortDisplayName.empty()) r.Value("ShortDisplayName", info.shortDisplayName);
      if (!info.longDisplayName.empty()) r.Value("LongDisplayName", info.longDisplayName);
      if (!info.connectionType.empty()) r.Value("ConnectionType", info.connectionType);
      if (!info.connections.empty()) r.List("ConnectionList", "Connection", info.connections);
      return Answer(reply, r);
    });
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) noexcept override {
    ClearOut(reply);
    return CallModule([&] {
      const auto [small, large] = OnIcons();
      return Answer(reply, Reply().Number("Small", small).Number("Large", large));
    });
  }
  HRESULT COM_CALL EditSystemSetup(BSTR instance, BSTR currentSetup,
                                   BSTR* newSetup) noexcept override {
    ClearOut(newSetup);
    return Call(instance, Kind::kAction, [&](Device* device) {
      std::string setup;
      Result result = OnEditSystemSetup(*device, Text(currentSetup), &setup);
      if (result.Failed()) return result;
      device->setup = setup;
      return AnswerText(newSetup, setup);
    });
  }
  HRESULT COM_CALL GetFunctionList(BSTR instance, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(instance, Kind::kQuery, [&](Device* device) {
      std::vector<std::string> names = OnFunctionList(*device);
      if (!OnSetupParameters().empty()) names.emplace_back(kSetupEditFunction);
      return Answer(reply, Reply().List("FunctionList", "Function", names));
    });
  }
  HRESULT COM_CALL GetActiveXControl(BSTR instance, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(instance, Kind::kQuery, [&](Device* device) {
      const Control control = OnActiveXControl(*device);
      Reply r;
      r.Value("ControlName", control.name.empty() ? std::string("None") : control.name);
      if (control.clipChildren) r.Bool("WS_CLIPCHILDREN", true);
      return Answer(reply, r);
    });
  }
  HRESULT COM_CALL SetControlData(BSTR instance, BSTR function, BSTR data) noexcept override {
    return Call(instance, Kind::kAction, [&](Device* device) {
      return OnSetControlData(*device, Text(function), Text(data));
    });
  }
  HRESULT COM_CALL GetControlData(BSTR instance, BSTR function, BSTR* data) noexcept override {
    ClearOut(data);
    return Call(instance, Kind::kQuery, [&](Device* device) {
      const std::string name = Text(function);
      if (platform::text::EqualsIgnoreCase(platform::text::Trim(name), kCommandsFunction)) {
        const std::vector<CommandInfo> commands = OnCommands(*device);
        if (!commands.empty()) return AnswerText(data, FormatCommandList(commands));
      }
      std::string text;
      Result result = OnGetControlData(*device, name, &text);
      return result.Failed() ? result : AnswerText(data, text);
    });
  }
  HRESULT COM_CALL Startup(BSTR instance, BSTR first, BSTR connection,
                           BSTR second) noexcept override {
    return Call(instance, Kind::kAction, [&](Device* device) {
      return OnStartup(*device, Text(first), Text(connection), Text(second));
    });
  }
  HRESULT COM_CALL Shutdown(BSTR instance) noexcept override {
    return Call(instance, Kind::kAction, [&](Device* device) { return OnShutdown(*device); });
  }
  HRESULT COM_CALL RunCommand(BSTR instance, BSTR first, BSTR second) noexcept override {
    return Call(instance, Kind::kAction, [&](Device* device) {
      const std::string command = Text(first);
      return OnRunCommand(*device, first != nullptr ? &command : nullptr, Text(second));
    });
  }
  HRESULT COM_CALL GetLastError(BSTR instance, BSTR* errorText) noexcept override {
    ClearOut(errorText);
    const auto answer = [&] {
      std::string text;
      Result result = OnLastError(Text(instance), &text);
      return result.Failed() ? result : AnswerText(errorText, text);
    };
    // A device's error may have been left by another process: its state is
    // read first.
    if (SysStringLen(instance) == 0) return CallModule(answer);
    return Call(instance, Kind::kErrorQuery, [&](Device*) { return answer(); });
  }
  HRESULT COM_CALL IsControlDataValid(BSTR instance, BSTR data, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(instance, Kind::kQuery, [&](Device* device) {
      bool valid = false;
      Result result = OnIsControlDataValid(*device, Text(data), &valid);
      return result.Failed() ? result : Answer(reply, Reply().Bool("Valid", valid));
    });
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) noexcept override {
    ClearOut(reply);
    return CallModule([&] {
      return Answer(reply, Reply().Bool("HasSystemSetupDialog", OnHasSystemSetupDialog()));
    });
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) noexcept override {
    ClearOut(reply);
    return CallModule([&] {
      return Answer(reply, Reply().Bool("HasSingleDeckLocation", OnHasSingleDeckLocation()));
    });
  }
  HRESULT COM_CALL GetErrorAction(BSTR instance, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(instance, Kind::kErrorQuery, [&](Device* device) {
      std::int32_t action = 0;
      Result result = OnErrorAction(*device, &action);
      return result.Failed() ? result : Answer(reply, Reply().Number("Action", action));
    });
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR instance, std::int32_t* options) noexcept override {
    return Call(instance, Kind::kErrorQuery, [&](Device* device) {
      if (options == nullptr) return Result::Failure(E_POINTER, "no place for the options");
      std::int32_t bits = 0;
      Result result = OnErrorResponseOptions(*device, &bits);
      if (!result.Failed()) *options = bits;
      return result;
    });
  }

  // --- The assembly change interface ---------------------------------------------

  HRESULT COM_CALL GetLoadCommandList(BSTR device, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(device, Kind::kQuery, [&](Device* d) {
      std::vector<std::string> commands;
      Result result = OnLoadCommandList(*d, &commands);
      return result.Failed() ? result : Answer(reply, CommandList(commands));
    });
  }
  HRESULT COM_CALL GetUnloadCommandList(BSTR device, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(device, Kind::kQuery, [&](Device* d) {
      std::vector<std::string> commands;
      Result result = OnUnloadCommandList(*d, &commands);
      return result.Failed() ? result : Answer(reply, CommandList(commands));
    });
  }
  HRESULT COM_CALL LoadFromDevice(BSTR device, BSTR argument) noexcept override {
    return Call(device, Kind::kAction,
                [&](Device* d) { return OnLoadFromDevice(*d, Text(argument)); });
  }
  HRESULT COM_CALL UnloadToDevice(BSTR device, BSTR argument) noexcept override {
    return Call(device, Kind::kAction,
                [&](Device* d) { return OnUnloadToDevice(*d, Text(argument)); });
  }
  HRESULT COM_CALL IsEmpty(BSTR device, BSTR argument, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(device, Kind::kQuery, [&](Device* d) {
      bool empty = false;
      Result result = OnIsEmpty(*d, Text(argument), &empty);
      return result.Failed() ? result : Answer(reply, Reply().Bool("IsEmpty", empty));
    });
  }
  HRESULT COM_CALL SetNotEmpty(BSTR device, BSTR argument) noexcept override {
    return Call(device, Kind::kAction,
                [&](Device* d) { return OnSetNotEmpty(*d, Text(argument)); });
  }
  HRESULT COM_CALL HasBarcodeReader(BSTR device, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(device, Kind::kQuery, [&](Device* d) {
      bool reader = false;
      Result result = OnHasBarcodeReader(*d, &reader);
      return result.Failed() ? result : Answer(reply, Reply().Bool("HasBarcodeReader", reader));
    });
  }
  HRESULT COM_CALL GetBarcode(BSTR device, BSTR argument, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(device, Kind::kQuery, [&](Device* d) {
      std::string barcode;
      Result result = OnGetBarcode(*d, Text(argument), &barcode);
      return result.Failed() ? result : Answer(reply, Reply().Value("BarcodeId", barcode));
    });
  }
  HRESULT COM_CALL EnableBarcode(BSTR device, BSTR argument) noexcept override {
    return Call(device, Kind::kAction,
                [&](Device* d) { return OnEnableBarcode(*d, Text(argument)); });
  }
  HRESULT COM_CALL PrepareToUnload(BSTR device, BSTR argument) noexcept override {
    return Call(device, Kind::kAction,
                [&](Device* d) { return OnPrepareToUnload(*d, Text(argument)); });
  }
  HRESULT COM_CALL IsFull(BSTR device, BSTR argument, BSTR* reply) noexcept override {
    ClearOut(reply);
    return Call(device, Kind::kQuery, [&](Device* d) {
      bool full = false;
      Result result = OnIsFull(*d, Text(argument), &full);
      return result.Failed() ? result : Answer(reply, Reply().Bool("IsFull", full));
    });
  }
  HRESULT COM_CALL SetEmpty(BSTR device, BSTR argument) noexcept override {
    return Call(device, Kind::kAction, [&](Device* d) { return OnSetEmpty(*d, Text(argument)); });
  }

  // A class without assembly change does not answer its interface.
  HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept override {
    if (riid == IAssemblyChange::kIid && !HasAssemblyChange()) {
      if (object != nullptr) *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, object);
  }

 protected:
  // The module-wide state of the class: its devices and its last error.
  struct SharedState {
    std::recursive_mutex mutex;
    std::map<std::string, Device> devices;
    std::map<std::string, component_detail::StateFileSeen> files;  // by instance name
    std::string lastError;
  };
  static SharedState& Shared() {
    static SharedState shared;
    return shared;
  }

  // The "SetupEdit" convention, for overrides that extend the defaults.
  static bool IsSetupEditFunction(const std::string& function) {
    return platform::text::EqualsIgnoreCase(platform::text::Trim(function), kSetupEditFunction);
  }
  Result DefaultSetControlData(Device& device, const std::string& function,
                               const std::string& data) {
    const std::vector<SetupParameter> parameters = OnSetupParameters();
    if (IsSetupEditFunction(function) && !parameters.empty()) {
      SetupEntry edit;
      Result checked = CheckSetupEdit(parameters, TypeName(), data, &edit);
      if (!checked.Failed()) device.edits.push_back(std::move(edit));
      return checked;
    }
    return UnknownFunction(device, function);
  }
  Result DefaultGetControlData(Device& device, const std::string& function, std::string* data) {
    if (IsSetupEditFunction(function) && !OnSetupParameters().empty()) {
      data->clear();
      for (const SetupEntry& edit : device.edits) {
        *data += (data->empty() ? "" : "\n") + edit.key + "=" + edit.value;
      }
      return Result::Success();
    }
    return UnknownFunction(device, function);
  }
  Result EditWithQueuedEdits(Device& device, const std::string& current, std::string* newSetup) {
    const std::vector<SetupParameter> parameters = OnSetupParameters();
    std::string base = current;
    if (platform::text::Trim(base).empty()) base = device.setup;
    if (platform::text::Trim(base).empty()) base = FormatFlatSetup(DefaultSetup(parameters));
    std::string reason;
    if (!ApplySetupEdits(base, parameters, device.edits, newSetup, &reason)) {
      device.edits.clear();
      return Result::InvalidRequest("the setup of '" + device.name +
                                    "' cannot be edited: " + reason);
    }
    device.edits.clear();
    device.setup = *newSetup;
    return Result::Success();
  }
  Result UnknownFunction(Device& device, const std::string& function) {
    std::string names;
    for (const std::string& name : OnFunctionList(device)) {
      names += (names.empty() ? "" : ", ") + name;
    }
    if (!OnSetupParameters().empty()) {
      names += (names.empty() ? "" : ", ") + std::string(kSetupEditFunction);
    }
    return Result::InvalidRequest(TypeName() + " has no control data function '" + function +
                                  "'; its functions are: " + (names.empty() ? "none" : names));
  }
  Result NotSupported(Device& device, const char* method) {
    return Result::Failure(E_NOTIMPL,
                           method + std::string(" is not supported by '") + device.name + "'");
  }

 private:
  // kErrorQuery: a query that answers the pending error, which a state file
  // that cannot be read becomes instead of failing the call.
  enum class Kind { kQuery, kAction, kErrorQuery };
  using Stored = component_detail::StoredDevice<State>;

  static std::string Text(BSTR text) { return component_detail::Text(text); }
  // A text out holds null unless the method succeeds.
  static void ClearOut(BSTR* place) {
    if (place != nullptr) *place = nullptr;
  }

  static Result Answer(BSTR* place, const Reply& reply) { return AnswerText(place, reply.Text()); }
  static Result AnswerText(BSTR* place, const std::string& text) {
    const HRESULT hr = component_detail::Out(place, text);
    return SUCCEEDED(hr) ? Result::Success() : Result::Failure(hr, "the answer could not be made");
  }
  static Reply CommandList(const std::vector<std::string>& commands) {
    return Reply().List("CommandList", "Command", commands);
  }

  std::pair<std::int32_t, std::int32_t> DefaultIcons() {
    const Bitmaps& bitmaps = BitmapsOf<Derived>();
    return {bitmaps.smallNumber, bitmaps.largeNumber};
  }

  // Runs one method under the lock, keeps the bookkeeping and never lets an
  // exception out. For a per-device method (`instance` given) the body gets
  // the device, created on first use; otherwise null. The body's Result code
  // is the method's result code.
  template <typename Body>
  HRESULT Run(const std::string* instance, Kind kind, Body body) noexcept {
    try {
      SharedState& shared = Shared();
      std::lock_guard lock(shared.mutex);
      Device* device = instance != nullptr ? &FindDevice(*instance) : nullptr;
      std::string path;
      bool kept = device != nullptr && StatePath(*device, &path);
      Result result;
      if (kept) {
        // A state file that cannot be used stops the device's calls (and is
        // never written over); the error queries answer it as the error.
        result = Guarded([&] { return Refresh(*device, path); });
        if (result.Failed()) {
          kept = false;
          if (kind != Kind::kErrorQuery) return Record(device, kind, std::move(result)).code;
          Record(device, kind, std::move(result));
        }
      }
      std::optional<Device> before;
      if (kept) before = *device;
      result = Record(device, kind, Guarded([&] { return body(device); }));
      if (!kept) return result.code;
      Result saved = Guarded([&] { return Save(*device, path); });
      if (saved.Failed()) {
        // A successful call's changes are dropped and its failure to keep
        // them is the call's; what another process wrote meanwhile is read.
        // The failure becomes the pending error, kept in memory when even
        // that cannot be written.
        if (!result.Failed()) {
          *device = std::move(*before);
          result = std::move(saved);
        }
        Guarded([&] { return Refresh(*device, path); });
        result = Record(device, kind, std::move(result));
        Guarded([&] { return Save(*device, path); });
      }
      return result.code;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  // The body's Result; an exception it throws becomes a failure.
  template <typename Body>
  static Result Guarded(Body body) {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return Result::Failure(E_OUTOFMEMORY, "out of memory");
    } catch (const std::exception& error) {
      return Result::Failure(E_UNEXPECTED, std::string("internal error: ") + error.what());
    } catch (...) {
      return Result::Failure(E_UNEXPECTED, "internal error");
    }
  }
  // The bookkeeping of a call's result: a failure becomes the device's
  // pending error and the module's last error, a successful action clears
  // the pending error.
  static Result Record(Device* device, Kind kind, Result result) {
    if (result.Failed()) {
      if (result.text.empty()) {
        result.text = "the operation failed (hr=" + component_detail::Hex(result.code) + ")";
      }
      if (device != nullptr) device->pending = result;
      Shared().lastError = result.text;
    } else if (kind == Kind::kAction && device != nullptr) {
      device->pending = Result::Success();
    }
    return result;
  }

  // --- The lasting state --------------------------------------------------------

  // False when the device is kept in memory only: the class keeps no state
  // files, or its instance name cannot name one.
  bool StatePath(const Device& device, std::string* path) {
    const StateLocation location = OnStateLocation();
    std::string reason;
    return !location.directory.empty() && StateFilePath(location, device.name, path, &reason);
  }
  static Stored StoredOf(const Device& device) {
    Stored stored;
    stored.setup = device.setup;
    if (device.pending.Failed()) {
      stored.code = device.pending.code;
      stored.action = device.pending.action;
      stored.options = device.pending.options;
      stored.text = device.pending.text;
    }
    if constexpr (KeepsFields<State>) stored.state = device.state;
    return stored;
  }
  static std::string Written(const Device& device) {
    Stored stored = StoredOf(device);
    return WriteState(stored);
  }
  // Brings the device up to its state file when the file changed since this
  // process last saw it; a removed file starts the device afresh.
  Result Refresh(Device& device, const std::string& path) {
    component_detail::StateFileSeen& seen = Shared().files[device.name];
    std::string bytes;
    const platform::file::ReadStatus status =
        platform::file::ReadRegularFile(path, kMaxStateBytes, &bytes);
    if (status == platform::file::ReadStatus::kMissing) {
      if (!seen.known || seen.existed) {
        device.state = State{};
        device.pending = Result::Success();
        device.edits.clear();
        device.setup.clear();
        OnNewDevice(device);
        seen = {true, false, {}, Written(device)};
      }
      return Result::Success();
    }
    if (status != platform::file::ReadStatus::kRead) {
      return OnStateFailure(device, StateFailure::kUnreadable,
                            "the state file " + path + " of '" + device.name + "' cannot be read");
    }
    if (seen.known && seen.existed && bytes == seen.bytes) return Result::Success();
    Stored stored;
    if (!ReadState(bytes, &stored)) {
      return OnStateFailure(device, StateFailure::kDamaged,
                            "the state file " + path + " of '" + device.name +
                                "' is damaged; remove it to start the device afresh");
    }
    device.setup = std::move(stored.setup);
    device.pending = FAILED(stored.code) ? Result::Failure(stored.code, stored.action,
                                                           stored.options, std::move(stored.text))
                                         : Result::Success();
    if constexpr (KeepsFields<State>) device.state = std::move(stored.state);
    seen = {true, true, std::move(bytes), Written(device)};
    return Result::Success();
  }
  // Writes the device's state file when the call changed what it keeps.
  // Another process's change since this one read the file is never written
  // over: the call then fails.
  Result Save(Device& device, const std::string& path) {
    component_detail::StateFileSeen& seen = Shared().files[device.name];
    std::string text = Written(device);
    if (text == seen.baseline) return Result::Success();
    const std::string notSaved = "the state of '" + device.name + "' could not be saved to " + path;
    if (text.size() > kMaxStateBytes) {
      return OnStateFailure(
          device, StateFailure::kNotSaved,
          notSaved + ": it is larger than " + std::to_string(kMaxStateBytes) + " bytes");
    }
    const std::string directory = platform::path::CutAfterLastSeparator(path);
    if (!platform::file::CreateDirectories(directory)) {
      return OnStateFailure(device, StateFailure::kNotSaved,
                            notSaved + ": its directory cannot be made");
    }
    // The platform makes lock files owner-only; they stay, so that every
    // process locks the same file, and the directory is narrowed to them
    // (0700 on POSIX; on Windows it keeps what its parent hands down).
    const std::string lockPath = path + ".lock";
    platform::file::FileLock lock(lockPath, kStateLockMilliseconds);
    if (!lock.Held()) {
      return OnStateFailure(device, StateFailure::kNotSaved, notSaved + ": " + lock.Error());
    }
    if (!platform::file::CreateDirectoryLike(directory, lockPath)) {
      return OnStateFailure(device, StateFailure::kNotSaved,
                            notSaved + ": its directory cannot be made private");
    }
    std::string now;
    const platform::file::ReadStatus status =
        platform::file::ReadRegularFile(path, kMaxStateBytes, &now);
    const bool unchanged = seen.existed
                               ? status == platform::file::ReadStatus::kRead && now == seen.bytes
                               : status == platform::file::ReadStatus::kMissing;
    if (!unchanged) {
      return OnStateFailure(device, StateFailure::kNotSaved,
                            "the state of '" + device.name +
                                "' was changed by another host process during this call, "
                                "which was not kept; try again");
    }
    if (!platform::file::ReplaceAtomically(path, text)) {
      return OnStateFailure(device, StateFailure::kNotSaved, notSaved);
    }
    seen.existed = true;
    seen.bytes = text;
    seen.baseline = std::move(text);
    return Result::Success();
  }
  // How long a save waits for another process saving the same device.
  static constexpr int kStateLockMilliseconds = 10000;

  template <typename Body>
  HRESULT Call(BSTR instance, Kind kind, Body body) noexcept {
    try {
      const std::string name = Text(instance);
      return Run(&name, kind, [&](Device* device) { return body(device); });
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  template <typename Body>
  HRESULT CallModule(Body body) noexcept {
    return Run(nullptr, Kind::kQuery, [&](Device*) { return body(); });
  }
};

}  // namespace integrations::sdk
