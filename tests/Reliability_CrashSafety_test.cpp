// Crash safety of the configuration file and the audit trail: a host process
// (tests/components/crash_host) saves a changing device setup in a loop with
// enhanced security on and is killed with SIGKILL at random moments. After
// every kill the configuration file is exactly the text of the last save
// that returned or of the one that was under way, a fresh manager loads
// every device from it, the audit database passes SQLite's integrity check,
// its hash chain verifies, and no record of a returned save is missing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <list>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "manager/ConfigurationFileHistory.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/file/File.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "tests/components/crash_host/CrashHostRun.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

namespace fs = std::filesystem;
using crash_host::Clock;
using crash_host::CounterSetup;
using crash_host::CrashHostRun;
using crash_host::LastCounter;
using scriptable::ScriptDirectory;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

// 200 kills; CRASH_SAFETY_TRIALS sets another number (the sanitizer run of
// the suite, whose processes start several times slower, uses fewer).
int Trials() {
  const std::optional<std::string> configured = testing_support::GetEnvironment("CRASH_SAFETY_TRIALS");
  const int trials = configured ? std::atoi(configured->c_str()) : 0;
  return trials > 0 ? trials : 200;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyIntegrationManagerForTesting();
    host_.SetEnhancedSecurity(true);
  }
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  std::string FilePath() const { return tree_.ConfigurationPath(); }

  // Writes a configuration of three devices, Hotel_1 with counter 0, and
  // lets the library save it once: the text every later save writes, with
  // its counter replaced.
  std::string SaveFirstConfiguration() {
    MessageBoxCapture boxes;
    tree_.WriteConfiguration(0, {{"Plate Hotel", "Hotel_2", "<SystemData><Speed>5</Speed></SystemData>"},
                                 {"Tip Box Loader", "Loader_1", "<SystemData><Speed>3</Speed></SystemData>"}});
    CIntegrationManager::GetSingleton()->Save();
    DestroyIntegrationManagerForTesting();
    std::string saved;
    EXPECT_TRUE(platform::file::ReadBytes(FilePath(), &saved));
    return saved;
  }

  static std::string TextWithCounter(const std::string& first, long counter) {
    std::string text = first;
    const std::string zero = "<Counter>0</Counter>";
    text.replace(text.find(zero), zero.size(), fmt::format("<Counter>{}</Counter>", counter));
    return text;
  }

  // Checks the file against the texts of the saves around `lastReturned` and
  // answers the counter it holds.
  long CheckFile(const std::string& first, long lastReturned) {
    std::string text;
    EXPECT_TRUE(platform::file::ReadBytes(FilePath(), &text));
    const std::size_t at = text.find("<Counter>");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no counter in the configuration file:\n" << text;
      return -1;
    }
    const long counter = std::stol(text.substr(at + 9));
    EXPECT_TRUE(counter == lastReturned || counter == lastReturned + 1)
        << "file holds " << counter << ", the last save that returned wrote " << lastReturned;
    EXPECT_EQ(text, TextWithCounter(first, counter));
    return counter;
  }

  // A new manager loads all three devices from the file, with the counter.
  void CheckFreshManagerLoads(long counter) {
    DestroyIntegrationManagerForTesting();
    MessageBoxCapture boxes;
    CIntegrationManager* manager = CIntegrationManager::GetSingleton();
    std::list<CIntegrationDevice*> devices;
    manager->GetDeviceList(devices);
    EXPECT_EQ(devices.size(), 3u);
    const CIntegrationDevice* hotel = manager->FindIntegrationDevice("Hotel_1");
    ASSERT_NE(hotel, nullptr);
    EXPECT_EQ(hotel->GetSetupInfo(), CounterSetup(counter));
    for (const auto& box : boxes.Boxes()) {
      EXPECT_NE(box.style, platform::ui::MessageBoxStyle::kPlain) << box.text;
    }
    DestroyIntegrationManagerForTesting();
  }

  // Checks the audit trail: intact by SQLite's and by its own chain, and
  // the counter records since the last check continue the sequence without
  // a gap. Returns the highest counter recorded.
  long CheckAuditTrail(long recorded, long lastReturned, long inFile) {
    const std::string database = orqextapp_testing::DatabasePath();
    EXPECT_EQ(crash_host::IntegrityCheck(database), "ok\n");
    EXPECT_EQ(orqextapp_testing::FirstBrokenRow(), 0);
    const std::vector<orqextapp_testing::Record> records = orqextapp_testing::ReadRecords();
    for (std::size_t i = seenRecords_; i < records.size(); ++i) {
      const std::string& text = records[i].text;
      if (text.find("\"Counter\" was changed") == std::string::npos) {
        // Loading gives every other device an empty previous setup, so the
        // first save after each start records its setup as created.
        EXPECT_TRUE(text == "Plate Hotel Hotel_2 setup parameter \"Speed\" created with value \"5\"." ||
                    text == "Tip Box Loader Loader_1 setup parameter \"Speed\" created with value \"3\"." ||
                    text == "Plate Hotel Hotel_1 setup parameter \"Counter\" created with value \"0\".")
            << text;
        continue;
      }
      const long next = recorded + 1;
      // A save killed after its records and before its file is done again.
      const std::string again = fmt::format(
          "Plate Hotel Hotel_1 setup parameter \"Counter\" was changed from \"{}\" to \"{}\".",
          recorded - 1, recorded);
      const std::string advance = fmt::format(
          "Plate Hotel Hotel_1 setup parameter \"Counter\" was changed from \"{}\" to \"{}\".",
          recorded, next);
      if (text == advance) {
        recorded = next;
      } else {
        EXPECT_EQ(text, again) << "record " << records[i].id;
      }
    }
    seenRecords_ = records.size();
    // Every save that returned has its record; none is ahead of the save
    // under way.
    EXPECT_GE(recorded, lastReturned);
    EXPECT_LE(recorded, inFile + 1);
    return recorded;
  }

  TestHost host_;
  ScriptDirectory scripts_{host_.PathOf("Scripts")};
  crash_host::CrashHostTree tree_{host_};
  std::size_t seenRecords_ = 0;
};

