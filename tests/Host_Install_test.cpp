// integration-host install and uninstall in a host tree laid out like an
// installation: a component module from anywhere is copied in, registered,
// described, catalogued and checked in one command, and taken out again step
// by step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/Registry.h"
#include "platform/path/Path.h"
#include "support/ComponentDescription.h"
#include "tests/Host_Tree.h"
#include "tests/components/vendor/Vendor.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::BuiltModulePath;
using testing_support::ModuleFile;
using testing_support::PathExists;
using testing_support::ProgramRun;

// Text output with its line ends as LF only (Windows text output ends them
// with CR LF).
constexpr auto& Lines = testing_support::FromTextMode;

class HostInstallTest : public ::testing::Test {
 protected:
  HostInstallTest() {
    // The checker sits beside the host, as in an installation.
    testing_support::CopyFile(testing_support::BuiltProgramPath("integration-check"),
                              tree_.Host().PathOf("bin/" + testing_support::ProgramFile("integration-check")));
    // A module delivered somewhere outside the tree, with its bitmap files.
    testing_support::CreateDirectories(Delivered(""));
  }

  std::string Delivered(const std::string& name) const { return tree_.Host().PathOf("Delivery/" + name); }
  std::string Installed(const std::string& name) const {
    return platform::path::Join(platform::path::CanonicalPath(tree_.Host().PathOf("Integrations")),
                                name);
  }

  ProgramRun Run(const std::vector<std::string>& arguments) { return tree_.Run(arguments); }

  testing_support::HostTree tree_;
};

