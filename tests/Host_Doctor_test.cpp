// integration-host doctor in a host tree laid out like an installation: a
// healthy tree has no problem (on Windows too, where the platform runtime
// sits beside the updater), and a module that is not listed is explained
// from what the catalogue, read with the library's XML DOM, and the class
// registry say about it.

#include <gtest/gtest.h>

#include <string>

#include "tests/Host_Tree.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::BuiltModulePath;
using testing_support::CopyFile;
using testing_support::ModuleFile;

// Text output with its line ends as LF only (Windows text output ends them
// with CR LF).
std::string Lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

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
                .find("listed: no\n    reason: the catalogue has no entry for it"),
            std::string::npos)
      << report;
}

}  // namespace
