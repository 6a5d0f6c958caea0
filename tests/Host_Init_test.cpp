// integration-host init: a host tree made from the build, which then
// installs a component and passes its doctor; a second run changes nothing;
// a tree's data is never replaced and a directory that is no tree is
// refused; a copied tree runs its own modules (on Windows, whose class
// registry is the system's, the doctor names the registration to mend and
// the install that mends it).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ModuleFile;
using testing_support::ProgramFile;
using testing_support::ProgramRun;
using testing_support::ScopedEnvironment;

constexpr auto& Lines = testing_support::FromTextMode;

// A temporary directory in which init makes trees, with the environment
// that commands of a tree made by init see: no registry or settings path
// given, so the tree's own are used, and a home of its own for the
// completion.
class HostInitTest : public ::testing::Test {
 protected:
  std::string Home() const { return host_.PathOf("home"); }
  std::string TreeAt(const std::string& name) const { return host_.PathOf(name); }
  std::string HostOf(const std::string& tree) const {
    return tree + "/bin/" + ProgramFile("integration-host");
  }
  ProgramRun Init(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"init"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return testing_support::RunProgram(testing_support::BuiltProgramPath("integration-host"), words);
  }
  ProgramRun Run(const std::string& tree, const std::vector<std::string>& arguments) {
    return testing_support::RunProgram(HostOf(tree), arguments);
  }
  // Every file below `directory` by its relative path, with its bytes.
  static std::map<std::string, std::string> Files(const std::string& directory) {
    std::map<std::string, std::string> files;
    if (!fs::exists(directory)) return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
      if (entry.is_regular_file()) {
        files[fs::relative(entry.path(), directory).generic_string()] =
            testing_support::ReadFileBytes(entry.path().string());
      }
    }
    return files;
  }

  testing_support::TestHost host_;
  ScopedEnvironment registry_{"INTEGRATIONS_COM_REGISTRY", std::nullopt};
  ScopedEnvironment settings_{"ORQEXTAPP_SETTINGS", std::nullopt};
  ScopedEnvironment root_{"INTEGRATION_HOST_ROOT", std::nullopt};
  ScopedEnvironment home_{"HOME", host_.PathOf("home")};
  ScopedEnvironment data_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnvironment completions_{"BASH_COMPLETION_USER_DIR", std::nullopt};
  ScopedEnvironment ports_{"PORTKIT_SERIAL_PORTS", "/dev/ttyS0"};
};

