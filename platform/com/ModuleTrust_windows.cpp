#include <string>

#include "platform/com/ModuleLoader.h"

namespace platform::com {

// The file system's access control lists decide who may replace a module,
// as the system's own class registry decides who may register one.
std::string DirectoryLoadRefusal(const std::string&) { return {}; }
std::string ModuleLoadRefusal(const std::string&) { return {}; }

}  // namespace platform::com
