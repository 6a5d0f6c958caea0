/*
 * Turns the findings of DistrustOf into refusal sentences. A module is judged before its
 * directory, and the first finding is the one reported.
 */
#include <string>

#include "platform/com/ModuleLoader.h"
#include "platform/com/RegistryTrust.h"
#include "platform/path/Path.h"

namespace platform::com {

std::string DirectoryLoadRefusal(const std::string& directory) {
  const std::string why = registry_trust::DistrustOf(directory, true);
  if (why.empty()) return {};
  return "the directory \"" + directory + "\" is refused: it " + why;
}

std::string ModuleLoadRefusal(const std::string& modulePath) {
  std::string why = registry_trust::DistrustOf(modulePath, false);
  if (!why.empty()) return "the module \"" + modulePath + "\" is refused: it " + why;
  std::string directory = path::CutAfterLastSeparator(modulePath);
  // A bare file name has no directory part, so the working directory is judged.
  if (directory == modulePath || directory.empty()) directory = ".";
  // Drops the trailing separator but keeps the root directory "/" whole.
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  why = registry_trust::DistrustOf(directory, true);
  if (!why.empty()) {
    return "the module \"" + modulePath + "\" is refused: its directory \"" + directory + "\" " + why;
  }
  return {};
}

}  // namespace platform::com
