// Registers or unregisters component modules in the class registry by
// calling their DllRegisterServer / DllUnregisterServer.
//
//   RegisterComponent [--unregister] MODULE...
//
// Exit code 0 when every module succeeded, 1 otherwise, 2 for bad usage.

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/Registry.h"

int main(int argc, char** argv) {
  bool unregister = false;
  int first = 1;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: RegisterComponent [--unregister] MODULE...\n"
        "Registers each component module in the class registry (the directory named by\n"
        "INTEGRATIONS_COM_REGISTRY), or removes its registration with --unregister.\n");
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--unregister") == 0) {
    unregister = true;
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "RegisterComponent: no module given (see --help)\n");
    return 2;
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const std::string module = argv[i];
    const HRESULT hr = unregister ? platform::com::UnregisterModule(module)
                                  : platform::com::RegisterModule(module);
    if (FAILED(hr)) {
      const std::string why = platform::com::LastModuleLoadError();
      std::fprintf(stderr, "RegisterComponent: %s failed for %s (hr=%x)%s%s\n",
                   unregister ? "unregistering" : "registering", module.c_str(),
                   static_cast<unsigned>(hr), why.empty() ? "" : ": ", why.c_str());
      ++failures;
    } else {
      std::printf("%s %s\n", unregister ? "unregistered" : "registered", module.c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
