#pragma once

// The one way the proxy calls a component method (internal to the library).
//
// CallComponent converts the 8-bit texts to BSTRs, calls the method through
// the interface (that is, by its slot), converts what the component returns
// to 8-bit text, and frees every BSTR it made or received, whatever happens.
// A C++ exception that a component lets out of a method is caught and turned
// into E_UNEXPECTED, so the proxy's callers never see one.
//
// Arguments are given in the method's order, one per parameter:
//   const std::string&   text in (an empty text goes as an empty BSTR)
//   const char*          text in; a null pointer goes as a null BSTR
//   ReplyOut(text)       text out: `text` is always replaced, by the
//                        component's text converted to 8-bit text (a null
//                        BSTR reads as empty), or by an empty text when the
//                        call failed to happen or threw
//   NumberOut(number)    number out: set to 0 before the call, left as the
//                        component left it, 0 again when the method threw
// The result is the method's result code, or:
//   E_POINTER       `component` is null (nothing is called)
//   E_OUTOFMEMORY   a text could not be converted (nothing is called, or the
//                   reply is lost)
//   E_UNEXPECTED    the method threw
// A reply is converted and handed back also when the code is negative; the
// caller decides whether to read it.
//
// Examples, one per method shape of the two component interfaces:
//   std::string reply;
//   CallComponent(m_integration.Get(), &IIntegration::GetIcons, ReplyOut(reply));
//   CallComponent(m_integration.Get(), &IIntegration::IsControlDataValid, instanceName,
//                 controlData, ReplyOut(reply));
//   CallComponent(m_integration.Get(), &IIntegration::RunCommand, instanceName,
//                 firstCommand, secondCommand);           // const char*, may be null
//   std::int32_t options;
//   CallComponent(m_integration.Get(), &IIntegration::GetErrorResponseOptions,
//                 instanceName, NumberOut(options));
//   CallComponent(m_assemblyChange.Get(), &IAssemblyChange::LoadFromDevice, deviceName,
//                 argument);
//   CallComponent(m_assemblyChange.Get(), &IAssemblyChange::GetBarcode, deviceName,
//                 argument, ReplyOut(reply));
// A wrong argument count or kind for the method does not compile.
//
// A call that has not returned after the report time is told, naming the
// method and the device (the first argument, when it is a text), see
// ComponentCallWatch.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/Bstr.h"
#include "integration/ComponentCallWatch.h"
#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/com/Com.h"
#include "support/BstrText.h"

namespace integration {

struct ReplyOut {
  explicit ReplyOut(std::string& text) : text(&text) {}
  std::string* text;
};

struct NumberOut {
  explicit NumberOut(std::int32_t& number) : number(&number) {}
  std::int32_t* number;
};

namespace component_call_detail {

// Each argument becomes a slot: it makes what the method receives (Pass),
// says whether it could (Ready), and afterwards hands the result back
// (Finish).
class TextIn {
 public:
  explicit TextIn(const std::string& text)
      : bstr_(support::ToBstr(text)), ready_(!bstr_.IsNull()) {}
  explicit TextIn(const char* text)
      : bstr_(text ? support::ToBstr(text) : platform::com::Bstr()),
        ready_(text == nullptr || !bstr_.IsNull()) {}
  bool Ready() const { return ready_; }
  BSTR Pass() { return bstr_.get(); }
  void Finish() {}

 private:
  platform::com::Bstr bstr_;
  bool ready_;
};

class TextOutSlot {
 public:
  explicit TextOutSlot(ReplyOut out) : target_(out.text) {}
  bool Ready() const { return true; }
  BSTR* Pass() { return bstr_.out(); }
  void Finish() { *target_ = support::ToText(bstr_); }

 private:
  std::string* target_;
  platform::com::Bstr bstr_;
};

class NumberOutSlot {
 public:
  explicit NumberOutSlot(NumberOut out) : target_(out.number) {}
  bool Ready() const { return true; }
  std::int32_t* Pass() { return target_; }
  void Finish() {}

