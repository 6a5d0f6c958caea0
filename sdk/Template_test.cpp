// The project template, used as an author would: the package installed into
// a fresh prefix, integration-new.cmake writing a project there, the project
// configured and built against that prefix alone, and its own test (the
// installed integration-check on the module) run and passing.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TestHost;

// The entries of this build's CMake cache ("NAME:TYPE=VALUE" lines).
std::map<std::string, std::string> BuildCache() {
  const std::string bin = testing_support::BinaryDirectory();
  // The build directory is taken as the parent of the binary directory: "/w/build/bin" gives
  // "/w/build".
  const std::string build = bin.substr(0, bin.find_last_of('/'));
  std::map<std::string, std::string> entries;
  std::istringstream in(testing_support::ReadFileBytes(build + "/CMakeCache.txt"));
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    // The search for '=' begins at the colon, so the two positions are in order. With no colon it
    // starts at npos and finds nothing, and the line is skipped below.
    const std::size_t equals = line.find('=', colon);
    // Help lines in the cache begin with "//" and may hold both a colon and an '=', so the prefix
    // test is needed to keep them out of the map.
    if (line.starts_with("//") || line.starts_with("#") || colon == std::string::npos ||
        equals == std::string::npos) {
      continue;
    }
    // The type is dropped and the value runs from the first '=' to the end:
    // "CMAKE_CXX_FLAGS:STRING=-O2 -DX=1" is stored as "CMAKE_CXX_FLAGS" with "-O2 -DX=1".
    entries[line.substr(0, colon)] = line.substr(equals + 1);
  }
  entries["BUILD_DIRECTORY"] = build;
  return entries;
}

std::string Show(const ProgramRun& run) {
  return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out + "\n--- stderr\n" +
         run.err;
}

class TemplateTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so every test installs the package again. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    // Indexing the map yields an empty string for a missing name, so an unreadable or incomplete
    // cache stops here and not at an attempt to run an empty program name.
    ASSERT_FALSE(cache_["CMAKE_COMMAND"].empty());
    const ProgramRun installed =
        RunProgram(cache_["CMAKE_COMMAND"],
                   {"--install", cache_["BUILD_DIRECTORY"], "--prefix", host_.Root()});
    ASSERT_EQ(installed.exitCode, 0u) << Show(installed);
  }

  // Returns the run unjudged, because some tests expect the script to refuse its arguments. They
  // follow the script path, where CMake leaves them for the script to read.
  ProgramRun NewProject(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"-P", Script()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(cache_["CMAKE_COMMAND"], all);
  }
  std::string Script() const { return host_.Root() + "/share/integrations/integration-new.cmake"; }

  TestHost host_;
  std::map<std::string, std::string> cache_ = BuildCache();
};

