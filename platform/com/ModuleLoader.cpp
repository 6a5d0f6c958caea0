// The module loader's portable part: an export or a registration entry point
// found through the one door, with the trust rule and the machine mismatch
// in its reason.

#include "platform/com/ModuleLoader.h"

#include "platform/com/Com.h"
#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"

namespace platform::com {
namespace {

thread_local std::string lastLoadError;

// Runs the module's entry point `name` (DllRegisterServer or
// DllUnregisterServer), as the system's registration tool does.
HRESULT CallModuleEntry(const std::string& modulePath, const char* name) {
  lastLoadError = ModuleLoadRefusal(modulePath);
  if (!lastLoadError.empty()) return CO_E_DLLNOTFOUND;
  std::string why;
  void* module = LoadModule(modulePath, &why);
  if (module == nullptr) {
    // The system's own text for a module of another machine says little
    // (on Windows it carries an unfilled placeholder): the header says more.
    lastLoadError = ModuleMachineMismatch(modulePath);
    if (lastLoadError.empty()) lastLoadError = std::move(why);
    return CO_E_DLLNOTFOUND;
  }
  void* symbol = ModuleSymbol(module, name);
  if (symbol == nullptr) return CO_E_ERRORINDLL;  // the module stays loaded
  return reinterpret_cast<DllRegisterServerFunction>(symbol)();
}

}  // namespace

HRESULT RegisterModule(const std::string& modulePath) {
  return CallModuleEntry(modulePath, "DllRegisterServer");
}

HRESULT UnregisterModule(const std::string& modulePath) {
  return CallModuleEntry(modulePath, "DllUnregisterServer");
}

std::string LastModuleLoadError() { return lastLoadError; }

void* FindModuleExport(const std::string& modulePath, const char* name, std::string* error) {
  if (error != nullptr) error->clear();
  if (std::string refusal = ModuleLoadRefusal(modulePath); !refusal.empty()) {
    if (error != nullptr) *error = std::move(refusal);
    return nullptr;
  }
  std::string why;
  void* module = LoadModule(modulePath, &why);
  if (module == nullptr) {
    if (error != nullptr) {
      std::string mismatch = ModuleMachineMismatch(modulePath);
      *error = !mismatch.empty() ? std::move(mismatch) : std::move(why);
    }
    return nullptr;
  }
  void* symbol = ModuleSymbol(module, name);
  if (symbol == nullptr && error != nullptr) *error = modulePath + " does not export " + name;
  return symbol;
}

}  // namespace platform::com