TEST_F(CrashSafetyTest, KilledWhileSavingLeavesTheOldOrTheNewFileAndAnIntactTrail) {
  const std::string first = SaveFirstConfiguration();
  ASSERT_NE(first.find("<Counter>0</Counter>"), std::string::npos) << first;
  long recorded = CheckAuditTrail(0, 0, 0);

  // A run that is not killed measures how long a start and a save take.
  Clock::duration startup{};
  Clock::duration perSave{};
  {
    CrashHostRun run(host_.Root(), {"20"});
    const Clock::time_point loaded = run.WaitFor("loaded");
    ASSERT_EQ(run.Finish(), 0u) << ::testing::PrintToString(run.Lines());
    const Clock::time_point done = Clock::now();
    ASSERT_EQ(LastCounter(run.Lines()), 20);
    startup = loaded - run.Started();
    perSave = (done - loaded) / 20;
  }
  long inFile = CheckFile(first, 20);
  recorded = CheckAuditTrail(recorded, 20, inFile);

  // One kill in four falls anywhere in the start; the others come after the
  // configuration was loaded, up to some saves into the run.
  const auto micros = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  };
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}, start {} us, save {} us", seed, micros(startup), micros(perSave)));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> duringStart(0, micros(startup));
  // The window spans sixteen measured saves: a loaded machine (a sanitized
  // run on two cores beside another test) slows the killed runs' saves to a
  // few times the measured one, and the trials must still have saved.
  std::uniform_int_distribution<long> duringSaves(0, micros(16 * perSave));
  const long recordedBefore = recorded;
  int betweenRecordAndFile = 0;
  const int trials = Trials();
  for (int trial = 0; trial < trials && !HasFailure(); ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    long lastReturned = inFile;
    {
      CrashHostRun run(host_.Root(), {});
      if (trial % 4 == 0) {
        std::this_thread::sleep_until(run.Started() + std::chrono::microseconds(duringStart(random)));
      } else {
        std::this_thread::sleep_until(run.WaitFor("loaded") +
                                      std::chrono::microseconds(duringSaves(random)));
      }
      run.Kill();
      EXPECT_EQ(run.Finish(), 128u + SIGKILL) << ::testing::PrintToString(run.Lines());
      const long last = LastCounter(run.Lines());
      if (last >= 0) lastReturned = last;
    }
    inFile = CheckFile(first, lastReturned);
    CheckFreshManagerLoads(inFile);
    recorded = CheckAuditTrail(recorded, lastReturned, inFile);
    betweenRecordAndFile += recorded > inFile;
  }
  // The kills came while saves were under way: the trials saved many times.
  EXPECT_GE(recorded - recordedBefore, trials);
  RecordProperty("saves_recorded", static_cast<int>(recorded));
  RecordProperty("kills_between_record_and_file", betweenRecordAndFile);

  // The next save removes what the killed saves left half written.
  {
    MessageBoxCapture boxes;
    EXPECT_TRUE(CIntegrationManager::GetSingleton()->Save()) << ::testing::PrintToString(boxes.Texts());
    DestroyIntegrationManagerForTesting();
  }
  for (const std::string& directory : {host_.IntegrationDirectory(), FilePath() + ".history"}) {
    for (const std::string& name : testing_support::ListDirectory(directory)) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << directory << "/" << name;
    }
  }
}

