// The runtime's own part on Windows: a module's registration entry points.
// Everything else is ole32's and oleaut32's.

#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/com/SystemCalls_windows.h"
#include "platform/text/Text.h"

namespace platform::com {
namespace {

thread_local std::string lastLoadError;

HRESULT CallModuleEntry(const std::string& modulePath, const char* name) {
  lastLoadError.clear();
  const std::u16string wide = text::Utf8ToUtf16(modulePath);
  void* module = win32::LoadModule(std::wstring(wide.begin(), wide.end()), &lastLoadError);
  if (module == nullptr) {
    // The system's own text for a module of another machine carries an
    // unfilled placeholder ("Bad EXE format for %1."): the header says more.
    if (std::string mismatch = ModuleMachineMismatch(modulePath); !mismatch.empty()) {
      lastLoadError = std::move(mismatch);
    }
    return CO_E_DLLNOTFOUND;
  }
  void* symbol = win32::ModuleExport(module, name);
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

}  // namespace platform::com
