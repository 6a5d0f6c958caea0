// The installed package, used the way a host project outside this tree uses
// it: `cmake --install` into a fresh prefix, then tests/outoftree (a minimal
// integration component and a tiny host program) configured with
// find_package(IntegrationLibrary) against that prefix alone and built, and
// the two run together with the installed updater, registration tool and
// text scanner in a host tree laid out in the prefix itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TestHost;

using testing_support::ProgramRun;
using testing_support::RunProgram;

// The entries of a CMake cache ("NAME:TYPE=VALUE" lines).
std::map<std::string, std::string> ReadCache(const std::string& path) {
  std::map<std::string, std::string> entries;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line.starts_with("//")) continue;
    const std::size_t colon = line.find(':');
    const std::size_t equals = line.find('=', colon);
    if (colon == std::string::npos || equals == std::string::npos) continue;
    entries[line.substr(0, colon)] = line.substr(equals + 1);
  }
  return entries;
}

std::string Describe(const std::string& program, const std::vector<std::string>& arguments,
                     const ProgramRun& run) {
  std::string text = program;
  for (const std::string& argument : arguments) text += " " + argument;
  return text + "\n--- exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out +
         "\n--- stderr\n" + run.err;
}

TEST(InstalledPackageTest, ComponentAndHostBuiltOutOfTreeRunWithTheInstalledRuntime) {
  TestHost host;
  host.SetEnhancedSecurity(true, 2);
  const std::string root = host.Root();
  const std::string build = fs::path(testing_support::BinaryDirectory()).parent_path().string();
  std::map<std::string, std::string> cache = ReadCache(build + "/CMakeCache.txt");
  const std::string cmake = cache["CMAKE_COMMAND"];
  ASSERT_FALSE(cmake.empty()) << "no CMAKE_COMMAND in " << build << "/CMakeCache.txt";
  const std::string libDir =
      cache["CMAKE_INSTALL_LIBDIR"].empty() ? "lib" : cache["CMAKE_INSTALL_LIBDIR"];

  const auto expectSuccess = [](const std::string& program,
                                const std::vector<std::string>& arguments) {
    const ProgramRun run = RunProgram(program, arguments);
    EXPECT_EQ(run.exitCode, 0u) << Describe(program, arguments, run);
    return run;
  };

  // Install into the fresh prefix.
  expectSuccess(cmake, {"--install", build, "--prefix", root});
  if (::testing::Test::HasFailure()) return;
  // Exactly the public headers, each with every header it includes.
  std::set<std::string> installedHeaders;
  const fs::path include = fs::path(root) / "include" / "integrations";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(include)) {
    if (entry.is_regular_file()) {
      installedHeaders.insert(fs::relative(entry.path(), include).generic_string());
    }
  }
  EXPECT_EQ(installedHeaders,
            (std::set<std::string>{
                "devices/AssemblyChangeDevice.h", "devices/IntegrationDevice.h",
                "integration/CatalogueDescription.h", "integration/IAssemblyChange.h",
                "integration/IIntegration.h", "integration/Integration.h",
                "manager/IntegrationManager.h", "platform/Export.h", "platform/com/Bstr.h",
                "platform/com/Com.h", "platform/com/ComObject.h", "platform/com/ComPtr.h",
                "platform/com/ComponentModule.h", "platform/com/Registry.h",
                "platform/environment/Environment.h", "platform/file/File.h",
                "platform/gdi/Bitmap.h", "platform/gdi/BitmapHandle.h",
                "platform/gdi/ImageList.h", "platform/path/Path.h", "platform/text/Text.h",
                "platform/ui/MessageBox.h", "sdk/Bitmap.h", "sdk/Commands.h", "sdk/Component.h",
                "sdk/Module.h", "sdk/Reply.h", "sdk/Result.h", "sdk/Setup.h", "sdk/State.h",
                "support/SortStringArray.h"}));
  for (const std::string& file :
       std::vector<std::string>{"bin/UpdateIntegrationGUIDs", "bin/RegisterComponent",
                                "bin/integration-host", "bin/integration-check",
                                libDir + "/integrations/text_scanner.so"}) {
    EXPECT_TRUE(fs::exists(root + "/" + file)) << file;
  }

  // Configure and build the project outside the tree against that prefix
  // only, with the compiler, generator and sanitizers of this build.
  const std::string project = testing_support::SourceDirectory() + "/tests/outoftree";
  const std::string projectBuild = root + "/outoftree-build";
  std::vector<std::string> configure = {"-S",
                                        project,
                                        "-B",
                                        projectBuild,
                                        "-DCMAKE_PREFIX_PATH=" + root,
                                        "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
                                        "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF"};
  for (const char* name :
       {"CMAKE_GENERATOR", "CMAKE_MAKE_PROGRAM", "CMAKE_CXX_COMPILER", "CMAKE_BUILD_TYPE"}) {
    if (cache[name].empty()) continue;
    if (std::string_view(name) == "CMAKE_GENERATOR") {
      configure.insert(configure.end(), {"-G", cache[name]});
    } else {
      configure.push_back(std::string("-D") + name + "=" + cache[name]);
    }
  }
  if (const std::string sanitize = cache["INTEGRATIONS_SANITIZE"]; !sanitize.empty()) {
    const std::string flag = "-fsanitize=" + sanitize;
    for (const char* name :
         {"CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS", "CMAKE_MODULE_LINKER_FLAGS"}) {
      configure.push_back(std::string("-D") + name + "=" + flag);
    }
  }
  const ProgramRun configured = expectSuccess(cmake, configure);
  EXPECT_NE(configured.out.find("IntegrationLibrary from " + root + "/" + libDir +
                                "/cmake/IntegrationLibrary"),
            std::string::npos)
      << configured.out;
  // Building compiles every installed header on its own.
  expectSuccess(cmake, {"--build", projectBuild});
  if (::testing::Test::HasFailure()) return;
  std::ifstream headerList(projectBuild + "/installed-headers.txt");
  std::set<std::string> compiledHeaders;
  for (std::string line; std::getline(headerList, line);) {
    if (!line.empty()) compiledHeaders.insert(line);
  }
  EXPECT_EQ(compiledHeaders, installedHeaders);
  const ProgramRun used = expectSuccess(projectBuild + "/use-public-api", {});
  EXPECT_EQ(used.out,
            "text ok\nguid ok\nbstr ok\nregistry ok\nsort ok\nstride ok\nimage list ok\n");

  // A host tree in the prefix: the host program in bin/, the updater and the
  // component in Integrations/, the libraries and the scanner where the
  // package put them; both registered by the installed registration tool.
  fs::copy_file(projectBuild + "/list-integrations", root + "/bin/list-integrations");
  fs::copy_file(root + "/bin/UpdateIntegrationGUIDs",
                root + "/Integrations/UpdateIntegrationGUIDs");
  fs::copy_file(projectBuild + "/MinimalIntegration.so",
                root + "/Integrations/MinimalIntegration.so");
  expectSuccess(root + "/bin/RegisterComponent",
                {root + "/" + libDir + "/integrations/text_scanner.so",
                 root + "/Integrations/MinimalIntegration.so"});

  const ProgramRun listed = expectSuccess(root + "/bin/list-integrations", {});
  EXPECT_EQ(listed.out,
            "integration\tMinimal Device\tMinimal\tMinimal Device (out of tree)\tBench\n");
  EXPECT_EQ(listed.err, "");

  // The installed command-line host drives the same tree: a device added and
  // saved there is loaded by the out-of-tree host.
  const ProgramRun added = expectSuccess(root + "/bin/integration-host", {"add", "Minimal Device"});
  EXPECT_EQ(added.out, "instanceName: Minimal_1\nconnection: Bench\ndeckPlate: \n");
  const ProgramRun again = expectSuccess(root + "/bin/list-integrations", {});
  EXPECT_EQ(again.out,
            "integration\tMinimal Device\tMinimal\tMinimal Device (out of tree)\tBench\n"
            "device\tMinimal_1\tMinimal Device\n");
  EXPECT_EQ(again.err, "");

  // A host tree made by the installed host's init, with its own registry
  // and settings, takes a component written from the installed template:
  // installed, listed, checked, and the doctor finds no problem.
  const std::string tree = root + "/lab tree";
  {
    testing_support::ScopedEnvironment registry("INTEGRATIONS_COM_REGISTRY", std::nullopt);
    testing_support::ScopedEnvironment settings("ORQEXTAPP_SETTINGS", std::nullopt);
    const ProgramRun made = expectSuccess(root + "/bin/integration-host", {"init", tree, "--no-completion"});
    EXPECT_NE(made.out.find("result: the tree is ready\n"), std::string::npos) << made.out;
    const std::string sealer = root + "/sealer";
    expectSuccess(cmake, {"-P", root + "/share/integrations/integration-new.cmake", "Sealer", sealer});
    // The same settings as the project above, for another source and build.
    std::vector<std::string> sealerConfigure = configure;
    sealerConfigure[1] = sealer;
    sealerConfigure[3] = sealer + "/build";
    expectSuccess(cmake, sealerConfigure);
    expectSuccess(cmake, {"--build", sealer + "/build"});
    if (::testing::Test::HasFailure()) return;
    const ProgramRun installed =
        expectSuccess(tree + "/bin/integration-host", {"install", sealer + "/build/Sealer.so"});
    EXPECT_NE(installed.out.find("    check: passed\n"), std::string::npos) << installed.out;
    const ProgramRun doctor = expectSuccess(tree + "/bin/integration-host", {"doctor"});
    EXPECT_NE(doctor.out.find("problems: 0\n"), std::string::npos) << doctor.out;
    // The tree's programs run its own copies of the libraries.
    EXPECT_TRUE(fs::exists(tree + "/" + libDir + "/libintegrations.so")) << libDir;
  }
}

}  // namespace
