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
