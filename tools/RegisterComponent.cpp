// Registers or unregisters component modules in the class registry by
// calling their DllRegisterServer / DllUnregisterServer.
//
//   RegisterComponent [--registry DIR] [--unregister] MODULE...
//
// Every registration names the registry it went to. Where neither
// --registry nor INTEGRATIONS_COM_REGISTRY names one, the registry of the
// host tree this program runs in is used: the tree is found as the library
// finds its own (the parent of the program's directory, which holds the
// tree's Integrations directory), and its registry is TREE/Registry. Run
// from anywhere else (an installed package's bin directory), the tool
// refuses and prints the command to use, so a registration never lands in a
// registry no host reads. Where the class registry is the system's
// (Windows), that is the one registry.
//
// A module of the other Windows machine is handed to that machine's build of
// this program (integration/ComponentCallBridge.h says where it is looked
// for). Any other module built for another machine than this program's is
// named with both machines and what to do, in place of the loader's own text.
//
// Exit code 0 when every module succeeded, 1 otherwise, 2 for bad usage or
// when no registry can be chosen.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "integration/ComponentCallBridge.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace {

constexpr char kRegistryVariable[] = "INTEGRATIONS_COM_REGISTRY";

void PrintUsage() {
  std::printf(
      "usage: RegisterComponent [--registry DIR] [--unregister] MODULE...\n"
      "Registers each component module in the class registry, or removes its\n"
      "registration with --unregister. The registry is DIR, else the one named by\n"
      "INTEGRATIONS_COM_REGISTRY, else that of the host tree this program runs in\n"
      "(TREE/Registry, where TREE/Integrations exists; named on standard error).\n"
      "Run from outside a host tree without either, it refuses and prints the\n"
      "command to use. Each line of output names the registry.\n"
      "Exit codes: 0 every module succeeded, 1 a module failed, 2 bad usage or no\n"
      "registry chosen.\n");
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
#ifndef _WIN32
  if (!named || named->empty()) {
    // The tree the library would find from this program: the parent of its
    // directory, a host tree when it holds an integration directory.
    const std::string tree =
        platform::path::CutAfterLastSeparator(platform::path::HostExecutablePath()) + "..";
    if (!platform::file::StampOf(platform::path::Join(tree, "Integrations")).directory) {
      std::fprintf(stderr,
                   "RegisterComponent: no registry is named, and this program does not run in a "
                   "host tree (%s holds no Integrations directory). Name the host tree's "
                   "registry:\n  RegisterComponent --registry HOST_TREE/Registry%s",
                   platform::path::CanonicalPath(tree).c_str(), unregister ? " --unregister" : "");
      for (int i = first; i < argc; ++i) std::fprintf(stderr, " %s", argv[i]);
      std::fprintf(stderr, "\n");
      return 2;
    }
    std::fprintf(stderr,
                 "RegisterComponent: neither --registry nor %s names a registry; using the "
                 "registry of the host tree this program runs in, %s\n",
                 kRegistryVariable, registry.c_str());
  }
#else
  (void)named;
#endif
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const std::string module = argv[i];
#ifdef _WIN32
    // A module of the other Windows machine is registered by that machine's
    // build of this tool, in that machine's registry view.
    if (const std::optional<std::string> tool =
            integration::bridge::ToolForModule(module, "RegisterComponent");
        tool && !tool->empty()) {
      std::vector<std::string> arguments;
      if (unregister) arguments.push_back("--unregister");
      arguments.insert(arguments.end(), {"--", module});
      std::fflush(stdout);
      const int code = integration::bridge::RunTool(*tool, arguments);
      if (code == -1) {
        std::fprintf(stderr, "RegisterComponent: %s for %s could not be run\n", tool->c_str(),
                     module.c_str());
      }
      if (code != 0) ++failures;
      continue;
    }
#endif
    // A module of another machine is named so before the loader is asked.
    const std::string mismatch = platform::com::ModuleMachineMismatch(module);
    const HRESULT hr = !mismatch.empty() ? CO_E_DLLNOTFOUND
                       : unregister      ? platform::com::UnregisterModule(module)
                                         : platform::com::RegisterModule(module);
    if (FAILED(hr)) {
      const std::string why = !mismatch.empty() ? mismatch : platform::com::LastModuleLoadError();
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
