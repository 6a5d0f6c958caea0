// Bad files and processes around the library: configuration files that are
// cut short, random, huge or deeply nested; catalogues and replies nested a
// million deep; an updater that fails in every way; an audit database that
// is locked, read-only or on a full disk. Nothing crashes, the usual
// messages tell what happened, and what was already written stays intact.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "manager/ConfigurationFileHistory.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "platform/process/Process.h"
#include "support/XMLParser.h"
#include "tests/components/crash_host/CrashHostRun.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/DeviceFields.h"
#include "tests/fixtures/TestHost.h"

namespace {

namespace fs = std::filesystem;
using crash_host::CountLines;
using crash_host::CrashHostRun;
using crash_host::CrashHostTree;
using platform::ui::MessageBoxStyle;
using scriptable::ScriptDirectory;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string DeviceEntry(const std::string& type, const std::string& instanceName,
                        const std::string& setup) {
  return "\t<Device>\r\n\t\t<Type>" + type + "</Type>\r\n\t\t<InstanceName>" + instanceName +
         "</InstanceName>\r\n\t\t<DllName>x</DllName>\r\n\t\t<Connection>TCP1</Connection>\r\n\t\t"
         "<DeckPosition>A1</DeckPosition>\r\n\t\t<SetupInfoRoot>" + setup +
         "</SetupInfoRoot>\r\n\t</Device>\r\n";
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

  void WriteFile(const std::string& bytes) { host_.WriteFile("Integrations/Integrations.xml", bytes); }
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
      const bool perEntry = box.text.size() > Path().size() &&
                            box.text.find(" for device ") != std::string::npos &&
                            box.text.compare(box.text.size() - Path().size() - 1, std::string::npos,
                                             Path() + ".") == 0;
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
  const auto replaceWith = [&path](const std::function<void()>& make) {
    fs::remove_all(path);
    make();
  };
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  for (const Case& c : {Case{"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
                        Case{"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
                        Case{"a directory", [&] { fs::create_directory(path); }}}) {
    SCOPED_TRACE(c.what);
    replaceWith(c.make);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Reload());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(CheckDevices(), 0u);
    EXPECT_FALSE(manager_->Save());
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"The device configuration was not saved to " +
                                                       path + ": the file is not a regular file."});
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path)));
  }
  fs::remove_all(path);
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
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Missing IID entry in file, " +
                                                     CIntegrationManager::GetIntegrationGuidFileName() +
                                                     ", for ProgId "});
}

// ---- The catalogue updater ------------------------------------------------------