TEST_F(HostInstallTest, AnSdkComponentInstallsIsDrivenAndUninstallsStepByStep) {
  const std::string module = ModuleFile("ExampleShaker");
  testing_support::CopyFile(BuiltModulePath("ExampleShaker"), Delivered(module));
  const ProgramRun install = Run({"install", Delivered(module)});
  const std::string report = Lines(install.out);
  ASSERT_EQ(install.exitCode, 0u) << report << install.err;
  EXPECT_NE(report.find("    installed: yes\n    installedAs: " + Installed(module) + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("    registered: Example.Shaker\n"), std::string::npos) << report;
  EXPECT_NE(report.find("    listed: Plate Shaker\n    check: passed\n"), std::string::npos) << report;
  platform::com::ClassRegistration registration;
  ASSERT_TRUE(platform::com::FindClassByProgId("Example.Shaker", &registration));
  EXPECT_EQ(platform::path::CanonicalPath(registration.modulePath),
            platform::path::CanonicalPath(Installed(module)));

  // Listed, added and driven like any other integration.
  EXPECT_NE(Lines(Run({"list"}).out).find("    type: Plate Shaker\n"), std::string::npos);
  const ProgramRun add = Run({"add", "Plate Shaker"});
  ASSERT_EQ(add.exitCode, 0u) << add.err;
  EXPECT_NE(Lines(add.out).find("instanceName: Shaker_1\n"), std::string::npos) << add.out;
  const ProgramRun startup = Run({"startup", "Shaker_1"});
  EXPECT_EQ(startup.exitCode, 0u) << startup.err;

  // Not while a device uses it.
  const ProgramRun refused = Run({"uninstall", module});
  EXPECT_EQ(refused.exitCode, 4u);
  EXPECT_EQ(Lines(refused.err), "integration-host: configured devices use " + module +
                                    ": 'Shaker_1'; remove them first (integration-host remove NAME)\n");
  EXPECT_TRUE(PathExists(Installed(module)));
  ASSERT_EQ(Run({"remove", "Shaker_1"}).exitCode, 0u);

  const ProgramRun uninstall = Run({"uninstall", module});
  const std::string removed = Lines(uninstall.out);
  ASSERT_EQ(uninstall.exitCode, 0u) << removed << uninstall.err;
  EXPECT_NE(removed.find("unregistered: Example.Shaker\n"), std::string::npos) << removed;
  EXPECT_NE(removed.find("catalogue: entry removed\n"), std::string::npos) << removed;
  EXPECT_FALSE(PathExists(Installed(module)));
  EXPECT_FALSE(platform::com::FindClassByProgId("Example.Shaker", &registration));
  EXPECT_EQ(Lines(Run({"list"}).out).find("Plate Shaker"), std::string::npos);
  // A module that is not installed is not found.
  EXPECT_EQ(Run({"uninstall", module}).exitCode, 3u);
}

TEST_F(HostInstallTest, WhatCannotBeInstalledIsRefusedAndLeavesNothingBehind) {
  const std::string module = ModuleFile("ExampleShaker");
  testing_support::CopyFile(BuiltModulePath("ExampleShaker"), Delivered(module));
  testing_support::WriteFileBytes(Delivered("Broken.integration.xml"), "<IntegrationDescription/>");
  // A module of the other architecture: its header says so.
  testing_support::WriteFileBytes(Delivered(ModuleFile("Foreign")), testing_support::ForeignModuleBytes());
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string line;  // the start of the failure line after "integration-host: "
  };
  const Case cases[] = {
      {{"install", Delivered(ModuleFile("Missing"))}, 4, "nothing was installed: "},
      {{"install", Delivered("")}, 4, "nothing was installed: "},
      {{"install", Delivered(module), "--iid", "{00000000-0000-0000-0000-000000000000}"},
       4,
       "nothing was installed: " + module + ": the catalogue fields given do not make an entry: "},
      {{"install", Delivered(module), "--description", Delivered("Broken.integration.xml")},
       4,
       "nothing was installed: " + module + ": the description file "},
      {{"install", Delivered(module), "--description", Delivered("Broken.integration.xml"),
        "--progid", "A.B"},
       2,
       "give --description or the catalogue fields, not both"},
      {{"uninstall", ".."}, 3, "no module .. is installed in "},
      {{"uninstall", "Integrations"}, 3, "no module Integrations is installed in "},
      {{"install", Delivered(ModuleFile("Foreign"))},
       4,
       "nothing was installed: " + ModuleFile("Foreign") + ": " + ModuleFile("Foreign") + " is a "},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // On Windows the build holds a real module of the other architecture.
  const std::string otherArchitecture =
      platform::path::Join(platform::path::Join(testing_support::ModuleDirectory(), "other-arch"),
                           ModuleFile(vendor_component::kDescribedModule));
  if (PathExists(otherArchitecture)) {
    const std::string file = ModuleFile(vendor_component::kDescribedModule);
    all.push_back({{"install", otherArchitecture}, 4, "nothing was installed: " + file + ": " + file + " is a "});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.arguments.back());
    const ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(c.exitCode)) << run.out << run.err;
    EXPECT_TRUE(Lines(run.err).starts_with("integration-host: " + c.line)) << run.err;
    EXPECT_FALSE(PathExists(Installed(module)));
  }
}

