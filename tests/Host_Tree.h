#pragma once

// A host tree laid out like an installation, for the tests that run
// integration-host as a process: the host in bin/, the updater and the
// simulated modules with their bitmap files in Integrations/, the text
// scanner in Components/, all registered in the class registry (Registry/;
// on Windows HKEY_CLASSES_ROOT, put back by TestHost), enhanced security on.
// The environment that TestHost and this fixture set is what every child
// process inherits.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/com/Registry.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace testing_support {

inline constexpr const char* kSimulatedModules[] = {"SimulatedPlateHotel", "SimulatedTipBoxLoader",
                                                    "SimulatedLabwareRetriever"};
// The libraries the host program links, where the build makes them modules
// of their own (Windows DLLs; on POSIX the program finds them by its rpath).
inline constexpr const char* kHostLibraries[] = {"integrations", "integrations_com", "orqextapp"};

// A module header of the other architecture than this host's (the header is
// all that tells a module's machine): ELF on POSIX, PE on Windows.
inline std::string ForeignModuleBytes() {
  const bool host64 = sizeof(void*) == 8;
  std::string bytes(128, '\0');
  if (testing_support::kPosixSystem) {
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = host64 ? 1 : 2;   // the other class
    bytes[5] = 1;                // little-endian
    bytes[18] = host64 ? 3 : 62;  // EM_386 or EM_X86_64
  } else {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3c] = 64;
    bytes.replace(64, 4, std::string("PE\0\0", 4));
    const unsigned machine = host64 ? 0x14c : 0x8664;
    bytes[68] = static_cast<char>(machine & 0xff);
    bytes[69] = static_cast<char>(machine >> 8);
  }
  return bytes;
}

class HostTree {
 public:
  HostTree() {
    host_.SetEnhancedSecurity(true, 2);
    const std::string integrations = host_.PathOf("Integrations");
    CopyFile(BuiltProgramPath("integration-host"), HostProgram());
    // On Windows the programs find the DLLs they link beside themselves: the
    // host its library's, the updater the platform runtime.
    for (const char* library : kHostLibraries) {
      const std::string file = BuiltModulePath(library);
      if (PathExists(file)) CopyFile(file, host_.PathOf("bin/" + ModuleFile(library)));
    }
    // The component process of isolated modules sits beside the library.
    CopyFile(BuiltProgramPath("integration-surrogate"),
             host_.PathOf("bin/" + ProgramFile("integration-surrogate")));
    const std::string runtime = BuiltModulePath("integrations_com");
    if (PathExists(runtime)) CopyFile(runtime, host_.PathOf("Integrations/" + ModuleFile("integrations_com")));
    CopyFile(BuiltProgramPath("UpdateIntegrationGUIDs"),
             host_.PathOf("Integrations/" + ProgramFile("UpdateIntegrationGUIDs")));
    CreateDirectories(host_.PathOf("Components"));
    const std::string scanner = ScannerPath();
    CopyFile(BuiltModulePath("text_scanner"), scanner);
    EXPECT_EQ(platform::com::RegisterModule(scanner), S_OK);
    for (const char* module : kSimulatedModules) {
      host_.InstallModule(ModuleFile(module));
      for (const char* ending : {"_small.bmp", "_large.bmp"}) {
        const std::string file = ModuleDirectory() + "/" + module + ending;
        if (PathExists(file)) CopyFile(file, integrations + "/" + module + ending);
      }
    }
  }

  TestHost& Host() { return host_; }
  const TestHost& Host() const { return host_; }
  const std::string& Root() const { return host_.Root(); }
  std::string HostProgram() const { return host_.PathOf("bin/" + ProgramFile("integration-host")); }
  std::string ScannerPath() const { return host_.PathOf("Components/" + ModuleFile("text_scanner")); }

  ProgramRun Run(const std::vector<std::string>& arguments, const std::string& input = "") {
    return RunProgram(HostProgram(), arguments, input);
  }

 private:
  ScopedEnvironment ports_{"PORTKIT_SERIAL_PORTS", "/dev/ttyS1,/dev/ttyS0"};
  ScopedEnvironment state_{"SIMULATED_INTEGRATIONS_STATE", std::nullopt};
  ScopedEnvironment interactive_{"SIMULATED_INTEGRATIONS_INTERACTIVE", "0"};
  TestHost host_;
};

}  // namespace testing_support
