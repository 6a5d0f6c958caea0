// integration-check run as a program on real modules: the shipped simulated
// integrations and the guide's example pass it, each purpose-built faulty
// module fails with the finding of its fault, and the three report forms
// carry what a reader needs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path/Path.h"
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

class IntegrationCheckTest : public ::testing::Test {
 protected:
  ProgramRun Check(const std::vector<std::string>& arguments) {
    return RunProgram(Checker(), arguments);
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

}  // namespace
