// Code is loaded only from modules and directories that nobody but their
// owner (or the administrator) can write.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/com/ModuleLoader.h"
#include "platform/com/Registry.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::TestHost;

// Opens up the module and then its directory to other users, and expects the same sentence from
// each way of loading. The module is a real, built one, so a refusal cannot come from a broken
// file.
TEST(ModuleTrust, AModuleOrDirectoryOthersCanWriteIsRefusedAndNamed) {
  TestHost host;
  const std::string directory = host.PathOf("Integrations");
  const std::string module = directory + "/" + testing_support::ModuleFile("com_probe");
  testing_support::CopyFile(testing_support::BuiltModulePath("com_probe"), module);
  // Modes are set explicitly, so that neither the umask nor the mode of the copied file decides
  // the outcome.
  ASSERT_EQ(::chmod(module.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  // The starting point: with 0755 on both, nothing is refused.
  EXPECT_EQ(platform::com::ModuleLoadRefusal(module), "");
  EXPECT_EQ(platform::com::DirectoryLoadRefusal(directory), "");

  struct Case {
    const char* what;
    mode_t moduleMode;
    mode_t directoryMode;
    std::string refusal;
  };
  // Each case opens one of the two and leaves the other at 0755, so the sentence must name the
  // right one.
  const Case cases[] = {
      {"world-writable module", 0757, 0755,
       "the module \"" + module + "\" is refused: it can be written by others"},
      {"world-writable directory", 0755, 0777,
       "the module \"" + module + "\" is refused: its directory \"" + directory +
           "\" can be written by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both modes are set in every round, so nothing carries over from the round before.
    ASSERT_EQ(::chmod(module.c_str(), c.moduleMode), 0);
    ASSERT_EQ(::chmod(directory.c_str(), c.directoryMode), 0);
    EXPECT_EQ(platform::com::ModuleLoadRefusal(module), c.refusal);
    std::string error;
    EXPECT_EQ(platform::com::FindModuleExport(module, "DllGetClassObject", &error), nullptr);
    EXPECT_EQ(error, c.refusal);
    // The refusal comes before the load, so the module's DllRegisterServer does not run; the
    // reason is kept for LastModuleLoadError.
    EXPECT_EQ(platform::com::RegisterModule(module), CO_E_DLLNOTFOUND);
    EXPECT_EQ(platform::com::LastModuleLoadError(), c.refusal);
  }
  // Set again here, so this check does not depend on which case ran last.
  ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
  EXPECT_EQ(platform::com::DirectoryLoadRefusal(directory),
            "the directory \"" + directory + "\" is refused: it can be written by others");

  // The updater loads nothing from such a directory, and says why.
  const testing_support::ProgramRun run = testing_support::RunProgram(
      testing_support::BuiltProgramPath("UpdateIntegrationGUIDs"), {directory});
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_NE(run.err.find("no module is loaded: the directory \"" + directory +
                         "\" is refused: it can be written by others"),
            std::string::npos)
      << run.err;
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
}

}  // namespace
