// Bad files and processes around the library: configuration files that are
// cut short, random, huge or deeply nested; catalogues and replies nested a
// million deep; an updater that fails in every way; an audit database that
// another process holds locked. Nothing crashes, the usual messages tell
// what happened, and what was already written stays intact. A directory
// stands where the configuration file is expected, and so do a FIFO and a
// link to a device where the system has them at a path; the audit faults
// that only POSIX makes (Unix permissions, a full file system,
// RLIMIT_FSIZE) are in Reliability_BadFiles_posix_test.cpp.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "manager/ConfigurationFileHistory.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/file/File.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "support/XMLParser.h"
#include "tests/Reliability_BadFiles.h"
#include "tests/components/crash_host/CrashHostRun.h"
#include "tests/fixtures/DeviceFields.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using namespace bad_files;
using crash_host::DatabaseLock;

TEST_F(BadConfigurationFileTest, AFileCutAtAnyByteLoadsTheEntriesThatAreComplete) {
  const std::string first = DeviceEntry("Plate Hotel", "Hotel_1", "<SystemData><Speed>5</Speed></SystemData>");
  const std::string second = DeviceEntry("Tip Box Loader", "Loader_1", "<SystemData/>");
  const std::string full = "<Devices>\r\n" + first + second + "</Devices>";
  const std::size_t firstSetupEnd = full.find("</SetupInfoRoot>") + 16;
  const std::size_t secondSetupEnd = full.rfind("</SetupInfoRoot>") + 16;
  int raised = 0;
  int told = 0;
  const std::size_t insideSecondSetup = full.rfind("<SystemData/>") + 5;
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE(fmt::format("cut after {} bytes: ...{}", cut, full.substr(cut > 30 ? cut - 30 : 0, cut > 30 ? 30 : cut)));
    WriteFile(full.substr(0, cut));
    const bool raisedHere = Reload();
    raised += raisedHere;
    told += !boxes_.Boxes().empty();
    ExpectOnlyLoadMessages();
    CheckDevices();
    // An entry counts once its setup is closed, and stays when a later
    // entry makes the load raise.
    EXPECT_EQ(manager_->FindIntegrationDevice("Hotel_1") != nullptr, cut >= firstSetupEnd);
    EXPECT_EQ(manager_->FindIntegrationDevice("Loader_1") != nullptr, cut >= secondSetupEnd);
    if (cut == full.size()) {
      EXPECT_TRUE(boxes_.Boxes().empty());
    }
    // The damaged file is kept in the history before a save replaces it.
    if (cut == insideSecondSetup) {
      ASSERT_EQ(manager_->GetDroppedDevices().size(), 1u);
      EXPECT_EQ(manager_->GetDroppedDevices()[0].instanceName, "Loader_1");
      EXPECT_TRUE(manager_->Save());
      std::string kept;
      const auto versions = configuration_history::Versions(Path() + ".history");
      ASSERT_FALSE(versions.empty());
      ASSERT_TRUE(platform::file::ReadBytes(versions.back(), &kept));
      EXPECT_EQ(kept, full.substr(0, cut));
    }
    if (HasFailure()) break;
  }
  // A cut inside an element never stops the load: the damaged entry is
  // dropped with its message and the entries before it load.
  EXPECT_EQ(raised, 0);
  EXPECT_GT(told, 0);
}

TEST_F(BadConfigurationFileTest, RandomBytesAndRandomMarkupNeverBreakTheLoadAndRoundTrip) {
  std::mt19937 random(20240611);
  // Whole entries among the pieces, so that rounds load devices, and markup
  // in values and setups, so that what loads is also what breaks a file.
  const std::vector<std::string> tokens = {
      "<Devices>", "</Devices>", "<Device>", "</Device>", "<Type>", "</Type>", "Plate Hotel",
      "Tip Box Loader", "<InstanceName>", "</InstanceName>", "Hotel_1", "<Connection>",
      "</Connection>", "TCP1", "<DeckPosition>", "</DeckPosition>", "<SetupInfoRoot>",
      "</SetupInfoRoot>", "<SystemData>", "</SystemData>", "<", ">", "/", "\r\n", " ", "&",
      "&lt;", DeviceEntry("Plate Hotel", "Hotel_2", "<SystemData/>"),
      DeviceEntry("Tip Box Loader", "Loader_1", "<SystemData><Type>Plate Hotel</Type></SystemData>"),
      DeviceEntry("Plate Hotel", "Hotel_3", "<SystemData><Device></Device></SystemData>")};
  std::size_t loaded = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string bytes;
    if (round % 2 == 0) {
      bytes.resize(1 + random() % 8192);
      for (char& c : bytes) c = static_cast<char>(random());
    } else {
      for (int i = 1 + random() % 600; i > 0; --i) bytes += tokens[random() % tokens.size()];
    }
    WriteFile(bytes);
    Reload();
    ExpectOnlyLoadMessages();
    loaded += CheckDevices();
    // What was loaded is what a save and a load give back.
    const std::vector<std::string> before = testing_support::DeviceFields(*manager_);
    ASSERT_TRUE(manager_->Save());
    Reload();
    EXPECT_EQ(testing_support::DeviceFields(*manager_), before);
    EXPECT_TRUE(boxes_.Boxes().empty());
    if (HasFailure()) break;
  }
  EXPECT_GT(loaded, 30u);
}

