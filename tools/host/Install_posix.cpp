#include "tools/host/Install.h"

namespace host::install {

// A module's file can be removed while it is loaded: nothing to release.
void ReleaseUnusedModules() {}

}  // namespace host::install