TEST_F(BadConfigurationFileTest, UpdaterFailuresAreToldAndTheEarlierCatalogueIsRead) {
  const std::string updater =
      host_.IntegrationDirectory() + "/" + testing_support::ProgramFile("UpdateIntegrationGUIDs");
  const std::string tenMegabytes(10u << 20, 'x');
  struct Case {
    const char* name;
    const char* script;  // null: a file that cannot be run
    std::string message;
  };
  const Case cases[] = {
      {"ten megabytes of output", "#!/bin/sh\nhead -c 10485760 /dev/zero | tr '\\000' x\nexit 1\n",
       "Error discovering integration list: " + tenMegabytes},
      {"killed by a signal", "#!/bin/sh\necho partial\nkill -KILL $$\necho never\n",
       "Error discovering integration list: partial\n"},
      {"silent failure", "#!/bin/sh\nexit 7\n", "Error discovering integration list: "},
      {"input read to its end", "#!/bin/sh\ncat\necho read\nexit 1\n",
       "Error discovering integration list: read\n"},
      {"not executable", nullptr, "Error discovering integration list: CreateProcess failed for " + updater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(updater);
    {
      std::ofstream out(updater, std::ios::binary);
      out << (c.script != nullptr ? c.script : "not a program\n");
    }
    fs::permissions(updater, c.script != nullptr ? fs::perms::owner_all : fs::perms::owner_read);
    DestroyIntegrationManagerForTesting();
    boxes_.Clear();
    CIntegrationManager* manager = CIntegrationManager::GetSingleton();
    const std::vector<std::string> texts = boxes_.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(texts[0] == c.message) << texts[0].substr(0, 200) << " (" << texts[0].size()
                                       << " bytes)";
    EXPECT_EQ(boxes_.Boxes()[0].style, MessageBoxStyle::kPlain);
    EXPECT_NE(manager->FindIntegration("Plate Hotel"), nullptr);
    EXPECT_NE(manager->FindIntegration("Tip Box Loader"), nullptr);
  }
}

// ---- The audit database ---------------------------------------------------------

// Holds the audit database's write lock from a second process (the sqlite3
// program in an open transaction) while it lives.
class DatabaseLock final {
 public:
  explicit DatabaseLock(const std::string& database) {
    using platform::process::ParentEnd;
    platform::process::Handle inputChild;
    platform::process::Handle outputChild;
    EXPECT_TRUE(platform::process::CreatePipe(ParentEnd::kWrite, &input_, &inputChild));
    EXPECT_TRUE(platform::process::CreatePipe(ParentEnd::kRead, &output_, &outputChild));
    platform::process::StartInfo info;
    info.applicationName = "/usr/bin/sqlite3";
    info.arguments = {database};
    info.standardInput = &inputChild;
    info.standardOutput = &outputChild;
    info.standardError = &outputChild;
    EXPECT_TRUE(platform::process::StartProcess(info, &process_));
    inputChild.Close();
    outputChild.Close();
    Send("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    std::string seen;
    char buffer[256];
    while (seen.find("locked\n") == std::string::npos) {
      const std::ptrdiff_t got = platform::process::ReadPipe(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(seen, "locked\n");
  }
  ~DatabaseLock() { Release(); }

  void Release() {
    if (!input_.IsValid()) return;
    Send("COMMIT;\n");
    input_.Close();
    process_.Wait(false, nullptr);
  }

 private:
  void Send(const std::string& text) {
    EXPECT_EQ(::write(static_cast<int>(input_.Native()), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }

  platform::process::Handle input_;
  platform::process::Handle output_;
  platform::process::Process process_;
};

// A tmpfs of `size` mounted on `path` while it lives, when this process may
// mount one (it runs as root with the right to mount).
class SmallFileSystem final {
 public:
  SmallFileSystem(const std::string& path, const std::string& size)
      : path_(path), options_("size=" + size + ",mode=0755") {
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  bool SetReadOnly(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount(nullptr, path_.c_str(), nullptr, flags, options_.c_str()) == 0;
  }

 private:
  std::string path_;
  std::string options_;
  bool mounted_ = false;
};

constexpr char kFailureReport[] = "orqextapp: the audit trail ";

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
      lost += line.rfind(kFailureReport, 0) == 0 && line.find("; record lost: ") != std::string::npos;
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
  // The audit database's directory on a small file system of its own, when
  // one can be mounted; it goes before the tree does.
  SmallFileSystem security_{host_.Root() + "/Security", "1m"};
  ScriptDirectory scripts_{host_.Root() + "/Scripts"};
  CrashHostTree tree_{host_};
  std::vector<orqextapp_testing::Record> before_;
};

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

TEST_F(AuditDatabaseFaultTest, AReadOnlyDatabaseIsToldForEveryRecordAndLeftAsItWas) {
  if (security_.Mounted()) {
    ASSERT_TRUE(security_.SetReadOnly(true));
  } else {
    if (::geteuid() == 0) GTEST_SKIP() << "root can write anything and may not mount here";
    fs::permissions(host_.Root() + "/Security", fs::perms::owner_read | fs::perms::owner_exec);
    for (const auto& entry : fs::directory_iterator(host_.Root() + "/Security")) {
      fs::permissions(entry.path(), fs::perms::owner_read);
    }
  }
  CrashHostRun run(host_.Root(), {"3"});
  ExpectHostGoesOnAndTellsEveryLoss(run, 3, 5);
  if (security_.Mounted()) {
    ASSERT_TRUE(security_.SetReadOnly(false));
  } else {
    fs::permissions(host_.Root() + "/Security", fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(host_.Root() + "/Security")) {
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  ExpectEarlierRecordsIntact(0);
}

TEST_F(AuditDatabaseFaultTest, AFullDiskIsToldForEveryRecordAndTheTrailGoesOnOnceThereIsRoom) {
  if (!security_.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  // Fill what the file system has left.
  const std::string filler = host_.Root() + "/Security/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, '\0');
    while (out.write(block.data(), block.size())) {
    }
  }
  CrashHostRun run(host_.Root(), {"3"});
  ExpectHostGoesOnAndTellsEveryLoss(run, 3, 5);
  fs::remove(filler);
  ExpectEarlierRecordsIntact(0);

  CrashHostRun again(host_.Root(), {"1"});
  EXPECT_EQ(again.Finish(), 0u);
  EXPECT_EQ(CountLines(again.Lines(), kFailureReport), 0);
  ExpectEarlierRecordsIntact(1);
}

TEST_F(AuditDatabaseFaultTest, NoRoomForAnyFileLeavesTheTrailAndTheConfigurationAsTheyWere) {
  // A limit of 0 bytes: no file of the host may grow, neither the audit
  // journal nor the configuration file's replacement.
  CrashHostRun run(host_.Root(), {"3", "--file-size-limit=0"});
  ExpectHostGoesOnAndTellsEveryLoss(run, 3, 2);
  ExpectEarlierRecordsIntact(0);
}

}  // namespace