TEST_F(BadConfigurationFileTest, ANonRegularOrEndlessFileNeverHangsTheLoadAndIsNeverReplaced) {
  // With enhanced security on, the save's audit reads the file too.
  host_.SetEnhancedSecurity(true);
  const std::string path = Path();
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: the system has no such thing at a path
  };
  for (const Case& c :
       {Case{"a FIFO", [&] { return testing_support::CreateFifo(path); }},
        Case{"a link to /dev/zero",
             [&] { return testing_support::CreateSymbolicLink("/dev/zero", path); }},
        Case{"a directory", [&] {
               testing_support::CreateDirectories(path);
               return true;
             }}}) {
    SCOPED_TRACE(c.what);
    testing_support::RemoveTree(path);
    if (!c.make()) continue;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Reload());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(CheckDevices(), 0u);
    EXPECT_FALSE(manager_->Save());
    EXPECT_EQ(boxes_.Texts(),
              std::vector<std::string>{"The device configuration was not saved to " + path +
                                       ": the file is not a regular file."});
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  }
  testing_support::RemoveTree(path);
}

TEST_F(BadConfigurationFileTest, AHundredMegabyteFileLoadsWhole) {
  const std::string blob = "<SystemData><Blob>" + std::string(100u << 20, 'x') + "</Blob></SystemData>";
  WriteFile("<Devices>\r\n" + DeviceEntry("Plate Hotel", "Hotel_1", "<SystemData/>") +
            DeviceEntry("Tip Box Loader", "Loader_1", blob) +
            DeviceEntry("Plate Hotel", "Hotel_2", "<SystemData/>") + "</Devices>");
  EXPECT_FALSE(Reload());
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(CheckDevices(), 3u);
  const CIntegrationDevice* loader = manager_->FindIntegrationDevice("Loader_1");
  ASSERT_NE(loader, nullptr);
  EXPECT_TRUE(loader->GetSetupInfo() == blob) << "the setup came back with "
                                              << loader->GetSetupInfo().size() << " bytes";
}

TEST_F(BadConfigurationFileTest, DeeplyNestedElementsAreReadWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  // Nested device entries: the outermost one is read and dropped.
  WriteFile("<Devices>" + Repeat("<Device>", kDepth) + Repeat("</Device>", kDepth) + "</Devices>");
  EXPECT_FALSE(Reload());
  EXPECT_EQ(boxes_.Texts(),
            std::vector<std::string>{"<Type> not found for device 1 in file " + Path() + "."});

  // A nested setup is kept as it stands.
  const std::string setup =
      "<SystemData>" + Repeat("<a>", kDepth) + Repeat("</a>", kDepth) + "</SystemData>";
  WriteFile("<Devices>\r\n" + DeviceEntry("Plate Hotel", "Hotel_1", setup) + "</Devices>");
  EXPECT_FALSE(Reload());
  EXPECT_TRUE(boxes_.Boxes().empty());
  const CIntegrationDevice* hotel = manager_->FindIntegrationDevice("Hotel_1");
  ASSERT_NE(hotel, nullptr);
  EXPECT_TRUE(hotel->GetSetupInfo() == setup);

  // A reply nested as deep: the outermost item holds the rest.
  const std::string reply = "<FunctionList>" + Repeat("<Function>", kDepth) + "Fill" +
                            Repeat("</Function>", kDepth) + "</FunctionList>";
  CXMLParser parser;
  CStringArray items;
  EXPECT_TRUE(parser.GetTagList(reply, "FunctionList", "Function", items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].size(), (kDepth - 1) * (10 + 11) + 4);
}