// integration-host processes in one host tree with the simulated plate
// hotel: the configuration's read-modify-write is serialised between them.
class TwoHostsTest : public ::testing::Test {
 protected:
  TwoHostsTest() {
    const std::string bin = testing_support::BinaryDirectory();
    const std::string lib = testing_support::ModuleDirectory();
    fs::copy_file(bin + "/integration-host", Program());
    fs::copy_file(bin + "/" + testing_support::ProgramFile("UpdateIntegrationGUIDs"),
                  host_.PathOf("bin/../Integrations/") +
                      testing_support::ProgramFile("UpdateIntegrationGUIDs"));
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    host_.InstallModule(testing_support::ModuleFile("SimulatedPlateHotel"));
  }

  std::string Program() const { return host_.PathOf("bin/integration-host"); }
  std::string FilePath() const { return host_.PathOf("bin/../Integrations/Integrations.xml"); }

  testing_support::ProgramRun Run(const std::vector<std::string>& arguments) {
    return testing_support::RunProgram(Program(), arguments);
  }

  // Runs every argument vector at once, each in its own process.
  std::vector<testing_support::ProgramRun> RunTogether(
      const std::vector<std::vector<std::string>>& commands) {
    std::vector<testing_support::ProgramRun> runs(commands.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      threads.emplace_back([&, i] { runs[i] = Run(commands[i]); });
    }
    for (std::thread& thread : threads) thread.join();
    return runs;
  }

  // The texts of one element in every entry of the file, in order.
  std::vector<std::string> Saved(const std::string& element) {
    std::string text;
    EXPECT_TRUE(platform::file::ReadBytes(FilePath(), &text));
    std::vector<std::string> values;
    const std::string open = "<" + element + ">", close = "</" + element + ">";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
      at += open.size();
      values.push_back(text.substr(at, text.find(close, at) - at));
    }
    return values;
  }

  TestHost host_;
};