 private:
  std::int32_t* target_;
};

inline TextIn MakeSlot(const std::string& text) { return TextIn(text); }
inline TextIn MakeSlot(const char* text) { return TextIn(text); }
inline TextOutSlot MakeSlot(ReplyOut out) { return TextOutSlot(out); }
inline NumberOutSlot MakeSlot(NumberOut out) { return NumberOutSlot(out); }

// Puts every out argument into its state before (and after a failed) call.
inline void ResetOut(const std::string&) noexcept {}
inline void ResetOut(const char*) noexcept {}
inline void ResetOut(ReplyOut out) noexcept { out.text->clear(); }
inline void ResetOut(NumberOut out) noexcept { *out.number = 0; }

// The methods of both component interfaces by name, for the reports of calls
// that do not return.
#define INTEGRATION_METHOD(interface, name) std::pair{&interface::name, #name}
inline constexpr auto kMethodNames = std::make_tuple(
    INTEGRATION_METHOD(IIntegration, GetIntegrationTypeInfo),
    INTEGRATION_METHOD(IIntegration, GetIcons), INTEGRATION_METHOD(IIntegration, EditSystemSetup),
    INTEGRATION_METHOD(IIntegration, GetFunctionList),
    INTEGRATION_METHOD(IIntegration, GetActiveXControl),
    INTEGRATION_METHOD(IIntegration, SetControlData),
    INTEGRATION_METHOD(IIntegration, GetControlData), INTEGRATION_METHOD(IIntegration, Startup),
    INTEGRATION_METHOD(IIntegration, Shutdown), INTEGRATION_METHOD(IIntegration, RunCommand),
    INTEGRATION_METHOD(IIntegration, GetLastError),
    INTEGRATION_METHOD(IIntegration, IsControlDataValid),
    INTEGRATION_METHOD(IIntegration, HasSystemSetupDialog),
    INTEGRATION_METHOD(IIntegration, HasSingleDeckLocation),
    INTEGRATION_METHOD(IIntegration, GetErrorAction),
    INTEGRATION_METHOD(IIntegration, GetErrorResponseOptions),
    INTEGRATION_METHOD(IAssemblyChange, GetLoadCommandList),
    INTEGRATION_METHOD(IAssemblyChange, GetUnloadCommandList),
    INTEGRATION_METHOD(IAssemblyChange, LoadFromDevice),
    INTEGRATION_METHOD(IAssemblyChange, UnloadToDevice), INTEGRATION_METHOD(IAssemblyChange, IsEmpty),
    INTEGRATION_METHOD(IAssemblyChange, SetNotEmpty),
    INTEGRATION_METHOD(IAssemblyChange, HasBarcodeReader),
    INTEGRATION_METHOD(IAssemblyChange, GetBarcode),
    INTEGRATION_METHOD(IAssemblyChange, EnableBarcode),
    INTEGRATION_METHOD(IAssemblyChange, PrepareToUnload), INTEGRATION_METHOD(IAssemblyChange, IsFull),
    INTEGRATION_METHOD(IAssemblyChange, SetEmpty));
#undef INTEGRATION_METHOD

template <typename Method>
const char* MethodName(Method method) noexcept {
  const char* name = "UnknownMethod";
  std::apply(
      [&](const auto&... entry) {
        (
            [&] {
              if constexpr (std::is_same_v<std::decay_t<decltype(entry.first)>, Method>) {
                if (entry.first == method) name = entry.second;
              }
            }(),
            ...);
      },
      kMethodNames);
  return name;
}

// The device a call names: its first argument, when that is a text.
inline std::string_view DeviceOf() { return {}; }
template <typename First, typename... Rest>
std::string_view DeviceOf(const First& first, const Rest&...) {
  if constexpr (std::is_same_v<First, std::string>) {
    return first;
  } else if constexpr (std::is_same_v<First, const char*> || std::is_same_v<First, char*>) {
    return first ? std::string_view(first) : std::string_view();
  } else {
    return {};
  }
}

}  // namespace component_call_detail

// Creates class `clsid` of a registered module and stores its interface
// `iid` in `*object`: in-process, or in the module's own component process
// when the module is isolated (ComponentCallIsolated.h). `assemblyChange`
// says which of the two component interfaces `iid` is laid out as. Results
// as CoCreateInstance's; `*object` is null on failure.
HRESULT CreateComponent(REFCLSID clsid, REFIID iid, bool assemblyChange, void** object);

template <typename Interface, typename... Params, typename... Args>
HRESULT CallComponent(Interface* component, HRESULT (COM_CALL Interface::*method)(Params...),
                      const Args&... args) noexcept {
  static_assert(sizeof...(Params) == sizeof...(Args),
                "CallComponent needs one argument per method parameter");
  using namespace component_call_detail;
  (ResetOut(args), ...);
  if (component == nullptr) return E_POINTER;
  // Memory for the texts is the library's failure; anything thrown from
  // inside the method is the component's.
  bool inMethod = false;
  try {
    std::tuple<decltype(MakeSlot(args))...> slots(MakeSlot(args)...);
    const bool ready = std::apply([](auto&... slot) { return (slot.Ready() && ... && true); }, slots);
    if (!ready) return E_OUTOFMEMORY;
    const CallWatch watch(MethodName(method), DeviceOf(args...));
    inMethod = true;
    const HRESULT code =
        std::apply([&](auto&... slot) { return (component->*method)(slot.Pass()...); }, slots);
    inMethod = false;
    std::apply([](auto&... slot) { (slot.Finish(), ...); }, slots);
    return code;
  } catch (...) {
    // Whatever the component allocated was freed by the slots' destructors.
    (ResetOut(args), ...);
    return inMethod ? E_UNEXPECTED : E_OUTOFMEMORY;
  }
}

}  // namespace integration
