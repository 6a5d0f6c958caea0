#include "platform/com/TypeLibrary.h"

#include <cstddef>

namespace platform::com {
namespace {

struct Slot {
  const char* name;
  int arguments;
};

// The integration interface, slots 7 to 22.
constexpr Slot kIntegrationSlots[] = {
    {"GetIntegrationTypeInfo", 1}, {"GetIcons", 1},           {"EditSystemSetup", 3},
    {"GetFunctionList", 2},        {"GetActiveXControl", 2},  {"SetControlData", 3},
    {"GetControlData", 3},         {"Startup", 4},            {"Shutdown", 1},
    {"RunCommand", 3},             {"GetLastError", 2},       {"IsControlDataValid", 3},
    {"HasSystemSetupDialog", 1},   {"HasSingleDeckLocation", 1}, {"GetErrorAction", 2},
    {"GetErrorResponseOptions", 2},
};

// The assembly change interface, slots 7 to 18.
constexpr Slot kAssemblyChangeSlots[] = {
    {"GetLoadCommandList", 2}, {"GetUnloadCommandList", 2}, {"LoadFromDevice", 2},
    {"UnloadToDevice", 2},     {"IsEmpty", 3},              {"SetNotEmpty", 2},
    {"HasBarcodeReader", 2},   {"GetBarcode", 3},           {"EnableBarcode", 2},
    {"PrepareToUnload", 2},    {"IsFull", 3},               {"SetEmpty", 2},
};

template <std::size_t N>
bool Matches(const InterfaceShape& shape, const Slot (&table)[N]) {
  if (shape.firstSlot != 7 || shape.methods.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (shape.methods[i].first != table[i].name || shape.methods[i].second != table[i].arguments) {
      return false;
    }
  }
  return true;
}

}  // namespace

InterfaceKind MatchInterface(const InterfaceShape& shape) {
  if (Matches(shape, kIntegrationSlots)) return InterfaceKind::kIntegration;
  if (Matches(shape, kAssemblyChangeSlots)) return InterfaceKind::kAssemblyChange;
  return InterfaceKind::kNone;
}

}  // namespace platform::com
