#include "platform/com/ModuleLoader.h"

#include <string>

#include "platform/com/SystemCalls_windows.h"
#include "platform/text/Text.h"

namespace platform::com {

void* LoadModule(const std::string& modulePath, std::string* error) {
  const std::u16string wide = text::Utf8ToUtf16(modulePath);
  std::string why;
  void* module = win32::LoadModule(std::wstring(wide.begin(), wide.end()), &why);
  // Some of the system's texts name the module as the insert "%1" ("Bad EXE
  // format for %1."): the module's path stands in its place.
  for (std::size_t at = why.find("%1"); at != std::string::npos;
       at = why.find("%1", at + modulePath.size())) {
    why.replace(at, 2, modulePath);
  }
  if (module == nullptr && error != nullptr) *error = "cannot load " + modulePath + ": " + why;
  return module;
}

void* ModuleSymbol(void* module, const char* name) { return win32::ModuleExport(module, name); }

}  // namespace platform::com
