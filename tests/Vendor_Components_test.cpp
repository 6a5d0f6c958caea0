// Components written as other vendors write them (tests/components/vendor):
// no catalogue export, only the platform's headers and the four standard
// entry points. Each is installed in a host tree as an integrator installs
// one, catalogued by the real updater and used through integration-host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/file/File.h"
#include "support/ComponentDescription.h"
#include "tests/Host_Tree.h"
#include "tests/components/vendor/Vendor.h"

namespace {

using testing_support::HostTree;
using testing_support::ModuleFile;
namespace vc = vendor_component;

// Reads the file anew at each call, so a test sees what the latest run of the host left there. Run
// "list" first, since a run is what writes the catalogue.
std::string Catalogue(const HostTree& tree) {
  std::string bytes;
  platform::file::ReadBytes(tree.Host().PathOf("Integrations/IntegrationGUIDS.xml"), &bytes);
  return bytes;
}

// The result of the read is not looked at: a report that is not there comes out as the empty text,
// which the tests take for "nothing to report".
std::string Report(const HostTree& tree) {
  std::string bytes;
  platform::file::ReadBytes(tree.Host().PathOf("Integrations/IntegrationGUIDS.report.txt"), &bytes);
  return bytes;
}

// Each test has a host tree of its own. The runs of the host program are separate processes, so
// what passes from one to the next is what lies in the tree, not a component's state.
class VendorComponentsTest : public ::testing::Test {
 protected:
  // Installs a vendor module (and the description file it ships, when it
  // ships one) in the tree's integration directory and registers it.
  void Install(const std::string& base, bool withDescription) {
    tree_.Host().InstallModule(ModuleFile(base));
    // Its bitmaps, shipped as files beside the module.
    for (const char* ending : {"_small.bmp", "_large.bmp"}) {
      if (!testing_support::PathExists(testing_support::ModuleDirectory() +
                                       "/SimulatedTipBoxLoader" + ending)) {
        continue;
      }
      testing_support::CopyFile(
          testing_support::ModuleDirectory() + "/SimulatedTipBoxLoader" + ending,
          tree_.Host().PathOf("Integrations/" + base + ending));
    }
    if (withDescription) {
      testing_support::CopyFile(testing_support::ModuleDirectory() + "/" + base + ".integration.xml",
                                tree_.Host().PathOf("Integrations/" + base + ".integration.xml"));
    }
  }

