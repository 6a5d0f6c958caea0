// integration-host doctor in a host tree laid out like an installation: a
// healthy tree has no problem (on Windows too, where the platform runtime
// sits beside the updater), and a module that is not listed is explained
// from what the catalogue, read with the library's XML DOM, and the class
// registry say about it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/Registry.h"
#include "platform/process/Process.h"
#include "tests/Host_Tree.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::BuiltModulePath;
using testing_support::CopyFile;
using testing_support::ModuleFile;

// Text output with its line ends as LF only (Windows text output ends them
// with CR LF).
constexpr auto& Lines = testing_support::FromTextMode;

// The doctor's record of `module`: its lines up to the next record.
std::string RecordOf(const std::string& report, const std::string& module) {
  const std::size_t at = report.find("    module: " + module + "\n");
  if (at == std::string::npos) return {};
  const std::size_t next = report.find("  -\n", at);
  return report.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

TEST(HostDoctorTest, AHealthyTreeHasNoProblem) {
  testing_support::HostTree tree;
  const testing_support::ProgramRun run = tree.Run({"doctor"});
  const std::string report = Lines(run.out);
  EXPECT_EQ(run.exitCode, 0u) << report << run.err;
  EXPECT_NE(report.find("problems: 0\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("ok: no\n"), std::string::npos) << report;
  for (const char* module : testing_support::kSimulatedModules) {
    EXPECT_NE(RecordOf(report, ModuleFile(module))
                  .find("listed: yes\n    reason: listed; icons: small valid, large valid\n"),
              std::string::npos)
        << module << "\n" << report;
  }
  // A library that serves no classes (the platform runtime the Windows
  // updater needs beside it) is named, and is no problem.
  const std::string runtime = tree.Host().PathOf("Integrations/" + ModuleFile("integrations_com"));
  if (testing_support::PathExists(runtime)) {
    EXPECT_NE(RecordOf(report, ModuleFile("integrations_com")).find("reason: not a component module"),
              std::string::npos)
        << report;
  }
}

TEST(HostDoctorTest, ANotListedModuleIsExplainedFromTheCatalogueAndTheRegistry) {
  testing_support::HostTree tree;
  // Described in the catalogue but never registered; and one whose
  // catalogue function describes nothing.
  CopyFile(BuiltModulePath("CheckerFault_None"),
           tree.Host().PathOf("Integrations/" + ModuleFile("Unregistered")));
  CopyFile(BuiltModulePath("CheckerFault_NoCatalogueEntry"),
           tree.Host().PathOf("Integrations/" + ModuleFile("Undescribed")));
  const testing_support::ProgramRun run = tree.Run({"doctor"});
  const std::string report = Lines(run.out);
  EXPECT_EQ(run.exitCode, 4u) << report << run.err;
  EXPECT_NE(report.find("problems: 2\n"), std::string::npos) << report;
  EXPECT_NE(RecordOf(report, ModuleFile("Unregistered"))
                .find("listed: no\n    reason: its program identifier CheckerFault.0 is not "
                      "registered (register it with RegisterComponent "),
            std::string::npos)
      << report;
  EXPECT_NE(RecordOf(report, ModuleFile("Undescribed"))
                .find("listed: no\n    reason: the catalogue updater could not describe it: it "
                      "describes no integration"),
            std::string::npos)
      << report;
}

// A tree broken in one way each: the doctor names it in a line of its own,
// counts it, and exits 4; it still runs every other check.
TEST(HostDoctorTest, EachBreakOfATreeIsNamedAndCounted) {
  using testing_support::HostTree;
  const std::string hotel = ModuleFile("SimulatedPlateHotel");
  // The hotel's program identifier, as its catalogue entry names it.
  const auto hotelProgId = [](HostTree& tree) {
    EXPECT_EQ(tree.Run({"list"}).exitCode, 0u);
    const std::string catalogue =
        testing_support::ReadFileBytes(tree.Host().PathOf("Integrations/IntegrationGUIDS.xml"));
    const std::size_t module = catalogue.find("SimulatedPlateHotel");
    const std::size_t at = catalogue.rfind("<ProgId>", module);
    return catalogue.substr(at + 8, catalogue.find('<', at + 8) - at - 8);
  };
  const auto reRegister = [&](HostTree& tree, const std::string& server) {
    platform::com::ClassRegistration hotelClass;
    ASSERT_TRUE(platform::com::FindClassByProgId(hotelProgId(tree), &hotelClass));
    hotelClass.modulePath = server;
    ASSERT_EQ(platform::com::RegisterClassRecord(hotelClass), S_OK);
  };
  // Installed (the tree has no checker beside its host, so the command
  // ends with the check not run).
  const auto installShaker = [](HostTree& tree) {
    const testing_support::ProgramRun run = tree.Run({"install", BuiltModulePath("ExampleShaker")});
    EXPECT_NE(Lines(run.out).find("installed: yes\n"), std::string::npos) << run.out << run.err;
  };
  // Installed with the catalogue fields its description file is made of
  // (its own check fails on the icons it does not have).
  const auto installHostile = [](HostTree& tree) {
    const testing_support::ProgramRun run =
        tree.Run({"install", BuiltModulePath("hostile_integration"), "--progid", "Test.Hostile",
                  "--iid", "{6C1E2A40-3B7D-4F21-9A57-1D2E604B7C01}"});
    EXPECT_NE(Lines(run.out).find("installed: yes\n"), std::string::npos) << run.out << run.err;
  };
  struct Case {
    const char* name;
    std::function<void(HostTree&)> breakTree;
    std::vector<std::string> lines;  // each found in the report, in order
  };
  const Case cases[] = {
      {"the updater is missing, and a module its last catalogue names",
       [&](HostTree& tree) {
         // Installed by a host process, so that no module of this one holds
         // the file (Windows would not let it go).
         tree.Run({"install", BuiltModulePath("ExampleShaker")});
         testing_support::RemovePath(tree.Host().PathOf(
             "Integrations/" + testing_support::ProgramFile("UpdateIntegrationGUIDs")));
         testing_support::RemovePath(tree.Host().PathOf("Integrations/" + ModuleFile("ExampleShaker")));
       },
       {"    check: catalogue updater\n    ok: no\n    detail: ",
        "UpdateIntegrationGUIDs", " is missing: discovery cannot renew the catalogue",
        "    module: " + ModuleFile("ExampleShaker") +
            "\n    listed: no\n    reason: the catalogue names it (program identifier "
            "Example.Shaker), but its module file ",
        " is missing: install the module again, or uninstall it\n"}},
      {"a registration's server file is missing",
       [&](HostTree& tree) { reRegister(tree, tree.Host().PathOf("Integrations/Moved" + hotel)); },
       {"registrations:\n", "    ok: no\n    detail: its server file ", "Moved" + hotel,
        " is missing: install the module again, or remove the registration"}},
      {"a copied tree whose registry names another tree's module",
       [&](HostTree& tree) { reRegister(tree, BuiltModulePath("SimulatedPlateHotel")); },
       {"    module: " + hotel + "\n    type: Plate Hotel\n    listed: yes\n",
        "    problem: its program identifier ", " is registered for ",
        ", so the host runs that file and not this one: register this one with integration-host "
        "--root \"",
        "registrations:\n", "    ok: no\n    detail: its server file ",
        " lies outside the host tree ", ", so the host runs that file and not the tree's own ",
        ": register the tree's with integration-host --root \""}},
      {"a deleted module whose device is configured",
       [&](HostTree& tree) {
         installShaker(tree);
         EXPECT_EQ(tree.Run({"add", "Plate Shaker"}).exitCode, 0u);
         testing_support::RemovePath(tree.Host().PathOf("Integrations/" + ModuleFile("ExampleShaker")));
       },
       {"    check: configuration\n    ok: no\n    detail: 0 device(s) loaded, 1 dropped",
        "dropped:\n  -\n    device: Shaker_1\n    type: Plate Shaker\n    reason: ",
        "    fix: no installed module serves type 'Plate Shaker': install its module again "
        "(integration-host --root \"",
        "\" install MODULE) before anything saves the configuration, or save with --force"}},
      {"a component that crashes when it is asked its type",
       [&](HostTree& tree) {
         installHostile(tree);
         tree.Host().WriteFile("orders", "GetIntegrationTypeInfo crash\n");
         testing_support::SetEnvironment("HOSTILE_INTEGRATION_ORDERS", tree.Host().PathOf("orders"));
       },
       {"    check: components probed\n    ok: no\n    detail: the doctor's probe process ended ",
        " a component ended it; each was asked again in a process of its own (see modules)\n",
        "    module: " + ModuleFile("hostile_integration") +
            "\n    listed: no\n    reason: its component failed when the library asked it: the "
            "component process of " + ModuleFile("hostile_integration") + " ended ",
        " during GetIntegrationTypeInfo"}},
      {"a module the updater fails on while an earlier catalogue entry lists it",
       [&](HostTree& tree) {
         installHostile(tree);
         tree.Host().WriteFile("Integrations/hostile_integration.integration.xml",
                               "<IntegrationDescription><Bogus/></IntegrationDescription>");
       },
       {"    module: " + ModuleFile("hostile_integration") +
            "\n    type: Hostile Loader\n    listed: yes\n",
        "    problem: it is listed from an earlier catalogue entry, but the catalogue updater can "
        "no longer describe it: ",
        "hostile_integration.integration.xml is not used (line 1: IntegrationDescription has no "
        "element named Bogus)"}},
      {"a configured device is dropped at load",
       [](HostTree& tree) {
         EXPECT_EQ(tree.Run({"add", "Plate Hotel"}).exitCode, 0u);
         std::string file = testing_support::ReadFileBytes(
             tree.Host().PathOf("Integrations/Integrations.xml"));
         file.replace(file.find("<Type>Plate Hotel</Type>"), 24, "<Type>Gone Hotel</Type>");
         tree.Host().WriteFile("Integrations/Integrations.xml", file);
       },
       {"    check: configuration\n    ok: no\n    detail: 0 device(s) loaded, 1 dropped",
        "dropped:\n  -\n    device: Hotel_1\n    type: Gone Hotel\n    reason: "}},
      {"the library cannot load the configuration",
       [](HostTree& tree) {
         EXPECT_EQ(tree.Run({"add", "Plate Hotel"}).exitCode, 0u);
         ASSERT_EQ(platform::com::UnregisterModule(tree.ScannerPath()), S_OK);
       },
       {"    check: text scanner registered\n    ok: no\n",
        "    check: catalogue updater\n    ok: yes\n",
        "    check: configuration\n    ok: no\n    detail: the library could not load the "
        "configuration: ",
        "modules:\n", "    module: " + hotel + "\n"}},
      {"a module of the other architecture",
       [](HostTree& tree) {
         testing_support::WriteFileBytes(tree.Host().PathOf("Integrations/" + ModuleFile("Foreign")),
                                         testing_support::ForeignModuleBytes());
       },
       {"    module: " + ModuleFile("Foreign") + "\n    listed: no\n    reason: " +
            ModuleFile("Foreign") + " is a ",
        " module and this host is "}},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (testing_support::kPosixSystem) {
    // Others may write neither a module nor the directory it is loaded from
    // (on Windows the file system's access control guards them).
    const auto othersMayWrite = [](const std::string& path) {
      std::filesystem::permissions(path, std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::add);
    };
    all.push_back({"a module others can write",
                   [&](HostTree& tree) { othersMayWrite(tree.Host().PathOf("Integrations/" + hotel)); },
                   {"    module: " + hotel + "\n    listed: no\n    reason: the module \"",
                    "\" is refused: it can be written by others (let only its owner write it)\n"}});
    all.push_back({"an integration directory others can write",
                   [&](HostTree& tree) { othersMayWrite(tree.Host().PathOf("Integrations")); },
                   {"    check: integration directory\n    ok: no\n    detail: the directory \"",
                    "\" is refused: it can be written by others: no module is loaded from it"}});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    HostTree tree;
    testing_support::ScopedEnvironment orders("HOSTILE_INTEGRATION_ORDERS", std::nullopt);
    c.breakTree(tree);
    const testing_support::ProgramRun run = tree.Run({"doctor"});
    const std::string report = Lines(run.out);
    EXPECT_EQ(run.exitCode, 4u) << report << run.err;
    EXPECT_EQ(report.find("problems: 0\n"), std::string::npos) << report;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = report.find(line, at);
      EXPECT_NE(found, std::string::npos) << "[" << line << "] not after " << at << " in\n" << report;
      if (found != std::string::npos) at = found + line.size();
    }
  }
}

// A service discovers the components when it starts: a module copied in
// and registered while it runs is listed by the doctor's own discovery but
// not by the service, and one merely copied in is not registered either.
// The doctor names both, with what mends them.
TEST(HostDoctorTest, AModuleAddedWhileTheServiceRunsIsNamedWithTheReason) {
  testing_support::HostTree tree;
  platform::process::StartInfo info;
  info.applicationName = tree.HostProgram();
  info.arguments = {"serve", "--foreground"};
  info.detached = true;
  info.showWindow = false;
  platform::process::Process service;
  ASSERT_TRUE(platform::process::StartProcess(info, &service));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Lines(tree.Run({"status"}).out).find("service: running\n") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service did not answer";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The service holds the configuration lock, which install takes: a
  // module comes in by hand then, registered or not.
  tree.Host().InstallModule(ModuleFile("ExampleShaker"));
  CopyFile(BuiltModulePath("CheckerFault_None"),
           tree.Host().PathOf("Integrations/" + ModuleFile("Unregistered")));
  const testing_support::ProgramRun run = tree.Run({"doctor"});
  service.Kill();
  while (!service.HasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string report = Lines(run.out);
  EXPECT_EQ(run.exitCode, 4u) << report << run.err;
  EXPECT_NE(report.find("    check: service\n    ok: yes\n    detail: a service runs for this tree; it "
                        "discovered the components when it started"),
            std::string::npos)
      << report;
  EXPECT_NE(RecordOf(report, ModuleFile("ExampleShaker"))
                .find("    listed: yes\n    reason: listed; icons: small valid, large valid\n    "
                      "isolated: no\n    problem: the running service does not list it: the service "
                      "discovers the components only when it starts; restart it"),
            std::string::npos)
      << report;
  const std::string copied = RecordOf(report, ModuleFile("Unregistered"));
  EXPECT_NE(copied.find("    reason: its program identifier CheckerFault.0 is not registered (register "
                        "it with RegisterComponent "),
            std::string::npos)
      << report;
  EXPECT_NE(copied.find(", or install it with integration-host --root \""), std::string::npos) << report;
  EXPECT_NE(copied.find("; the running service discovered the components when it started: restart it "
                        "once the module is mended\n"),
            std::string::npos)
      << report;
}

// On Windows a class registered only in the other architecture's view of
// HKEY_CLASSES_ROOT (by the other build's registration tool) is named as
// that, not as unregistered.
TEST(HostDoctorTest, AClassRegisteredOnlyInTheOtherRegistryViewIsNamed) {
  if (testing_support::kPosixSystem) GTEST_SKIP() << "one registry serves every architecture";
  testing_support::HostTree tree;
  ASSERT_EQ(tree.Run({"list"}).exitCode, 0u);
  const std::string hotel = ModuleFile("SimulatedPlateHotel");
  platform::com::ClassRegistration registration;
  ASSERT_TRUE(platform::com::FindClassByProgId("Simulated.PlateHotel", &registration));
  const std::string clsid = platform::com::FormatGuid(registration.clsid);
  const bool host64 = sizeof(void*) == 8;
  const std::string other = host64 ? "/reg:32" : "/reg:64";
  const std::string reg = "C:\\windows\\system32\\reg.exe";
  // The other view exists only in a prefix (or system) that has both.
  const testing_support::ProgramRun probe =
      testing_support::RunProgram(reg, {"add", "HKCR\\CLSID\\" + clsid + "\\InprocServer32", "/ve",
                                        "/d", registration.modulePath, "/f", other});
  if (probe.exitCode != 0) GTEST_SKIP() << "no other registry view here: " << probe.out << probe.err;
  ASSERT_EQ(platform::com::UnregisterClassRecord(registration.clsid), S_OK);
  ASSERT_EQ(testing_support::RunProgram(reg, {"add", "HKCR\\Simulated.PlateHotel\\CLSID", "/ve", "/d",
                                              clsid, "/f", other})
                .exitCode,
            0u);
  const testing_support::ProgramRun run = tree.Run({"doctor"});
  const std::string report = Lines(run.out);
  EXPECT_EQ(run.exitCode, 4u) << report << run.err;
  EXPECT_NE(RecordOf(report, hotel)
                .find("listed: no\n    reason: its program identifier Simulated.PlateHotel is "
                      "registered only in the " +
                      std::string(host64 ? "32" : "64") + "-bit registry view (for "),
            std::string::npos)
      << report;
  testing_support::RunProgram(reg, {"delete", "HKCR\\CLSID\\" + clsid, "/f", other});
  testing_support::RunProgram(reg, {"delete", "HKCR\\Simulated.PlateHotel", "/f", other});
}

}  // namespace
