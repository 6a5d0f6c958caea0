#include "platform/com/TypeLibrary.h"

namespace platform::com {

// This system's class registry records no type libraries, and no reader of
// the type library file format is built here: the class registry step finds
// nothing, and says so.
bool FindIntegrationInterfaces(const std::string&, const CLSID&, TypeLibraryInterfaces*,
                               std::string* error) {
  if (error != nullptr) {
    *error = "type libraries are not read on this system (ship a description file)";
  }
  return false;
}

}  // namespace platform::com
