#include "platform/com/ModuleLoader.h"

#include "platform/com/SystemCalls_windows.h"
#include "platform/text/Text.h"

namespace platform::com {

void* LoadModule(const std::string& modulePath, std::string* error) {
  const std::u16string wide = text::Utf8ToUtf16(modulePath);
  std::string why;
  void* module = win32::LoadModule(std::wstring(wide.begin(), wide.end()), &why);
  if (module == nullptr && error != nullptr) *error = "cannot load " + modulePath + ": " + why;
  return module;
}

void* ModuleSymbol(void* module, const char* name) { return win32::ModuleExport(module, name); }

}  // namespace platform::com