TEST_F(TwoHostsTest, ConcurrentChangesAreNeitherLostNorGivenTheSameName) {
  const std::vector<std::string> add = {"add", "Plate Hotel", "--connection", "COM1"};
  for (const testing_support::ProgramRun& run :
       RunTogether(std::vector<std::vector<std::string>>(8, add))) {
    EXPECT_EQ(run.exitCode, 0u) << run.err;
  }
  std::vector<std::string> names = Saved("InstanceName");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << ::testing::PrintToString(names);

  // Changes of two devices at once both reach the file.
  for (int trial = 0; trial < 3; ++trial) {
    const std::string first = "COM1" + std::to_string(trial), second = "COM2" + std::to_string(trial);
    for (const testing_support::ProgramRun& run :
         RunTogether({{"set", names[0], "connection", first}, {"set", names[1], "connection", second}})) {
      EXPECT_EQ(run.exitCode, 0u) << run.err;
    }
    const std::vector<std::string> connections = Saved("Connection");
    ASSERT_EQ(connections.size(), 8u);
    EXPECT_EQ(connections[0], first) << trial;
    EXPECT_EQ(connections[1], second) << trial;
  }
}

TEST_F(TwoHostsTest, AHostNeitherDropsUnreadDevicesUnforcedNorReportsAFailedSaveAsDone) {
  ASSERT_EQ(Run({"add", "Plate Hotel", "--connection", "COM1"}).exitCode, 0u);
  std::string text;
  ASSERT_TRUE(platform::file::ReadBytes(FilePath(), &text));
  // A device whose integration is not installed now.
  const std::string gone =
      "\t<Device>\r\n\t\t<Type>Gone Type</Type>\r\n\t\t<InstanceName>Gone_1</InstanceName>\r\n"
      "\t\t<DllName>/opt/Gone.so</DllName>\r\n\t\t<Connection>C</Connection>\r\n"
      "\t\t<DeckPosition></DeckPosition>\r\n\t\t<SetupInfoRoot>S</SetupInfoRoot>\r\n"
      "\t</Device>\r\n";
  text.insert(text.find("\t<Device>"), gone);
  host_.WriteFile("Integrations/Integrations.xml", text);

  const testing_support::ProgramRun refused = Run({"add", "Plate Hotel", "--connection", "COM2"});
  EXPECT_EQ(refused.exitCode, 4u);
  EXPECT_NE(refused.err.find("integration-host: the configuration load dropped 'Gone_1' (Gone Type); "
                             "saving would remove them from the configuration file; repeat with "
                             "--force to save without them\n"),
            std::string::npos)
      << refused.err;
  std::string after;
  ASSERT_TRUE(platform::file::ReadBytes(FilePath(), &after));
  EXPECT_EQ(after, text);

  ASSERT_EQ(Run({"--force", "add", "Plate Hotel", "--connection", "COM2"}).exitCode, 0u);
  EXPECT_EQ(Saved("InstanceName").size(), 2u);
  // The version with the dropped device is in the history.
  const auto versions = configuration_history::Versions(FilePath() + ".history");
  ASSERT_FALSE(versions.empty());
  ASSERT_TRUE(platform::file::ReadBytes(versions.back(), &after));
  EXPECT_EQ(after, text);

  // The toolbar image is never written over a device node.
  const testing_support::ProgramRun toolbar = Run({"toolbar", "/dev/full"});
  EXPECT_EQ(toolbar.exitCode, 4u) << toolbar.out;
  EXPECT_EQ(toolbar.err, "integration-host: cannot write /dev/full\n");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  // A save that does not replace the file fails the command.
  fs::remove(FilePath());
  ASSERT_EQ(::mkfifo(FilePath().c_str(), 0600), 0);
  const testing_support::ProgramRun failed = Run({"add", "Plate Hotel", "--connection", "COM3"});
  EXPECT_EQ(failed.exitCode, 4u);
  EXPECT_NE(failed.err.find("[message] The device configuration was not saved to " + FilePath() +
                            ": the file is not a regular file.\n"),
            std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("integration-host: the configuration was not saved\n"), std::string::npos);
  EXPECT_TRUE(fs::is_fifo(FilePath()));
}

}  // namespace