  HostTree tree_;
};

TEST_F(VendorComponentsTest, ADescribedModuleIsListedAddedAndDriven) {
  Install(vc::kDescribedModule, true);
  // The first start with the module installed; the catalogue checks below read what this run
  // wrote.
  const testing_support::ProgramRun list = tree_.Run({"list"});
  ASSERT_EQ(list.exitCode, 0u) << list.err;
  EXPECT_NE(list.out.find(vc::kDescribedType), std::string::npos) << list.out;
  EXPECT_NE(Catalogue(tree_).find("<ProgId>Vendor.DescribedStacker</ProgId>"), std::string::npos);
  EXPECT_NE(Catalogue(tree_).find(
                "<GetErrorResponseOptionsSupported>true</GetErrorResponseOptionsSupported>"),
            std::string::npos)
      << "the description's flags reach the catalogue";

  // The device Vendor_1 used by the later runs comes from this step, so it must succeed before
  // they make sense.
  const testing_support::ProgramRun add = tree_.Run({"add", vc::kDescribedType});
  ASSERT_EQ(add.exitCode, 0u) << add.err;
  // One session, so that the component keeps the device's state between
  // the calls: stopped, a command fails with its own text; started, it runs.
  const testing_support::ProgramRun stopped = tree_.Run({"run", "Vendor_1", "Stack", "fast"});
  EXPECT_EQ(stopped.exitCode, 6u) << stopped.err;  // the component refused
  EXPECT_NE(stopped.err.find("command Stack while stopped"), std::string::npos) << stopped.err;
  // The second argument is the shell's input, one command a line. The startup must come before the
  // run, as the component refuses Stack while stopped.
  const testing_support::ProgramRun session = tree_.Run(
      {"shell"}, "startup Vendor_1\nrun Vendor_1 Stack fast\nfunctions Vendor_1\nerror Vendor_1\n");
  EXPECT_EQ(session.exitCode, 0u) << session.out << session.err;
  // Checks the order as well as the values: started first, then the result 0 of the command, then
  // the functions.
  EXPECT_TRUE(session.out.starts_with("started: Vendor_1\nresult: 0\nfunctions: ")) << session.out;
  // The text of the refusal above does not appear here: that component lived in another process,
  // and in this session the command succeeded.
  EXPECT_NE(session.out.find("\nlastError: \n"), std::string::npos) << session.out;
  EXPECT_TRUE(session.out.ends_with("\nerrorResponseOptions: 5\n"))
      << "the running device's response options, which the description declared: "
      << session.out;
}

TEST_F(VendorComponentsTest, AModuleWithATypeLibraryIsListedThroughTheClassRegistry) {
  // The type library is an optional product of the build, so the test is skipped rather than
  // failed where it is missing.
  const std::string library = testing_support::ModuleDirectory() + "/" + vc::kTypedModule + ".tlb";
  if (!testing_support::PathExists(library)) {
    GTEST_SKIP() << "widl was not found when the build was configured";
  }
  Install(vc::kTypedModule, false);
  testing_support::CopyFile(library,
                            tree_.Host().PathOf("Integrations/" + std::string(vc::kTypedModule) + ".tlb"));
  const testing_support::ProgramRun list = tree_.Run({"list"});
  ASSERT_EQ(list.exitCode, 0u) << list.err;
  EXPECT_NE(list.out.find(vc::kTypedType), std::string::npos) << list.out << list.err;
  const std::string catalogue = Catalogue(tree_);
  // The search text runs over the line break and the indentation, so the IID must directly follow
  // this ProgId and cannot be one from another entry.
  EXPECT_NE(catalogue.find("<ProgId>Vendor.TypedStacker</ProgId>\r\n    <IID>" +
                           std::string(vc::kIid) + "</IID>"),
            std::string::npos)
      << catalogue;
  // The conservative flags: nothing the module did not declare.
  EXPECT_NE(catalogue.find("<PreErrorActionSupported>false</PreErrorActionSupported>"),
            std::string::npos);
  const testing_support::ProgramRun add = tree_.Run({"add", vc::kTypedType});
  EXPECT_EQ(add.exitCode, 0u) << add.err;
}

TEST_F(VendorComponentsTest, AModuleDescribedByNothingIsNamedWithTheReasonAndNotListed) {
  Install(vc::kPlainModule, false);
  const testing_support::ProgramRun list = tree_.Run({"list"});
  // The exit code 11 tells that the listing ran but left a module out; the same code is expected
  // in the next test for the same state.
  EXPECT_EQ(list.exitCode, 11u) << list.err;
  EXPECT_EQ(list.out.find(vc::kPlainType), std::string::npos) << list.out;
  EXPECT_EQ(Catalogue(tree_).find(vc::kPlainProgId), std::string::npos);
  // The full sentence is spelled out because it is compared twice, in the report file and in the
  // error output. Only its end depends on the platform, by where a type library is looked for.
  const std::string reason = "it exports no DescribeIntegrationCatalogue, has no description "
                             "file (vendor_plain.integration.xml); Vendor.PlainStacker is "
                             "registered, but "
#ifdef _WIN32
                             "no type library is registered for the class or held by the module";
#else
                             "no type library lies beside the module";
#endif
  // An exact comparison: one line for this module, ended by a carriage return and line feed, and
  // nothing about any other module.
  EXPECT_EQ(Report(tree_), ModuleFile(vc::kPlainModule) + ": " + reason + "\r\n");
  EXPECT_NE(list.err.find("The integration module " + ModuleFile(vc::kPlainModule) +
                          " is not listed: " + reason),
            std::string::npos)
      << list.err;

  // An integrator describes it: the next start lists it.
  component_description::Description description;
  // A ProgId and an IID are all that is filled in; the other fields keep their defaults, and that
  // is enough for the module to be listed.
  description.entries.push_back({vc::kPlainProgId, vc::kIid});
  std::string why;
  ASSERT_TRUE(component_description::Write(
      tree_.Host().PathOf("Integrations/" + std::string(vc::kPlainModule) + ".integration.xml"),
      description, &why))
      << why;
  const testing_support::ProgramRun again = tree_.Run({"list"});
  EXPECT_NE(again.out.find(vc::kPlainType), std::string::npos) << again.out << again.err;
  EXPECT_EQ(Report(tree_), "") << "the report goes once nothing is left to report";
}

TEST_F(VendorComponentsTest, AHandWrittenEntrySurvivesTheNextStart) {
  Install(vc::kPlainModule, false);
  // Listed without the undescribed module, and so not everything.
  ASSERT_EQ(tree_.Run({"list"}).exitCode, 11u);
  // The catalogue written by the run above is the base for the edit, so that the new entry joins a
  // file that the updater itself made.
  std::string catalogue = Catalogue(tree_);
  const std::string entry =
      "  <Integration>\r\n    <ProgId>Vendor.PlainStacker</ProgId>\r\n    <IID>" +
      std::string(vc::kIid) + "</IID>\r\n    <DllPath>" + ModuleFile(vc::kPlainModule) +
      "</DllPath>\r\n    <AssemblyChangeProgId>none</AssemblyChangeProgId>\r\n"
      "    <AssemblyChangeIID>none</AssemblyChangeIID>\r\n  </Integration>\r\n";
  // Goes in just before the closing tag. Were the tag missing, find would give npos and insert
  // would throw, so the test cannot pass on an empty catalogue.
  catalogue.insert(catalogue.find("</IntegrationGUIDs>"), entry);
  tree_.Host().WriteFile("Integrations/IntegrationGUIDS.xml", catalogue);

  // Two starts are needed: the first reads the entry as written by hand, the second reads the
  // catalogue as the first start left it.
  for (int start = 0; start < 2; ++start) {
    const testing_support::ProgramRun list = tree_.Run({"list"});
    EXPECT_NE(list.out.find(vc::kPlainType), std::string::npos) << list.out << list.err;
    EXPECT_NE(Catalogue(tree_).find("<ProgId>Vendor.PlainStacker</ProgId>"), std::string::npos);
  }
  EXPECT_EQ(Report(tree_), "") << "a kept entry is no module left unlisted";

  // Once its registration is gone, nothing keeps it.
  ASSERT_EQ(platform::com::UnregisterModule(
                tree_.Host().PathOf("Integrations/" + ModuleFile(vc::kPlainModule))),
            S_OK);
  // Run only to have the catalogue updated; its exit code is left aside, as what counts is that
  // the entry is gone.
  tree_.Run({"list"});
  EXPECT_EQ(Catalogue(tree_).find("Vendor.PlainStacker"), std::string::npos);
}

// The module cannot be loaded by this host, so the text must come from its file: the name, the
// module's machine and the host's.
TEST_F(VendorComponentsTest, AModuleOfTheOtherArchitectureIsNamedWithBothMachines) {
  const platform::com::ModuleMachine host = platform::com::HostMachine();
  const std::string name = ModuleFile("ForeignStacker");
  // The vendor module built for the other architecture where the build has
  // one (Windows: the i686 DLL beside the x86_64 host and the reverse);
  // elsewhere a module file whose header names the other width.
  const std::string built =
      testing_support::ModuleDirectory() + "/other-arch/" + ModuleFile(vc::kDescribedModule);
  if (testing_support::PathExists(built)) {
    testing_support::CopyFile(built, tree_.Host().PathOf("Integrations/" + name));
  } else {
    std::string header(64, '\0');
    // The literal is split in two because a hexadecimal escape takes in every hex digit that
    // follows, and the E would become part of it.
    header.replace(0, 4, "\x7f" "ELF");
    // The bytes at 4 and 18 must agree with each other and with the sentence below: a 64-bit host
    // gets 1 and 3 and expects "32-bit (i686)", a 32-bit host gets 2 and 62 and expects "64-bit
    // (x86_64)".
    header[4] = host.bits == 64 ? 1 : 2;
    header[5] = 1;
    header[18] = host.bits == 64 ? 3 : 62;
    tree_.Host().WriteFile("Integrations/" + name, header);
  }
  const testing_support::ProgramRun list = tree_.Run({"list"});
  const std::string sentence = name + " is a " +
                               (host.bits == 64 ? "32-bit (i686)" : "64-bit (x86_64)") +
                               " module and this host is " + host.Describe();
  EXPECT_NE(Report(tree_).find(name + ": " + sentence), std::string::npos) << Report(tree_);
  EXPECT_NE(list.err.find(sentence), std::string::npos) << list.err;
  // A "%1" in the output would be a placeholder of the message that was never filled in.
  EXPECT_EQ(list.err.find("%1"), std::string::npos) << list.err;
}

}  // namespace