TEST_F(HostInitTest, MakesATreeThatInstallsAComponentAndPassesItsDoctor) {
  const std::string tree = TreeAt("lab host");
  const ProgramRun made = Init({tree});
  const std::string report = Lines(made.out);
  ASSERT_EQ(made.exitCode, 0u) << report << made.err;
  EXPECT_NE(report.find("result: the tree is ready\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("changes: 0\n"), std::string::npos) << report;
  for (const std::string& file :
       {"bin/" + ProgramFile("integration-host"), "Integrations/" + ProgramFile("UpdateIntegrationGUIDs"),
        "Components/" + ModuleFile("text_scanner")}) {
    EXPECT_TRUE(testing_support::PathExists(tree + "/" + file)) << file;
  }
  // The settings come from the commented template, and are read as on.
  // Written in text mode: CR LF line ends on every system.
  std::string settings = testing_support::ReadFileBytes(tree + "/Security/EnhancedSecurity.ini");
  EXPECT_NE(settings.find("\r\n[EnhancedSecurity]\r\n"), std::string::npos) << settings;
  std::erase(settings, '\r');
  EXPECT_NE(settings.find("\n[EnhancedSecurity]\nEnabled=1\nMode=2\n"), std::string::npos) << settings;
  EXPECT_TRUE(settings.starts_with("; ")) << settings;
  if (testing_support::kPosixSystem) {
    // The scanner's registration names it relative to the tree, and the
    // completion is this user's.
    bool relative = false;
    for (const auto& [name, text] : Files(tree + "/Registry")) {
      relative = relative || text.find("\nModule=../Components/text_scanner.so\n") != std::string::npos;
    }
    EXPECT_TRUE(relative);
    EXPECT_EQ(testing_support::ReadFileBytes(Home() + "/.local/share/bash-completion/completions/integration-host"),
              testing_support::ReadFileBytes(testing_support::SourceDirectory() +
                                             "/tools/host/integration-host.bash"));
  }

  // A second run finds everything in place and writes nothing.
  const std::map<std::string, std::string> before = Files(tree);
  const ProgramRun again = Init({tree});
  const std::string second = Lines(again.out);
  EXPECT_EQ(again.exitCode, 0u) << second << again.err;
  EXPECT_NE(second.find("changes: 0\nresult: the tree was complete: nothing was changed\n"),
            std::string::npos)
      << second;
  EXPECT_EQ(second.find("state: created"), std::string::npos) << second;
  EXPECT_EQ(second.find("state: updated"), std::string::npos) << second;
  EXPECT_EQ(Files(tree), before);

  // A component of the SDK installs into it, and the doctor finds nothing.
  const ProgramRun installed = Run(tree, {"install", testing_support::BuiltModulePath("ExampleShaker")});
  EXPECT_EQ(installed.exitCode, 0u) << installed.out << installed.err;
  EXPECT_NE(Lines(installed.out).find("check: passed\n"), std::string::npos) << installed.out;
  EXPECT_EQ(Run(tree, {"add", "Plate Shaker"}).exitCode, 0u);
  const ProgramRun doctor = Run(tree, {"doctor"});
  EXPECT_EQ(doctor.exitCode, 0u) << doctor.out << doctor.err;
  EXPECT_NE(Lines(doctor.out).find("problems: 0\n"), std::string::npos) << doctor.out;
}

TEST_F(HostInitTest, KeepsATreesDataAndRefusesADirectoryThatIsNoTree) {
  const std::string tree = TreeAt("tree");
  ASSERT_EQ(Init({tree}).exitCode, 0u);
  ASSERT_EQ(Run(tree, {"install", testing_support::BuiltModulePath("ExampleShaker")}).exitCode, 0u);
  ASSERT_EQ(Run(tree, {"add", "Plate Shaker"}).exitCode, 0u);
  // The operator's own settings, a configuration and a trail: all kept.
  testing_support::WriteFileBytes(tree + "/Security/EnhancedSecurity.ini",
                                  "[EnhancedSecurity]\nEnabled=0\n; ours\n");
  testing_support::WriteFileBytes(tree + "/Security/AuditTrail.db", "not ours to touch");
  const std::map<std::string, std::string> before = Files(tree);
  const ProgramRun again = Init({tree});
  EXPECT_EQ(again.exitCode, 0u) << again.out << again.err;
  EXPECT_NE(Lines(again.out).find("step: enhanced-security settings\n"), std::string::npos);
  EXPECT_NE(Lines(again.out).find("state: kept\n"), std::string::npos) << again.out;
  EXPECT_EQ(Files(tree), before);

  struct Refused {
    const char* name;
    std::string path;
    const char* message;
  };
  const std::string foreign = TreeAt("papers");
  testing_support::CreateDirectories(foreign);
  testing_support::WriteFileBytes(foreign + "/notes.txt", "mine");
  const std::string file = TreeAt("a file");
  testing_support::WriteFileBytes(file, "mine");
  for (const Refused& r : {Refused{"a directory that holds other things", foreign,
                                   " is not empty and holds no host tree"},
                           Refused{"a file", file, " exists and is not a directory"}}) {
    SCOPED_TRACE(r.name);
    const std::map<std::string, std::string> untouched = Files(foreign);
    const ProgramRun refused = Init({r.path});
    EXPECT_EQ(refused.exitCode, 4u) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(r.message), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing was written"), std::string::npos) << refused.err;
    EXPECT_EQ(Files(foreign), untouched);
    EXPECT_EQ(testing_support::ReadFileBytes(file), "mine");
  }
}

TEST_F(HostInitTest, ACopiedTreeRunsItsOwnModules) {
  const std::string original = TreeAt("original");
  ASSERT_EQ(Init({original}).exitCode, 0u);
  ASSERT_EQ(Run(original, {"install", testing_support::BuiltModulePath("ExampleShaker")}).exitCode, 0u);
  ASSERT_EQ(Run(original, {"add", "Plate Shaker"}).exitCode, 0u);
  const std::string copy = TreeAt("copy");
  fs::copy(original, copy, fs::copy_options::recursive);
  const std::string module = "/Integrations/" + ModuleFile("ExampleShaker");
  if (!testing_support::kPosixSystem) {
    // The system's registry names the original's module: the doctor says so
    // and names the install that registers the copy's own.
    const ProgramRun doctor = Run(copy, {"doctor"});
    const std::string report = Lines(doctor.out);
    EXPECT_EQ(doctor.exitCode, 4u) << report << doctor.err;
    EXPECT_NE(report.find("so the host runs that file and not this one: register this one with "
                          "integration-host --root "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("lies outside the host tree "), std::string::npos) << report;
    EXPECT_NE(report.find("register the tree's with integration-host --root \"" +
                          fs::path(copy).make_preferred().string() + "\" init"),
              std::string::npos)
        << report;
    const ProgramRun mended = Run(copy, {"install", fs::path(copy + module).make_preferred().string()});
    EXPECT_EQ(mended.exitCode, 0u) << mended.out << mended.err;
    EXPECT_EQ(Init({copy}).exitCode, 0u);
  }
  testing_support::RemovePath(original + module);
  const ProgramRun listed = Run(copy, {"list"});
  const std::string list = Lines(listed.out);
  EXPECT_EQ(listed.exitCode, 0u) << list << listed.err;
  EXPECT_NE(list.find("    type: Plate Shaker\n"), std::string::npos) << list;
  EXPECT_NE(list.find("    instanceName: Shaker_1\n"), std::string::npos) << list;
  const ProgramRun doctor = Run(copy, {"doctor"});
  EXPECT_EQ(doctor.exitCode, 0u) << doctor.out << doctor.err;
  // The original has lost its module, and its doctor says what to do.
  const ProgramRun broken = Run(original, {"doctor"});
  EXPECT_EQ(broken.exitCode, 4u) << broken.out;
  EXPECT_NE(Lines(broken.out).find("    fix: no installed module serves type 'Plate Shaker': install its "
                                   "module again (integration-host --root "),
            std::string::npos)
      << broken.out;
}

}  // namespace
