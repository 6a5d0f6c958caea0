#pragma once

// The fixtures of the bad-file tests (Reliability_BadFiles_test.cpp, and
// Reliability_BadFiles_posix_test.cpp for the files that only POSIX has): a
// manager over a configuration file that a case writes, and a host tree
// whose audit database the crash host has written two saves to.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstddef>
#include <list>
#include <string>
#include <vector>

#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "tests/components/crash_host/CrashHostRun.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"

namespace bad_files {

using crash_host::CountLines;
using crash_host::CrashHostRun;
using crash_host::CrashHostTree;
using platform::ui::MessageBoxStyle;
using scriptable::ScriptDirectory;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

inline std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

inline std::string DeviceEntry(const std::string& type, const std::string& instanceName,
                               const std::string& setup) {
  return "\t<Device>\r\n\t\t<Type>" + type + "</Type>\r\n\t\t<InstanceName>" + instanceName +
         "</InstanceName>\r\n\t\t<DllName>x</DllName>\r\n\t\t<Connection>TCP1</Connection>\r\n\t\t"
         "<DeckPosition>A1</DeckPosition>\r\n\t\t<SetupInfoRoot>" +
         setup + "</SetupInfoRoot>\r\n\t</Device>\r\n";
}

class BadConfigurationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyIntegrationManagerForTesting();
    WriteFile("<Devices>\r\n</Devices>");
    manager_ = CIntegrationManager::GetSingleton();
    boxes_.Clear();
  }
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  void WriteFile(const std::string& bytes) {
    host_.WriteFile("Integrations/Integrations.xml", bytes);
  }
  std::string Path() const { return tree_.ConfigurationPath(); }

  // Loads the file again; true when the load raised the scanner's COM error
  // (what a text that the scanner cannot read ends in, by design).
  bool Reload() {
    boxes_.Clear();
    try {
      manager_->Cancel();
      return false;
    } catch (const platform::com::ComError&) {
      return true;
    }
  }

  // Every box since the last Reload is one of the load's plain messages.
  void ExpectOnlyLoadMessages() {
    for (const auto& box : boxes_.Boxes()) {
      EXPECT_EQ(box.style, MessageBoxStyle::kPlain);
      const bool perEntry =
          box.text.size() > Path().size() && box.text.find(" for device ") != std::string::npos &&
          box.text.compare(box.text.size() - Path().size() - 1, std::string::npos, Path() + ".") ==
              0;
      const bool missingIntegration = box.text.rfind("For the integration named '", 0) == 0;
      EXPECT_TRUE(perEntry || missingIntegration) << box.text;
    }
  }

  // Every registered device is whole and belongs to its integration.
  std::size_t CheckDevices() {
    std::list<CIntegrationDevice*> devices;
    manager_->GetDeviceList(devices);
    for (const CIntegrationDevice* device : devices) {
      EXPECT_FALSE(device->GetInstanceName().empty());
      EXPECT_FALSE(device->GetConnection().empty());
      EXPECT_NE(manager_->FindIntegration(device->GetIntegrationType()), nullptr);
    }
    return devices.size();
  }

  TestHost host_;
  ScriptDirectory scripts_{host_.Root() + "/Scripts"};
  CrashHostTree tree_{host_};
  MessageBoxCapture boxes_;
  CIntegrationManager* manager_ = nullptr;
};

inline constexpr char kFailureReport[] = "orqextapp: the audit trail ";

class AuditDatabaseFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyIntegrationManagerForTesting();
    host_.SetEnhancedSecurity(true);
    tree_.WriteConfiguration(0);
    // Two saves written while the database is sound.
    CrashHostRun run(host_.Root(), {"2"});
    ASSERT_EQ(run.Finish(), 0u) << ::testing::PrintToString(run.Lines());
    before_ = orqextapp_testing::ReadRecords();
    ASSERT_EQ(before_.size(), 2u);
  }
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  std::string Database() const { return host_.Root() + "/Security/AuditTrail.db"; }

  // A host run of `saves` saves under the fault: it goes on to its end,
  // tells of every record it loses (each save's setup record and the event
  // of its outcome), and the configuration holds the counter `inFile`.
  void ExpectHostGoesOnAndTellsEveryLoss(CrashHostRun& run, long saves, long inFile) {
    EXPECT_EQ(run.Finish(), 0u) << ::testing::PrintToString(run.Lines());
    const std::vector<std::string> lines = run.Lines();
    EXPECT_EQ(CountLines(lines, "saved "), saves);
    // The start announcements of the updater that cannot be written are told
    // too, each on a line of its own.
    long lost = 0;
    for (const std::string& line : lines) {
      lost +=
          line.rfind(kFailureReport, 0) == 0 && line.find("; record lost: ") != std::string::npos;
    }
    EXPECT_EQ(lost, 2 * saves) << ::testing::PrintToString(lines);
    for (const std::string& line : lines) {
      if (line.rfind(kFailureReport, 0) == 0) RecordProperty("failure_report", line);
    }
    std::string file;
    EXPECT_TRUE(platform::file::ReadBytes(tree_.ConfigurationPath(), &file));
    EXPECT_NE(file.find(fmt::format("<Counter>{}</Counter>", inFile)), std::string::npos) << file;
  }

  // The records written before the fault are there, unchanged and chained,
  // followed by `added` more.
  void ExpectEarlierRecordsIntact(std::size_t added) {
    EXPECT_EQ(crash_host::IntegrityCheck(Database()), "ok\n");
    EXPECT_EQ(orqextapp_testing::FirstBrokenRow(), 0);
    const std::vector<orqextapp_testing::Record> records = orqextapp_testing::ReadRecords();
    ASSERT_EQ(records.size(), before_.size() + added);
    for (std::size_t i = 0; i < before_.size(); ++i) {
      EXPECT_EQ(records[i].id, before_[i].id);
      EXPECT_EQ(records[i].text, before_[i].text);
      EXPECT_EQ(records[i].hash, before_[i].hash);
    }
  }

  TestHost host_;
  ScriptDirectory scripts_{host_.Root() + "/Scripts"};
  CrashHostTree tree_{host_};
  std::vector<orqextapp_testing::Record> before_;
};

}  // namespace bad_files