// Components as other vendors write them: one with its description file
// delivered beside it, one described by the catalogue fields on the command
// line, and one that nothing describes.
TEST_F(HostInstallTest, VendorComponentsInstallWithTheirDescriptionOrTheFieldsGiven) {
  namespace vc = vendor_component;
  const std::string described = ModuleFile(vc::kDescribedModule);
  const std::string plain = ModuleFile(vc::kPlainModule);
  testing_support::CopyFile(BuiltModulePath(vc::kDescribedModule), Delivered(described));
  testing_support::CopyFile(
      testing_support::ModuleDirectory() + "/" + vc::kDescribedModule + ".integration.xml",
      Delivered(std::string(vc::kDescribedModule) + ".integration.xml"));
  testing_support::CopyFile(BuiltModulePath(vc::kPlainModule), Delivered(plain));
  // Their bitmaps, shipped as files beside the modules where they are no
  // resources of theirs (POSIX).
  const bool bitmapFiles = testing_support::kPosixSystem;
  for (const char* base : {vc::kDescribedModule, vc::kPlainModule}) {
    for (const char* ending : {"_small.bmp", "_large.bmp"}) {
      if (!bitmapFiles) continue;
      testing_support::CopyFile(testing_support::ModuleDirectory() + "/SimulatedTipBoxLoader" + ending,
                                Delivered(std::string(base) + ending));
    }
  }
  // What the checker finds in them is its own report; the installation
  // itself must not fail.
  const auto installedAndListed = [](const ProgramRun& run) {
    return run.exitCode == 0 ||
           (run.exitCode == 4 && run.err.find(": the check failed") != std::string::npos &&
            run.err.find("not listed") == std::string::npos &&
            run.err.find("not checked") == std::string::npos);
  };

  const ProgramRun first = Run({"install", Delivered(described)});
  ASSERT_TRUE(installedAndListed(first)) << first.out << first.err;
  if (bitmapFiles) {
    EXPECT_NE(Lines(first.out).find("    bitmaps: " +
                                    Installed(std::string(vc::kDescribedModule) + "_small.bmp")),
              std::string::npos)
        << first.out;
  }
  const std::string beside = Installed(std::string(vc::kDescribedModule) + ".integration.xml");
  EXPECT_NE(Lines(first.out).find("    description: " + beside + "\n"), std::string::npos) << first.out;
  EXPECT_NE(Lines(first.out).find(std::string("    listed: ") + vc::kDescribedType + "\n"),
            std::string::npos)
      << first.out;

  // Listed, added and driven; uninstalled once its device is gone.
  const ProgramRun add = Run({"add", vc::kDescribedType, "--connection", "COM1"});
  ASSERT_EQ(add.exitCode, 0u) << add.err;
  const std::string name = Lines(add.out).substr(14, Lines(add.out).find('\n') - 14);
  EXPECT_EQ(Run({"startup", name}).exitCode, 0u);
  EXPECT_EQ(Run({"uninstall", described}).exitCode, 4u);
  ASSERT_EQ(Run({"remove", name}).exitCode, 0u);
  EXPECT_EQ(Run({"uninstall", described}).exitCode, 0u);
  EXPECT_FALSE(PathExists(beside));
  EXPECT_EQ(Lines(Run({"list"}).out).find(vc::kDescribedType), std::string::npos);

  // Nothing describes the plain one: installed, reported, not listed.
  const ProgramRun undescribed = Run({"install", Delivered(plain)});
  EXPECT_EQ(undescribed.exitCode, 4u) << undescribed.out;
  EXPECT_NE(Lines(undescribed.out).find("    listed: \n"), std::string::npos) << undescribed.out;
  EXPECT_NE(undescribed.err.find("integration-host: " + plain + ": not listed"), std::string::npos)
      << undescribed.err;
  // The fields on the command line describe it; installing again replaces it.
  const ProgramRun second =
      Run({"install", Delivered(plain), "--progid", vc::kPlainProgId, "--iid", vc::kIid,
           "--pre-error-action=false", "--error-response-options=true"});
  ASSERT_TRUE(installedAndListed(second)) << second.out << second.err;
  EXPECT_NE(Lines(second.out).find(std::string("    listed: ") + vc::kPlainType + "\n"),
            std::string::npos)
      << second.out;
  const std::string description = testing_support::ReadFileBytes(
      Installed(std::string(vc::kPlainModule) + ".integration.xml"));
  EXPECT_NE(description.find(std::string("<ProgId>") + vc::kPlainProgId + "</ProgId>"),
            std::string::npos)
      << description;
  EXPECT_NE(description.find("<GetErrorResponseOptionsSupported>true<"), std::string::npos)
      << description;
  EXPECT_NE(description.find("<PreErrorActionSupported>false<"), std::string::npos) << description;
  // The catalogue keeps it at the next start.
  EXPECT_NE(Lines(Run({"list"}).out).find(std::string("    type: ") + vc::kPlainType + "\n"),
            std::string::npos);
}

