// Crash safety of the configuration file and the audit trail: a host process
// (tests/components/crash_host) saves a changing device setup in a loop with
// enhanced security on and is killed with SIGKILL at random moments. After
// every kill the configuration file is exactly the text of the last save
// that returned or of the one that was under way, a fresh manager loads
// every device from it, the audit database passes SQLite's integrity check,
// its hash chain verifies, and no record of a returned save is missing.

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <list>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/file/File.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "tests/components/crash_host/CrashHostRun.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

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
  ScriptDirectory scripts_{host_.Root() + "/Scripts"};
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
  std::uniform_int_distribution<long> duringSaves(0, micros(8 * perSave));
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
}

}  // namespace
