// Registers or unregisters component modules in the class registry by
// calling their DllRegisterServer / DllUnregisterServer.
//
//   RegisterComponent [--registry DIR] [--unregister] MODULE...
//
// Every registration names the registry it went to. Where neither
// --registry nor INTEGRATIONS_COM_REGISTRY names one, the default registry
// beside the host installation is used and the tool says so on standard
// error, so a registration never lands somewhere unsaid.
//
// Exit code 0 when every module succeeded, 1 otherwise, 2 for bad usage.

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"

namespace {

constexpr char kRegistryVariable[] = "INTEGRATIONS_COM_REGISTRY";

void PrintUsage() {
  std::printf(
      "usage: RegisterComponent [--registry DIR] [--unregister] MODULE...\n"
      "Registers each component module in the class registry, or removes its\n"
      "registration with --unregister. The registry is DIR, else the one named by\n"
      "INTEGRATIONS_COM_REGISTRY, else the default beside the host installation\n"
      "(then named on standard error). Each line of output names the registry.\n"
      "Exit codes: 0 every module succeeded, 1 a module failed, 2 bad usage.\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    const char* option = argv[first];
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(option, "--unregister") == 0) {
      unregister = true;
    } else if (std::strcmp(option, "--registry") == 0) {
      if (first + 1 >= argc || argv[first + 1][0] == '\0') {
        std::fprintf(stderr, "RegisterComponent: --registry needs a directory (see --help)\n");
        return 2;
      }
      if (!platform::environment::Set(kRegistryVariable, std::string(argv[++first]))) {
        std::fprintf(stderr, "RegisterComponent: cannot use the registry %s\n", argv[first]);
        return 2;
      }
    } else if (std::strcmp(option, "--") == 0) {
      ++first;
      break;
    } else {
      std::fprintf(stderr, "RegisterComponent: unknown option %s (see --help)\n", option);
      return 2;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "RegisterComponent: no module given (see --help)\n");
    return 2;
  }
  const std::string registry = platform::com::RegistryDirectory();
  const std::optional<std::string> named = platform::environment::Find(kRegistryVariable);
  if (!named || named->empty()) {
    std::fprintf(stderr,
                 "RegisterComponent: neither --registry nor %s names a registry; using the "
                 "default %s\n",
                 kRegistryVariable, registry.c_str());
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const std::string module = argv[i];
    const HRESULT hr = unregister ? platform::com::UnregisterModule(module)
                                  : platform::com::RegisterModule(module);
    if (FAILED(hr)) {
      const std::string why = platform::com::LastModuleLoadError();
      std::fprintf(stderr, "RegisterComponent: %s failed for %s in %s (hr=%x)%s%s\n",
                   unregister ? "unregistering" : "registering", module.c_str(),
                   registry.c_str(), static_cast<unsigned>(hr), why.empty() ? "" : ": ",
                   why.c_str());
      ++failures;
    } else {
      std::printf("%s %s %s %s\n", unregister ? "unregistered" : "registered", module.c_str(),
                  unregister ? "from" : "in", registry.c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