// The checker's probe devices leave no state behind: the tree's first
// device of a type, named as one of them is, starts from its own setup.
TEST_F(HostInstallTest, TheChecksProbeDevicesLeaveNoStateInTheTree) {
  const ProgramRun install = Run({"install", BuiltModulePath("SimulatedPlateHotel")});
  ASSERT_EQ(install.exitCode, 0u) << install.out << install.err;
  EXPECT_NE(Lines(install.out).find("    check: passed\n"), std::string::npos) << install.out;
  for (const std::string& name : testing_support::ListDirectory(tree_.Root())) {
    EXPECT_FALSE(name.starts_with(".check-state-")) << name;
  }
  EXPECT_EQ(testing_support::ListDirectory(tree_.Host().PathOf("Integrations/SimulatedState")),
            std::vector<std::string>{});
  ASSERT_EQ(Run({"add", "Plate Hotel"}).exitCode, 0u);
  const ProgramRun setup = Run({"setup", "Hotel_1", "--set", "Temperature=21"});
  EXPECT_EQ(setup.exitCode, 0u) << setup.out << setup.err;
}

// --isolated marks a module to run in a process of its own through its
// description file: one written from the fields given, and one made for a
// module that describes itself (its catalogue export still lists it). list
// and doctor say so, and the device works through the component process.
TEST_F(HostInstallTest, AnIsolatedModuleIsMarkedInItsDescriptionFile) {
  namespace vc = vendor_component;
  struct Case {
    const char* name;
    std::string base;
    std::vector<std::string> fields;
    std::string type;
  };
  for (const Case& c : {Case{"a module that describes itself", "ExampleShaker", {}, "Plate Shaker"},
                        Case{"a module described by the fields given", vc::kPlainModule,
                             {"--progid", vc::kPlainProgId, "--iid", vc::kIid}, vc::kPlainType}}) {
    SCOPED_TRACE(c.name);
    const std::string module = ModuleFile(c.base);
    testing_support::CopyFile(BuiltModulePath(c.base), Delivered(module));
    std::vector<std::string> words = {"install", "--isolated", Delivered(module)};
    words.insert(words.end(), c.fields.begin(), c.fields.end());
    const ProgramRun install = Run(words);
    const std::string report = Lines(install.out);
    const std::string description = Installed(c.base + ".integration.xml");
    EXPECT_NE(report.find("    description: " + description + "\n    isolated: yes\n"), std::string::npos)
        << report << install.err;
    EXPECT_NE(report.find("    listed: " + c.type + "\n"), std::string::npos) << report << install.err;
    component_description::Description read;
    std::string why;
    ASSERT_EQ(component_description::Read(description, &read, &why), component_description::ReadStatus::kRead)
        << why;
    EXPECT_TRUE(read.isolated);
    ASSERT_FALSE(read.entries.empty());
    const std::string listed = Lines(Run({"list"}).out);
    const std::size_t at = listed.find("    type: " + c.type + "\n");
    ASSERT_NE(at, std::string::npos) << listed;
    EXPECT_NE(listed.find("    isolated: yes\n", at), std::string::npos) << listed;
    const std::string doctor = Lines(Run({"doctor"}).out);
    const std::size_t record = doctor.find("    module: " + module + "\n    type: " + c.type +
                                           "\n    listed: yes\n    reason: listed; icons: ");
    ASSERT_NE(record, std::string::npos) << doctor;
    EXPECT_EQ(doctor.find("\n    isolated: ", record), doctor.find("\n    isolated: yes\n", record)) << doctor;
    if (c.type == "Plate Shaker") {
      // Driven through its process.
      const ProgramRun add = Run({"add", "Plate Shaker"});
      ASSERT_EQ(add.exitCode, 0u) << add.err;
      EXPECT_EQ(Run({"startup", "Shaker_1"}).exitCode, 0u);
    }
  }
}

}  // namespace
