// integration-check run as a program on real modules: the shipped simulated
// integrations and the guide's example pass it, each purpose-built faulty
// module fails with the finding of its fault (also a module with no
// catalogue function, described on the command line), a probe that does
// not end well never passes, what a component leaves behind is named, and
// the three report forms carry what a reader needs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/com/Com.h"
#include "platform/com/ModuleMachine.h"
#include "platform/path/Path.h"
#include "support/ComponentDescription.h"
#include "platform/xmldom/XmlDom.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::ScopedEnvironment;
using testing_support::TestHost;

std::string Checker() { return testing_support::BuiltProgramPath("integration-check"); }
std::string Module(const std::string& name) { return testing_support::BuiltModulePath(name); }

// `text` as a JSON string's content spells it.
std::string InJson(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Program output with its line ends as LF only (Windows text output ends
// them with CR LF).
std::string WithLineFeeds(std::string text) {
  std::erase(text, '\r');
  return text;
}

// A device file, which reads without end.
std::string EndlessDevice() {
  return platform::path::kExecutableSuffix == ".exe" ? "NUL" : "/dev/zero";
}

// The children of `node` named `name`.
std::vector<platform::xmldom::Node> Children(const platform::xmldom::Node& node,
                                             const std::string& name) {
  std::vector<platform::xmldom::Node> found;
  for (platform::xmldom::Node child = node.FirstChild(); !child.IsNull();
       child = child.NextSibling()) {
    if (child.Name() == name) found.push_back(child);
  }
  return found;
}

// The command line that describes a plain module (one without the
// catalogue function) as its description would: CheckerFaultPlain_<fault>
// registers CheckerFaultPlain.<fault> and its assembly change class.
std::vector<std::string> PlainEntry(const std::string& fault) {
  const std::string progId = "CheckerFaultPlain." + fault;
  return {"--progid",
          progId,
          "--iid",
          platform::com::FormatGuid(IIntegration::kIid),
          "--assembly-change-progid",
          progId + ".AssemblyChange",
          "--assembly-change-iid",
          platform::com::FormatGuid(IAssemblyChange::kIid),
          "--error-response-options=true",
          "--pre-error-action=false"};
}

// The finding of `rule` in `method`, as the JSON report starts it.
std::string JsonFinding(const std::string& severity, const std::string& rule,
                        const std::string& method) {
  return "{\"severity\":\"" + severity + "\",\"rule\":\"" + rule + "\",\"method\":\"" + method +
         "\"";
}

class IntegrationCheckTest : public ::testing::Test {
 protected:
  ProgramRun Check(const std::vector<std::string>& arguments) {
    return RunProgram(Checker(), arguments);
  }
  ProgramRun CheckPlain(const std::string& fault, const std::string& module,
                        std::vector<std::string> options = {}) {
    std::vector<std::string> arguments = {"--json", "--timeout", "60"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (const std::string& a : PlainEntry(fault)) arguments.push_back(a);
    arguments.push_back(module);
    return Check(arguments);
  }

  TestHost host_;
  // The simulated devices keep their state files in the test's tree.
  ScopedEnvironment state_{"SIMULATED_INTEGRATIONS_STATE", host_.Root() + "/state"};
};

TEST_F(IntegrationCheckTest, ShippedIntegrationsAndTheGuidesExamplePass) {
  const ProgramRun run = Check(
      {"--json", Module("SimulatedPlateHotel"), Module("SimulatedTipBoxLoader"),
       Module("SimulatedLabwareRetriever"), Module("ExampleShaker"), Module("CheckerFault_None")});
  EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
  // Every module: no error, no warning, and the checks all ran.
  for (const char* module : {"SimulatedPlateHotel", "SimulatedTipBoxLoader",
                             "SimulatedLabwareRetriever", "ExampleShaker", "CheckerFault_None"}) {
    const std::string entry =
        "\"module\":\"" + InJson(Module(module)) + "\",\"passed\":true,\"completed\":true,\"checksHeld\":";
    EXPECT_NE(run.out.find(entry), std::string::npos) << module << "\n" << run.out;
  }
  EXPECT_EQ(run.out.find("\"severity\""), std::string::npos) << run.out;
}

TEST_F(IntegrationCheckTest, EachFaultyModuleFailsWithTheFindingOfItsFault) {
  struct Case {
    const char* fault;
    const char* rule;
    const char* method;
  };
  const Case cases[] = {
      {"LongCommand", "command-length", "GetLoadCommandList"},
      {"EmptyCommandList", "command-list", "GetUnloadCommandList"},
      {"MissingBaseName", "missing-tag", "GetIntegrationTypeInfo"},
      {"ResultOne", "result-one", "GetIntegrationTypeInfo"},
      {"NoConnection", "connection", "GetIntegrationTypeInfo"},
      {"NonNumericIcons", "number-value", "GetIcons"},
      {"EmptyBoolean", "empty-value", "HasSystemSetupDialog"},
      {"ActionNotNumber", "number-value", "GetErrorAction"},
      {"LargeBitmapSize", "bitmap-size", "GetIcons"},
      {"MissingBitmap", "bitmap", "GetIcons"},
      {"NoCatalogueEntry", "catalogue", "DescribeIntegrationCatalogue"},
      {"CrashOnNullCommand", "crash", "RunCommand"},
      {"HangOnLongData", "hang", "IsControlDataValid"},
      {"ExitOnShutdown", "exit", "Shutdown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A short watch for the module that hangs; the others get a long one, so
    // that a slow machine (a sanitized build on two cores) is never taken
    // for a hang in an earlier call.
    const bool hangs = std::string_view(c.rule) == "hang";
    const ProgramRun run = Check({"--json", "--timeout", hangs ? "5" : "60",
                                  Module(std::string("CheckerFault_") + c.fault)});
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    // Exactly one error, and it is the fault's.
    EXPECT_NE(run.out.find("\"passed\":false"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"errors\":1,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("{\"severity\":\"error\",\"rule\":\"") + c.rule +
                           "\",\"method\":\"" + c.method + "\""),
              std::string::npos)
        << run.out;
  }
}

TEST_F(IntegrationCheckTest, WarningsAreReportedWithoutFailingTheModule) {
  struct Case {
    const char* fault;
    const char* rule;
    const char* method;
  };
  for (const Case& c : {Case{"OddBoolean", "boolean-value", "HasSystemSetupDialog"},
                        Case{"SilentFailure", "last-error", "Startup"}}) {
    SCOPED_TRACE(c.fault);
    const ProgramRun run = Check({"--json", Module(std::string("CheckerFault_") + c.fault)});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("\"passed\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"errors\":0,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("{\"severity\":\"warning\",\"rule\":\"") + c.rule +
                           "\",\"method\":\"" + c.method + "\""),
              std::string::npos)
        << run.out;
  }
}

TEST_F(IntegrationCheckTest, AFileThatIsNoModuleOrNoFileIsReportedNotSuffered) {
  host_.WriteFile("NotAModule.so", "this is text, not a shared object\n");
  // A directory or a device is refused before anything opens it: reading
  // /dev/zero as a module would never end.
  for (const std::string& path : {host_.Root() + "/NotAModule.so", host_.Root() + "/Missing.so",
                                  host_.Root(), EndlessDevice()}) {
    const ProgramRun run = Check({"--json", path});
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    EXPECT_NE(run.out.find("\"rule\":\"module-load\",\"method\":\"load\""), std::string::npos)
        << run.out;
  }
}

TEST_F(IntegrationCheckTest, AFindingNamesMethodSentReplyAndRuleInEveryForm) {
  const std::string module = Module("CheckerFault_LongCommand");
  const ProgramRun run = Check({module});
  EXPECT_EQ(run.exitCode, 1u);
  const std::string report = WithLineFeeds(run.out);
  EXPECT_NE(report.find("  FAIL command-length in GetLoadCommandList: the command \"" +
                          std::string(50, 'L') +
                          "\" is 50 characters long; a command holds at "
                          "most 49\n       sent: device \"Faulty_1\"\n"
                          "       got:  result 0x00000000, reply "
                          "\"<CommandList><Command>Open the door</Command>"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  FAILED "), std::string::npos) << report;

  const std::string junitFile = host_.Root() + "/report.xml";
  const ProgramRun junit = Check({"--junit", "--output", junitFile, module});
  EXPECT_EQ(junit.exitCode, 1u);
  EXPECT_EQ(junit.out, "");
  // Well-formed XML (read with the library's own DOM): one suite for the
  // module, one test case per method called, the failing one with the rule,
  // what was sent and the count of failures.
  platform::xmldom::Document document;
  ASSERT_TRUE(SUCCEEDED(document.Create()));
  ASSERT_TRUE(document.Load(junitFile)) << "the JUnit report is not XML";
  ASSERT_EQ(document.DocumentElement().Name(), "testsuites");
  const std::vector<platform::xmldom::Node> suites =
      Children(document.DocumentElement(), "testsuite");
  ASSERT_EQ(suites.size(), 1u);
  EXPECT_GT(Children(suites[0], "testcase").size(), 20u) << "one test case per method called";
  const std::string xml = testing_support::ReadFileBytes(junitFile);
  EXPECT_NE(xml.find("<testsuite name=\"" + module + "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find(" failures=\"1\""), std::string::npos) << xml;
  const std::size_t failing = xml.find("name=\"GetLoadCommandList\">");
  ASSERT_NE(failing, std::string::npos) << xml;
  const std::string failure = xml.substr(failing, xml.find("</testcase>", failing) - failing);
  EXPECT_NE(failure.find("<failure message=\""), std::string::npos) << failure;
  EXPECT_NE(failure.find("command-length"), std::string::npos) << failure;
  EXPECT_NE(failure.find("sent: device &quot;Faulty_1&quot;"), std::string::npos) << failure;
  const std::size_t startup = xml.find("name=\"Startup\">");
  ASSERT_NE(startup, std::string::npos);
  const std::size_t startupEnd = xml.find("<testcase ", startup + 1);
  EXPECT_EQ(xml.substr(startup, startupEnd - startup).find("<failure"), std::string::npos);
}

TEST_F(IntegrationCheckTest, UsageErrorsExitWithTwo) {
  EXPECT_EQ(Check({}).exitCode, 2u);
  EXPECT_EQ(Check({"--json", "--junit", Module("ExampleShaker")}).exitCode, 2u);
  EXPECT_EQ(Check({"--text-scanner", host_.Root() + "/none.so", Module("ExampleShaker")}).exitCode,
            2u);
  const ProgramRun help = Check({"--help"});
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_NE(help.out.find("--junit"), std::string::npos);
}

TEST_F(IntegrationCheckTest, AModuleWithoutTheCatalogueFunctionIsCheckedByItsEntry) {
  // Exactly the findings of the module's own fault; no word about the
  // missing catalogue function, and "completed" only when every check ran.
  struct Case {
    const char* fault;
    const char* severity;  // of the one finding; null: none
    const char* rule;
    const char* method;
    bool completed;
  };
  const Case cases[] = {
      {"None", nullptr, nullptr, nullptr, true},
      {"LongCommand", "error", "command-length", "GetLoadCommandList", true},
      {"MissingBaseName", "error", "missing-tag", "GetIntegrationTypeInfo", false},
      {"TypeQueryFails", "error", "result-code", "GetIntegrationTypeInfo", false},
      // The toolbar's 32 x 30 image list takes the top 30 rows of a 32 x 32
      // bitmap: nothing the library refuses.
      {"TallLargeBitmap", "warning", "bitmap-size", "GetIcons", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const ProgramRun run = CheckPlain(c.fault, Module(std::string("CheckerFaultPlain_") + c.fault));
    const bool fails = c.severity != nullptr && std::string_view(c.severity) == "error";
    EXPECT_EQ(run.exitCode, fails ? 1u : 0u) << run.out << run.err;
    EXPECT_NE(run.out.find(std::string("\"passed\":") + (fails ? "false" : "true") +
                           ",\"completed\":" + (c.completed ? "true" : "false")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("entry-point"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("DescribeIntegrationCatalogue"), std::string::npos) << run.out;
    if (c.severity == nullptr) {
      EXPECT_EQ(run.out.find("\"severity\""), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find(std::string("\"errors\":") + (fails ? "1" : "0") + ","),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find(JsonFinding(c.severity, c.rule, c.method)), std::string::npos)
          << run.out;
    }
  }

  // Nothing describes it: its classes are named, and the checks did not run.
  const ProgramRun bare = Check({"--json", Module("CheckerFaultPlain_None")});
  EXPECT_EQ(bare.exitCode, 1u) << bare.out << bare.err;
  EXPECT_NE(bare.out.find("\"completed\":false"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find(JsonFinding("error", "catalogue", "DllRegisterServer")),
            std::string::npos)
      << bare.out;
  EXPECT_NE(bare.out.find("the class \\\"CheckerFaultPlain.None\\\""), std::string::npos)
      << bare.out;
  EXPECT_EQ(bare.out.find("entry-point"), std::string::npos) << bare.out;
}

TEST_F(IntegrationCheckTest, AProbeThatEndsBadlyNeverPassesWhateverTheComponentPrints) {
  // The component prints the probe's own last record and then crashes while
  // it is unregistered: the record is only its output, the crash a finding.
  const ProgramRun run = CheckPlain("FakeDone", Module("CheckerFaultPlain_FakeDone"));
  EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
  EXPECT_NE(run.out.find("\"passed\":false,\"completed\":false"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(JsonFinding("error", "crash", "DllUnregisterServer")), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\\u001eintegration-check\\u001edone"), std::string::npos) << run.out;
}

TEST_F(IntegrationCheckTest, WhatAComponentLeavesBehindIsNamedAndEnded) {
  // A process the component started that never ends and holds the probe's
  // output: the check ends all the same, names it and ends it. (Under
  // CTest a process left running would hold this test's own output, and
  // the test would not end.)
  ScopedEnvironment linger{"CHECKER_FAULT_LINGER",
                           testing_support::BuiltProgramPath("scripted_tool")};
  const ProgramRun child = CheckPlain("LingeringChild", Module("CheckerFaultPlain_LingeringChild"));
  EXPECT_EQ(child.exitCode, 0u) << child.out << child.err;
  EXPECT_NE(child.out.find("\"passed\":true,\"completed\":true"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find(JsonFinding("warning", "child-process", "probe") +
                           ",\"sent\":\"the whole check\",\"got\":\"process "),
            std::string::npos)
      << child.out;

  // A file written beside the module, outside the probe's own folder.
  const std::string copy =
      host_.PathOf("Integrations/" + testing_support::ModuleFile("CheckerFaultPlain_WriteOutside"));
  std::filesystem::copy_file(Module("CheckerFaultPlain_WriteOutside"), copy);
  const ProgramRun wrote = CheckPlain("WriteOutside", copy);
  EXPECT_EQ(wrote.exitCode, 0u) << wrote.out << wrote.err;
  // The file by its full path, as the system spells it.
  const std::size_t finding = wrote.out.find(JsonFinding("warning", "write-outside", "probe") +
                                             ",\"sent\":\"the whole check\",\"got\":\"created ");
  ASSERT_NE(finding, std::string::npos) << wrote.out;
  const std::string got = wrote.out.substr(finding, wrote.out.find("\",\"message", finding) - finding);
  EXPECT_TRUE(got.ends_with(InJson(platform::path::kSeparator +
                                   testing_support::ModuleFile("CheckerFaultPlain_WriteOutside") +
                                   ".wrote-here.txt")))
      << got;
  // The sound module, checked in the same place, changes nothing there.
  const std::string sound =
      host_.PathOf("Integrations/" + testing_support::ModuleFile("CheckerFaultPlain_None"));
  std::filesystem::copy_file(Module("CheckerFaultPlain_None"), sound);
  const ProgramRun quiet = CheckPlain("None", sound);
  EXPECT_EQ(quiet.exitCode, 0u) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.out.find("\"severity\""), std::string::npos) << quiet.out;
}

TEST_F(IntegrationCheckTest, AnEntryOnTheCommandLineIsCheckedBeforeAnyProbeStarts) {
  const std::string module = Module("CheckerFaultPlain_None");
  const std::string iid = platform::com::FormatGuid(IIntegration::kIid);
  struct Case {
    std::vector<std::string> arguments;
    std::uint32_t exitCode;
  };
  for (const Case& c : {
           Case{{"--progid", "CheckerFaultPlain.None", module}, 2},
           Case{{"--progid", "CheckerFaultPlain.None", "--iid", "{not-a-guid}", module}, 2},
           Case{{"--progid", "CheckerFaultPlain.None", "--iid", iid, module, module}, 2},
           Case{{"--iid", iid, module}, 2},
           Case{{"--progid", "CheckerFaultPlain.None", "--iid", iid, "--assembly-change-progid",
                 "CheckerFaultPlain.None.AssemblyChange", module},
                2},
           Case{{"--error-response-options", module}, 2},
           Case{{"--progid", "CheckerFaultPlain.None", "--iid", iid, "--pre-error-action=maybe",
                 module},
                2},
           // Without the assembly change class, and with every flag spelt
           // each way: the module passes.
           Case{{"--progid", "CheckerFaultPlain.None", "--iid", iid, "--assembly-change-progid",
                 "none", "--pre-error-action", "--post-error-action=FALSE",
                 "--error-response-options=true", module},
                0},
       }) {
    const ProgramRun run = Check(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(c.arguments) << run.out << run.err;
  }
}

TEST_F(IntegrationCheckTest, ADescriptionFileBesideTheModuleDescribesIt) {
  const std::string module =
      host_.PathOf("Integrations/" + testing_support::ModuleFile("CheckerFaultPlain_None"));
  std::filesystem::copy_file(Module("CheckerFaultPlain_None"), module);
  const std::string description = component_description::PathBeside(module);
  const std::string iid = platform::com::FormatGuid(IIntegration::kIid);
  const auto describe = [&](const std::string& interfaceId) {
    testing_support::WriteFileBytes(
        description,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IntegrationDescription>\n"
        "  <Integration>\n    <ProgId>CheckerFaultPlain.None</ProgId>\n    <IID>" +
            interfaceId +
            "</IID>\n"
            "    <AssemblyChangeProgId>CheckerFaultPlain.None.AssemblyChange</AssemblyChangeProgId>\n"
            "    <AssemblyChangeIID>" +
            platform::com::FormatGuid(IAssemblyChange::kIid) +
            "</AssemblyChangeIID>\n"
            "    <GetErrorResponseOptionsSupported>true</GetErrorResponseOptionsSupported>\n"
            "  </Integration>\n</IntegrationDescription>\n");
  };
  // Without it the module's classes are named as undescribed (above); with
  // it the module is checked as the description says.
  describe(iid);
  const ProgramRun run = Check({"--json", "--timeout", "60", module});
  EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
  EXPECT_NE(run.out.find("\"passed\":true,\"completed\":true"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\"severity\""), std::string::npos) << run.out;

  // A broken description is named with its fault; nothing is created.
  describe("{not-an-iid}");
  const ProgramRun broken = Check({"--json", module});
  EXPECT_EQ(broken.exitCode, 1u) << broken.out << broken.err;
  EXPECT_NE(broken.out.find("\"completed\":false"), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find(JsonFinding("error", "description", "description file")),
            std::string::npos)
      << broken.out;
  EXPECT_EQ(broken.out.find("CoCreateInstance"), std::string::npos) << broken.out;
}

TEST_F(IntegrationCheckTest, VendorModulesAreCheckedByTheirDescriptionOrTypeLibrary) {
  // Modules written against the platform's own headers, installed with what
  // describes them: a description file, a type library (beside the module
  // on POSIX, a resource of it on Windows), or nothing at all.
  namespace fs = std::filesystem;
  const std::string directory = host_.PathOf("Integrations");
  const auto install = [&](const std::string& name) {
    const std::string module = platform::path::Join(directory, testing_support::ModuleFile(name));
    fs::copy_file(Module(name), module);
    const std::string built = Module(name);
    for (const std::string& beside :
         {component_description::PathBeside(built),
          built.substr(0, built.size() - testing_support::ModuleFile("").size()) + ".tlb"}) {
      if (fs::exists(beside)) {
        fs::copy_file(beside, platform::path::Join(directory, fs::path(beside).filename().string()));
      }
    }
    // Bitmap files for a module whose bitmaps are not resources.
    for (const char* ending : {"_small.bmp", "_large.bmp"}) {
      const std::string drawn = platform::path::Join(
          testing_support::ModuleDirectory(), std::string("SimulatedTipBoxLoader") + ending);
      if (fs::exists(drawn)) fs::copy_file(drawn, platform::path::Join(directory, name + ending));
    }
    return module;
  };
  for (const char* name : {"vendor_described", "vendor_typed"}) {
    SCOPED_TRACE(name);
    const ProgramRun run = Check({"--json", "--timeout", "60", install(name)});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    // (The Windows build of the vendor's component leaves GetLastError
    // empty after refusing an empty instance name: a warning.)
    EXPECT_NE(run.out.find("\"passed\":true,\"completed\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"errors\":0,"), std::string::npos) << run.out;
  }
  const ProgramRun plain = Check({"--json", install("vendor_plain")});
  EXPECT_EQ(plain.exitCode, 1u) << plain.out << plain.err;
  EXPECT_NE(plain.out.find("\"errors\":1,"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find(JsonFinding("error", "catalogue", "DllRegisterServer") +
                           ",\"sent\":\"no arguments\",\"got\":\"the class \\\"Vendor.PlainStacker\\\""),
            std::string::npos)
      << plain.out;
}

TEST_F(IntegrationCheckTest, AnIsolatedModuleIsCheckedThroughItsComponentProcess) {
  // Asked for on the command line, or by the setting the library reads.
  const ProgramRun asked = Check({"--json", "--timeout", "60", "--isolated", Module("CheckerFault_None")});
  EXPECT_EQ(asked.exitCode, 0u) << asked.out << asked.err;
  EXPECT_NE(asked.out.find("\"passed\":true,\"completed\":true"), std::string::npos) << asked.out;
  EXPECT_NE(asked.out.find("\"isolated\":true"), std::string::npos) << asked.out;
  EXPECT_EQ(asked.out.find("\"severity\""), std::string::npos) << asked.out;
  {
    ScopedEnvironment setting("INTEGRATIONS_ISOLATED", testing_support::ModuleFile("CheckerFault_None"));
    const ProgramRun set = Check({"--timeout", "60", Module("CheckerFault_None")});
    EXPECT_EQ(set.exitCode, 0u) << set.out << set.err;
    EXPECT_NE(WithLineFeeds(set.out).find("\n  run in a component process of its own\n"),
              std::string::npos)
        << set.out;
  }
  const ProgramRun inProcess = Check({"--json", "--timeout", "60", Module("CheckerFault_None")});
  EXPECT_NE(inProcess.out.find("\"isolated\":false"), std::string::npos) << inProcess.out;

  // A component process that crashes or hangs is the finding of the call;
  // the probe itself goes on to its end.
  struct Case {
    const char* fault;
    const char* timeout;
    const char* method;
    const char* got;
  };
  for (const Case& c : {Case{"CrashOnNullCommand", "60", "RunCommand", " ended ("},
                        Case{"HangOnLongData", "5", "IsControlDataValid", " did not answer within 4 s"}}) {
    SCOPED_TRACE(c.fault);
    const ProgramRun run =
        Check({"--json", "--isolated", "--timeout", c.timeout, Module(std::string("CheckerFault_") + c.fault)});
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    EXPECT_NE(run.out.find(JsonFinding("error", "component-process", c.method)), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("the component process of " +
                           InJson(testing_support::ModuleFile(std::string("CheckerFault_") + c.fault)) +
                           c.got),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("\"rule\":\"crash\""), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\"rule\":\"hang\""), std::string::npos) << run.out;
  }
}

TEST_F(IntegrationCheckTest, AModuleOfTheOtherArchitectureIsNamedAsSuch) {
  // A module file header of the host's format for the other word size.
  const platform::com::ModuleMachine host = platform::com::HostMachine();
  std::string header;
  if (host.format == platform::com::ModuleFormat::kPe) {
    header.assign(0x100, '\0');
    header.replace(0, 2, "MZ");
    header[0x3c] = static_cast<char>(0x80);
    header.replace(0x80, 4, std::string("PE\0\0", 4));
    const unsigned machine = host.bits == 64 ? 0x14c : 0x8664;
    header[0x84] = static_cast<char>(machine & 0xff);
    header[0x85] = static_cast<char>(machine >> 8);
  } else {
    header.assign(64, '\0');
    header.replace(0, 4, "\x7f" "ELF");
    header[4] = host.bits == 64 ? 1 : 2;  // the other class
    header[5] = 1;
    header[6] = 1;
    header[18] = host.bits == 64 ? 3 : 62;  // i386 or x86-64
  }
  host_.WriteFile(testing_support::ModuleFile("Foreign"), header);
  const std::string module = host_.PathOf(testing_support::ModuleFile("Foreign"));
  const std::string sentence = platform::com::ModuleMachineMismatch(module);
  ASSERT_NE(sentence.find("32-bit"), std::string::npos) << sentence;
  ASSERT_NE(sentence.find("64-bit"), std::string::npos) << sentence;
  // The Windows build carries the other architecture's component process
  // and tools (in a directory named after its machine), which check such a
  // module through the bridge; elsewhere the module is named as unusable.
  const std::string otherMachine = host.bits == 64 ? "i686" : "x86_64";
  const bool bridged = std::filesystem::exists(platform::path::Join(
      platform::path::Join(testing_support::BinaryDirectory(), otherMachine),
      testing_support::ProgramFile("integration-surrogate")));
  const ProgramRun run = Check({module});
  EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
  if (bridged) {
    // Not a module its own architecture can load either.
    EXPECT_NE(WithLineFeeds(run.out).find("  FAIL registration in DllRegisterServer: "),
              std::string::npos)
        << run.out;
  } else {
    EXPECT_NE(WithLineFeeds(run.out).find("  FAIL module-load in load: " + sentence + "\n"),
              std::string::npos)
        << run.out;
  }
  EXPECT_EQ(run.out.find("%1"), std::string::npos) << run.out;

  // A real module of the other architecture (the Windows build has them).
  const std::string other = platform::path::Join(
      platform::path::Join(testing_support::ModuleDirectory(), "other-arch"),
      testing_support::ModuleFile("vendor_described"));
  if (bridged) {
    const ProgramRun real = Check({"--json", "--timeout", "60", other});
    EXPECT_EQ(real.exitCode, 0u) << real.out << real.err;
    EXPECT_NE(real.out.find("\"passed\":true,\"completed\":true"), std::string::npos) << real.out;
    EXPECT_NE(real.out.find("\"isolated\":true"), std::string::npos) << real.out;
  }
}

}  // namespace
