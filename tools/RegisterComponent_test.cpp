// The registration tool, run as the real program: every registration names
// the registry it went to, and the default registry is never used unsaid.

#include <gtest/gtest.h>

#include <string>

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

TEST(RegisterComponentTest, TheDefaultRegistryIsNamedOnStandardError) {
  testing_support::TestHost host;
  ScopedEnvironment unset("INTEGRATIONS_COM_REGISTRY", std::nullopt);
  // Unregistering a module that was never registered changes nothing
  // anywhere, so the default registry of the build tree stays as it is.
  const ProgramRun run = RunProgram(Tool(), {"--unregister", Scanner()});
  EXPECT_NE(run.err.find("neither --registry nor INTEGRATIONS_COM_REGISTRY names a registry; "
                         "using the default "),
            std::string::npos)
      << run.err;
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
