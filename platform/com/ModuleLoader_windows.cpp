#include "platform/com/ModuleLoader.h"

#include "platform/com/ModuleMachine.h"
#include "platform/com/SystemCalls_windows.h"
#include "platform/text/Text.h"

namespace platform::com {

void* FindModuleExport(const std::string& modulePath, const char* name, std::string* error) {
  if (error != nullptr) error->clear();
  const std::u16string wide = text::Utf8ToUtf16(modulePath);
  std::string why;
  void* module = win32::LoadModule(std::wstring(wide.begin(), wide.end()), &why);
  if (module == nullptr) {
    if (error != nullptr) {
      const std::string mismatch = ModuleMachineMismatch(modulePath);
      *error = !mismatch.empty() ? mismatch : "cannot load " + modulePath + ": " + why;
    }
    return nullptr;
  }
  void* symbol = win32::ModuleExport(module, name);
  if (symbol == nullptr && error != nullptr) *error = modulePath + " does not export " + name;
  return symbol;
}

}  // namespace platform::com
