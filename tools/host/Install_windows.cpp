// The system's COM library unloads the modules it loaded. Apart from the
// runtime's own COM declarations: the system's headers define them too.

#include <windows.h>
#include <objbase.h>

#include "tools/host/Install.h"

namespace host::install {

void ReleaseUnusedModules() {
  // No delay: the modules whose DllCanUnloadNow agrees go at once.
  CoFreeUnusedLibrariesEx(0, 0);
}

}  // namespace host::install
