// The registration tool, run as the real program: every registration names
// the registry it went to, and the default registry is never used unsaid.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::ScopedEnvironment;

std::string Tool() { return testing_support::BuiltProgramPath("RegisterComponent"); }
std::string Scanner() { return testing_support::BuiltModulePath("text_scanner"); }

TEST(RegisterComponentTest, EachRegistrationNamesItsRegistry) {
  testing_support::TestHost host;
  const std::string other = host.PathOf("Other");
  // Where the class registry is the system's (Windows), every registration
  // goes there, whatever directory is named.
  const bool systemRegistry = platform::com::RegistryDirectory() != host.RegistryDirectory();
  const auto named = [&](const std::string& directory) {
    return systemRegistry ? platform::com::RegistryDirectory() : directory;
  };
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string registry;
    std::string line;
  };
  const Case cases[] = {
      {"from the variable",
       {Scanner()},
       host.RegistryDirectory(),
       "registered " + Scanner() + " in " + named(host.RegistryDirectory()) + "\n"},
      {"from --registry",
       {"--registry", other, Scanner()},
       other,
       "registered " + Scanner() + " in " + named(other) + "\n"},
      {"removed",
       {"--registry", other, "--unregister", Scanner()},
       other,
       "unregistered " + Scanner() + " from " + named(other) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunProgram(Tool(), c.arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.err, "");
  }
  // The registration went where the line said, and its removal took it away.
  if (systemRegistry) {
    EXPECT_FALSE(platform::com::FindClassByProgId("Tarsk.Parse", nullptr));
  } else {
    EXPECT_FALSE(testing_support::ListDirectory(host.RegistryDirectory()).empty());
    EXPECT_TRUE(testing_support::ListDirectory(other).empty());
  }
}

TEST(RegisterComponentTest, WithoutARegistryItUsesItsHostTreesOrRefuses) {
  testing_support::TestHost host;
  ScopedEnvironment unset("INTEGRATIONS_COM_REGISTRY", std::nullopt);
  if (platform::com::RegistryDirectory() == "HKEY_CLASSES_ROOT") {
    GTEST_SKIP() << "the system's class registry is the one registry";
  }
  // Run from the build's bin directory, which is no host tree: refused,
  // with the command to use, and nothing registered anywhere.
  const ProgramRun refused = RunProgram(Tool(), {Scanner()});
  EXPECT_EQ(refused.exitCode, 2u);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("holds no Integrations directory). Name the host tree's registry:\n"
                             "  RegisterComponent --registry HOST_TREE/Registry " +
                             Scanner() + "\n"),
            std::string::npos)
      << refused.err;

  // Run from a host tree's bin directory: that tree's registry.
  const std::string tool = host.PathOf("bin/" + testing_support::ProgramFile("RegisterComponent"));
  testing_support::CreateDirectories(host.PathOf("Integrations"));
  testing_support::CopyFile(Tool(), tool);
  const ProgramRun run = RunProgram(tool, {Scanner()});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const std::string registry = host.PathOf("bin/../Registry");
  EXPECT_EQ(run.out, "registered " + Scanner() + " in " + registry + "\n");
  EXPECT_NE(run.err.find("using the registry of the host tree this program runs in, " + registry),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(testing_support::ListDirectory(host.RegistryDirectory()).empty());
}

TEST(RegisterComponentTest, AModuleOfAnotherMachineIsNamedWithBothMachines) {
  testing_support::TestHost host;
  const platform::com::ModuleMachine self = platform::com::HostMachine();
  // The first bytes of a module of the other width of this machine.
  std::string header(0x100, '\0');
  const std::string name = testing_support::ModuleFile("ForeignStacker");
  if (self.format == platform::com::ModuleFormat::kPe) {
    header[0] = 'M';
    header[1] = 'Z';
    header[0x3c] = static_cast<char>(0x80);
    header.replace(0x80, 4, std::string("PE\0\0", 4));
    header[0x84] = static_cast<char>(self.bits == 64 ? 0x4c : 0x64);
    header[0x85] = static_cast<char>(self.bits == 64 ? 0x01 : 0x86);
  } else {
    header.replace(0, 4, "\x7f" "ELF");
    header[4] = self.bits == 64 ? 1 : 2;
    header[5] = 1;
    header[18] = self.bits == 64 ? 3 : 62;
  }
  host.WriteFile("Integrations/" + name, header);
  const ProgramRun run = RunProgram(Tool(), {host.PathOf("Integrations/" + name)});
  EXPECT_EQ(run.exitCode, 1u);
  const std::string other = self.bits == 64 ? "32-bit (i686)" : "64-bit (x86_64)";
  // Where the other Windows machine's build of the tool sits beside this one,
  // the module is handed to it, and it names the file it cannot load.
  const std::string bridge = testing_support::BinaryDirectory() + "/" +
                             (self.bits == 64 ? "i686" : "x86_64") + "/" +
                             testing_support::ProgramFile("RegisterComponent");
  if (self.format == platform::com::ModuleFormat::kPe && std::filesystem::exists(bridge)) {
    EXPECT_NE(run.err.find("registering failed for " + host.PathOf("Integrations/" + name)),
              std::string::npos)
        << run.err;
  } else {
    EXPECT_NE(run.err.find(": " + name + " is a " + other + " module and this host is " +
                           self.Describe() + ": use the host's " + other + " build with it"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(run.err.find("%1"), std::string::npos) << run.err;
}

TEST(RegisterComponentTest, BadUsageExitsTwo) {
  for (const auto& arguments : {std::vector<std::string>{},
                                std::vector<std::string>{"--registry"},
                                std::vector<std::string>{"--bogus", Scanner()}}) {
    const ProgramRun run = RunProgram(Tool(), arguments);
    EXPECT_EQ(run.exitCode, 2u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