TEST_F(BadConfigurationFileTest, ACatalogueNestedAMillionDeepEndsTheReadingWithItsMessage) {
  constexpr std::size_t kDepth = 1000000;
  host_.WriteFile("Integrations/IntegrationGUIDS.xml",
                  "<IntegrationGUIDs>" + Repeat("<a>", kDepth) + Repeat("</a>", kDepth) +
                      "</IntegrationGUIDs>");
  DestroyIntegrationManagerForTesting();
  boxes_.Clear();
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  std::list<CIntegration*> integrations;
  manager->GetIntegrationList(integrations);
  EXPECT_TRUE(integrations.empty());
  const std::string catalogue = CIntegrationManager::GetIntegrationGuidFileName();
  const std::string missingIid = "Missing IID entry in file, " + catalogue + ", for ProgId ";
  const std::string unreadable = "Failure reading file, " + catalogue + ".";
  // The POSIX DOM reads any depth, so the reading ends at the first entry
  // without an IID. Whether the system's DOM on Windows loads a document
  // this deep is its own limit (wine's refuses it): then the catalogue is
  // one that cannot be loaded. Either way one message ends the reading.
  const std::vector<std::string> texts = boxes_.Texts();
  if (testing_support::kPosixSystem) {
    EXPECT_EQ(texts, std::vector<std::string>{missingIid});
  } else {
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0] == missingIid || texts[0] == unreadable) << texts[0];
  }
}

// ---- The catalogue updater ------------------------------------------------------

TEST_F(BadConfigurationFileTest, UpdaterFailuresAreToldAndTheEarlierCatalogueIsRead) {
  const std::string updater =
      host_.PathOf("bin/../Integrations/" + testing_support::ProgramFile("UpdateIntegrationGUIDs"));
  // The failing updater reads what it does from this file beside it.
  const std::string modeFile = host_.PathOf("bin/../Integrations/UpdateIntegrationGUIDs.fail");
  const std::string tenMegabytes(10u << 20, 'x');
  struct Case {
    const char* name;
    const char* mode;  // null: a file that cannot be run
    std::string message;
  };
  const Case cases[] = {
      {"ten megabytes of output", "flood 10485760",
       "Error discovering integration list: " + tenMegabytes},
      {"killed", "killed partial", "Error discovering integration list: partial\n"},
      {"silent failure", "exit 7", "Error discovering integration list: "},
      {"input read to its end", "drain read", "Error discovering integration list: read\n"},
      {"not a program", nullptr,
       "Error discovering integration list: CreateProcess failed for " + updater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemovePath(updater);
    if (c.mode != nullptr) {
      testing_support::CopyFile(testing_support::BuiltProgramPath("failing_updater"), updater);
      testing_support::WriteFileBytes(modeFile, std::string(c.mode) + "\n");
    } else {
      // Not a program, and where files carry an execute permission, without it.
      testing_support::WriteFileBytes(updater, "not a program\n");
      if (testing_support::kPosixSystem) {
        testing_support::SetOwnerAccess(updater, testing_support::Access::kRead);
      }
    }
    DestroyIntegrationManagerForTesting();
    boxes_.Clear();
    CIntegrationManager* manager = CIntegrationManager::GetSingleton();
    const std::vector<std::string> texts = boxes_.Texts();
    ASSERT_FALSE(texts.empty());
    // The updater's output, which the message quotes, as text.
    const std::string told = testing_support::FromTextMode(texts[0]);
    EXPECT_TRUE(told == c.message) << told.substr(0, 200) << " (" << told.size() << " bytes)";
    EXPECT_EQ(boxes_.Boxes()[0].style, MessageBoxStyle::kPlain);
    EXPECT_NE(manager->FindIntegration("Plate Hotel"), nullptr);
    EXPECT_NE(manager->FindIntegration("Tip Box Loader"), nullptr);
  }
}

// ---- The audit database ---------------------------------------------------------

TEST_F(AuditDatabaseFaultTest, ALockHeldPastTheBusyTimeoutLosesThatRecordOnly) {
  CrashHostRun run(host_.Root(), {"1", "--wait"});
  run.WaitFor("loaded");
  {
    DatabaseLock lock(Database());
    run.Go();
    run.WaitFor("saved");  // after the busy timeout of five seconds
  }
  ExpectHostGoesOnAndTellsEveryLoss(run, 1, 3);
  ExpectEarlierRecordsIntact(0);
}

TEST_F(AuditDatabaseFaultTest, ALockReleasedWithinTheBusyTimeoutDelaysTheRecord) {
  CrashHostRun run(host_.Root(), {"2", "--wait"});
  run.WaitFor("loaded");
  {
    DatabaseLock lock(Database());
    run.Go();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(run.Finish(), 0u);
  EXPECT_EQ(CountLines(run.Lines(), kFailureReport), 0) << ::testing::PrintToString(run.Lines());
  ExpectEarlierRecordsIntact(2);
}

}  // namespace