// Each stage needs the files of the one before, so the stages up to the build use ASSERT and stop
// at the first failure with that program's output.
TEST_F(TemplateTest, TheWrittenProjectBuildsAgainstTheInstalledPackageAndPassesTheChecker) {
  const std::string project = host_.Root() + "/projects/Stirrer";
  const ProgramRun written = NewProject({"Stirrer", project});
  ASSERT_EQ(written.exitCode, 0u) << Show(written);
  for (const char* file : {"CMakeLists.txt", "Stirrer.cpp", "README.md"}) {
    EXPECT_TRUE(testing_support::PathExists(project + "/" + file)) << file;
  }

  // The compiler, generator and sanitizers of this build; nothing else of it.
  const std::string build = project + "/build";
  // Both package registries are switched off because find_package could otherwise pick up a copy
  // registered elsewhere on the machine, and the test would pass without using the installed one.
  std::vector<std::string> configure = {"-S",
                                        project,
                                        "-B",
                                        build,
                                        "-DCMAKE_PREFIX_PATH=" + host_.Root(),
                                        "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
                                        "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF",
                                        "-G",
                                        cache_["CMAKE_GENERATOR"]};
  for (const char* name : {"CMAKE_MAKE_PROGRAM", "CMAKE_CXX_COMPILER", "CMAKE_BUILD_TYPE"}) {
    // An entry this build lacks or leaves empty is not passed on, so the project keeps its own
    // default for it.
    if (!cache_[name].empty()) configure.push_back(std::string("-D") + name + "=" + cache_[name]);
  }
  // With a value of "address", both the compile flags and the module link flags become
  // "-fsanitize=address"; without one neither is set.
  if (const std::string sanitize = cache_["INTEGRATIONS_SANITIZE"]; !sanitize.empty()) {
    for (const char* name : {"CMAKE_CXX_FLAGS", "CMAKE_MODULE_LINKER_FLAGS"}) {
      configure.push_back(std::string("-D") + name + "=-fsanitize=" + sanitize);
    }
  }
  const ProgramRun configured = RunProgram(cache_["CMAKE_COMMAND"], configure);
  ASSERT_EQ(configured.exitCode, 0u) << Show(configured);
  const ProgramRun built = RunProgram(cache_["CMAKE_COMMAND"], {"--build", build});
  ASSERT_EQ(built.exitCode, 0u) << Show(built);

  // The project's own test runs the installed checker on the module.
  const ProgramRun tested =
      RunProgram(cache_["CMAKE_CTEST_COMMAND"], {"--test-dir", build, "--output-on-failure"});
  EXPECT_EQ(tested.exitCode, 0u) << Show(tested);
  // ctest can exit with 0 when it finds no tests, so the test's name must also appear in the
  // output.
  EXPECT_NE(tested.out.find("Stirrer.conformance"), std::string::npos) << tested.out;

  const ProgramRun checked =
      RunProgram(host_.Root() + "/bin/integration-check", {"--json", build + "/Stirrer.so"});
  EXPECT_EQ(checked.exitCode, 0u) << Show(checked);
  EXPECT_NE(checked.out.find("\"passed\":true,\"completed\":true"), std::string::npos)
      << checked.out;
  // Stricter than the passed flag: the report may not contain a "severity" key anywhere.
  EXPECT_EQ(checked.out.find("\"severity\""), std::string::npos) << checked.out;
}

TEST_F(TemplateTest, TwoProjectsGetTheirOwnClassIdentifiers) {
  // Returns the first line that sets the class identifier, or an empty string when the file is
  // missing it.
  const auto clsidLine = [](const std::string& path) {
    std::istringstream in(testing_support::ReadFileBytes(path));
    for (std::string line; std::getline(in, line);) {
      if (line.find("info.clsid = {0x") != std::string::npos) return line;
    }
    return std::string();
  };
  // Both projects have the same name and differ only in directory, so an identifier derived from
  // the name alone would fail the comparison.
  ASSERT_EQ(NewProject({"Alpha", host_.Root() + "/a"}).exitCode, 0u);
  ASSERT_EQ(NewProject({"Alpha", host_.Root() + "/b"}).exitCode, 0u);
  const std::string a = clsidLine(host_.Root() + "/a/Alpha.cpp");
  // Without this check, a missing identifier in the first project would still differ from the
  // second one's and pass.
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, clsidLine(host_.Root() + "/b/Alpha.cpp"));
}

TEST_F(TemplateTest, ABadNameOrAnOccupiedDirectoryWritesNothing) {
  host_.WriteFile("occupied/notes.txt", "mine\n");
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  };
  for (const Case& c : {Case{{}, "usage"}, Case{{"9Lives", host_.Root() + "/x"}, "usage"},
                        Case{{"Has-Dash", host_.Root() + "/x"}, "usage"},
                        Case{{"Component", host_.Root() + "/x"}, "names a part"},
                        Case{{"class", host_.Root() + "/x"}, "C++ keyword"},
                        Case{{"Fine", host_.Root() + "/occupied"}, "not an empty directory"}}) {
    const ProgramRun run = NewProject(c.arguments);
    EXPECT_NE(run.exitCode, 0u) << c.says;
    // CMake wraps its messages at a width; compare with the breaks undone.
    std::string said;
    for (const char ch : run.err) {
      const bool blank = ch == ' ' || ch == '\n';
      // Runs of blanks and line feeds shrink to one space and leading ones vanish: "not an\n
      // empty directory" becomes "not an empty directory".
      if (!blank || (!said.empty() && said.back() != ' ')) said += blank ? ' ' : ch;
    }
    EXPECT_NE(said.find(c.says), std::string::npos) << run.err;
  }
  // The four rejected names all aim at this one directory, so a single check covers them.
  EXPECT_FALSE(testing_support::PathExists(host_.Root() + "/x"));
  EXPECT_FALSE(testing_support::PathExists(host_.Root() + "/occupied/Fine.cpp"));
}

}  // namespace
