// What a save leaves in the audit trail: its setup records and device
// changes as one commit, then an event that says whether the file took them;
// verification shows records that no saved event follows as not applied.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/IntegrationDevice.h"
#include "manager/IntegrationManager.h"
#include "manager/ListsTesting.h"
#include "manager/ManagerTesting.h"
#include "platform/file/File.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "platform/path/Path.h"
#include "tests/Host_Tree.h"
#include "tests/fixtures/TestHost.h"

namespace {

using lists_testing::IntegrationSpec;
using platform::file::ReplaceStep;

// Records name a device as in "Plate Hotel Hotel_1", so the expected texts below depend on these
// strings.
const IntegrationSpec kHotel{"Plate Hotel", "Hotel", "Hotel", "Plate Hotel"};

// One audit row cut down to its kind and text. Equality lets whole vectors be compared, order
// included, and the stream operator makes a failed expectation readable.
struct Row {
  std::int32_t kind;
  std::string text;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.kind << ": " << row.text;
  }
};

class SaveAuditTest : public lists_testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    host_.SetEnhancedSecurity(true);
    hotel_ = Install(kHotel);
  }
  void TearDown() override {
    // The hook is set through a free function, not on the fixture, so it would outlast the test
    // that sets it. Clearing it here also covers a test that ends early on a failed assertion.
    platform::file::SetReplaceFaultHookForTesting(nullptr);
    ManagerFixture::TearDown();
  }

  // Records are compared as text, so the "bin/.." must stay: a shortened path to the same file
  // would not match.
  std::string FilePath() const { return host_.PathOf("bin/../Integrations/Integrations.xml"); }
  // The file's path as a record quotes it: a backslash (the Windows
  // separator) is escaped, as every character a record escapes.
  std::string QuotedFilePath() const {
    std::string quoted;
    // Doubles each backslash, so C:\a becomes C:\\a; a path with forward slashes comes back
    // unchanged.
    for (const char c : FilePath()) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return quoted;
  }

  // The rows written since the last call, every kind.
  std::vector<Row> NewRows() {
    std::vector<Row> rows;
    OrqReadAuditTrail(
        [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
          // A lambda without captures is needed to pass as a plain function pointer, so the vector
          // travels through the context argument.
          static_cast<std::vector<Row>*>(context)->push_back(
              {row->kind, std::string(row->text, row->textLength)});
          return 0;
        },
        &rows);
    // The whole trail is read each time and the first seen_ rows are dropped. In the first test
    // the calls read 4, 9 and 11 rows and return 4, 5 and 2. This relies on rows coming in the
    // order written and on the trail never shrinking.
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(seen_));
    seen_ += rows.size();
    return rows;
  }

  // Builds the expected saved event from the file as it is on disk now, so call it after the save
  // under test and before anything else rewrites the file.
  Row Saved(std::size_t devices) {
    std::string bytes;
    EXPECT_TRUE(platform::file::ReadBytes(FilePath(), &bytes));
    // A SHA-256 in hex is 64 digits; the last byte is for the terminator.
    char hex[65] = {};
    EXPECT_EQ(OrqSha256Hex(bytes.data(), bytes.size(), hex), kOrqOk);
    return {kOrqConfigurationSaved, "Configuration saved: file \"" + QuotedFilePath() + "\", " +
                                        std::to_string(devices) + " devices, SHA-256 " + hex + "."};
  }

  // Counts line breaks in the anchor file beside the database. A commit adds one line, so the
  // difference between two calls is the number of commits.
  std::size_t AnchorLines() {
    std::string bytes;
    platform::file::ReadBytes(orqextapp_testing::DatabasePath() + ".anchor", &bytes);
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  }

  // The result is kOrqOk even when records are reported as not applied, so callers must check the
  // report's fields themselves.
  OrqAuditVerification Verify() {
    OrqAuditVerification report{};
    EXPECT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
    return report;
  }

  CIntegration* hotel_ = nullptr;
  std::size_t seen_ = 0;
};

TEST_F(SaveAuditTest, TheTrailSaysWhatTookEffect) {
  const std::string first = AddDevice(hotel_);
  const std::string second = AddDevice(hotel_);
  manager_->FindIntegrationDevice(first)->SetConnection("COM1");
  manager_->FindIntegrationDevice(first)->SetSetupInfo("<SystemData><Speed>5</Speed></SystemData>");
  ASSERT_TRUE(manager_->Save());
  EXPECT_EQ(NewRows(),
            (std::vector<Row>{
                {0, "Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"5\"."},
                {kOrqConfigurationChange,
                 "Plate Hotel Hotel_1 device added to the configuration with connection \"COM1\" "
                 "and deck plate \"\"."},
                {kOrqConfigurationChange,
                 "Plate Hotel Hotel_2 device added to the configuration with connection \"\" and "
                 "deck plate \"\"."},
                Saved(2)}));
  EXPECT_EQ(Verify().notApplied, 0);

  // The line feed must show up in the record as the two characters \n, keeping the record on one
  // line.
  manager_->FindIntegrationDevice(first)->SetConnection("COM\n2");
  manager_->FindIntegrationDevice(first)->SetDeckPlate("Deck1[4]");
  manager_->RemoveDevice(second);
  ASSERT_TRUE(manager_->Save());
  EXPECT_EQ(NewRows(),
            (std::vector<Row>{
                {0, "Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"5\"."},
                {kOrqConfigurationChange, "Plate Hotel Hotel_2 device removed from the configuration."},
                {kOrqConfigurationChange,
                 "Plate Hotel Hotel_1 connection was changed from \"COM1\" to \"COM\\n2\"."},
                {kOrqConfigurationChange,
                 "Plate Hotel Hotel_1 deck plate was changed from \"\" to \"Deck1[4]\"."},
                Saved(1)}));

  // A replacement that fails: its records stay, and are shown as not applied.
  manager_->FindIntegrationDevice(first)->SetSetupInfo("<SystemData><Speed>7</Speed></SystemData>");
  // Returning false for the rename step alone makes the replacement fail there, while the other
  // steps go ahead.
  platform::file::SetReplaceFaultHookForTesting(
      [](ReplaceStep step) { return step != ReplaceStep::kRename; });
  manager_->Save();
  EXPECT_EQ(
      NewRows(),
      (std::vector<Row>{
          {0, "Plate Hotel Hotel_1 setup parameter \"Speed\" was changed from \"5\" to \"7\"."},
          {kOrqConfigurationSaveFailed,
           "Configuration not saved: file \"" + QuotedFilePath() + "\" could not be replaced."}}));
  const OrqAuditVerification report = Verify();
  // Only the setup record counts as not applied; the failure event that follows it is counted in
  // failedSaves instead.
  EXPECT_EQ(report.notApplied, 1);
  EXPECT_EQ(report.failedSaves, 1);
  // Zero means no such row was found: a failed save leaves the trail itself consistent.
  EXPECT_EQ(report.firstBrokenId, 0);
  EXPECT_EQ(report.firstAnchorMismatchId, 0);
}

TEST_F(SaveAuditTest, ADeviceTheLoadDroppedIsRecordedAsDroppedWhenTheSaveLeavesItOut) {
  const std::string kept = AddDevice(hotel_);
  manager_->FindIntegrationDevice(kept)->SetConnection("COM1");
  manager_->FindIntegrationDevice(kept)->SetSetupInfo("<SystemData><Speed>5</Speed></SystemData>");
  ASSERT_TRUE(manager_->Save());
  std::string bytes;
  ASSERT_TRUE(platform::file::ReadBytes(FilePath(), &bytes));
  const std::string gone =
      "\t<Device>\r\n\t\t<Type>Gone Type</Type>\r\n\t\t<InstanceName>Gone_1</InstanceName>\r\n"
      "\t\t<DllName></DllName>\r\n\t\t<Connection>COM3</Connection>\r\n\t\t<DeckPosition>"
      "</DeckPosition>\r\n\t\t<SetupInfoRoot><SystemData><Speed>1</Speed></SystemData>"
      "</SetupInfoRoot>\r\n\t</Device>\r\n";
  // The entry goes inside the list, just before its closing tag, as a device whose type is not
  // installed.
  bytes.insert(bytes.find("</Devices>"), gone);
  host_.WriteFile("Integrations/Integrations.xml", bytes);
  manager_->Cancel();
  ASSERT_EQ(manager_->GetDroppedDevices().size(), 1u);
  const std::string reason = manager_->GetDroppedDevices()[0].reason;
  // Moves seen_ past everything written so far, so that the next call returns the rows of the
  // second save alone.
  NewRows();

  manager_->Save();
  const std::vector<Row> rows = NewRows();
  // The load's reason is one line in the record: its line break escaped.
  std::string oneLine = reason;
  // Needs a line break in the reason, since replace throws when find returns npos. Just the first
  // one is escaped.
  oneLine.replace(oneLine.find('\n'), 1, "\\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (Row{kOrqConfigurationChange,
                          "Gone Type Gone_1 device dropped by the last load and removed from "
                          "the configuration: " + oneLine}));
  EXPECT_EQ(rows[2].kind, kOrqConfigurationSaved);
  for (const Row& row : rows) {
    // The full stop matters: the dropped record has a colon after "configuration", so this matches
    // only the wording for a device that a user removed.
    EXPECT_EQ(row.text.find("removed from the configuration."), std::string::npos) << row;
  }
  EXPECT_NE(manager_->FindIntegrationDevice(kept), nullptr);
}

TEST_F(SaveAuditTest, ASaveOfManyDevicesIsOneCommitAndASaveWithoutSecurityWritesNothing) {
  for (int i = 0; i < 60; ++i) {
    manager_->FindIntegrationDevice(AddDevice(hotel_))
        ->SetSetupInfo("<SystemData><Speed>1</Speed><Motor current=\"2\" limit=\"3\"/></SystemData>");
  }
  const std::size_t anchored = AnchorLines();
  ASSERT_TRUE(manager_->Save());
  // The 180 setup records and 60 additions in one commit, the saved event in
  // another.
  EXPECT_EQ(NewRows().size(), 241u);
  EXPECT_EQ(AnchorLines(), anchored + 2);
  EXPECT_EQ(Verify().notApplied, 0);

  // Beside the trail, turning it off is a record of its own.
  host_.SetEnhancedSecurity(false);
  const std::vector<Row> switched = NewRows();
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].kind, kOrqSecuritySwitched);
  AddDevice(hotel_);
  ASSERT_TRUE(manager_->Save());
  EXPECT_EQ(NewRows(), std::vector<Row>{});
}

}  // namespace

namespace {

// The flushes (fsync, fdatasync, sync_file_range) that a run of
// integration-host makes on what lies below `below` (its files, and itself
// as a directory), one strace line each; nullopt when strace cannot trace
// here.
std::optional<std::vector<std::string>> Flushes(testing_support::HostTree& tree,
                                                const std::vector<std::string>& arguments,
                                                const std::string& below) {
  const std::string trace = tree.Host().PathOf("strace.txt");
  std::vector<std::string> command = {"-f", "-y", "-o", trace, "-e",
                                      "trace=fsync,fdatasync,sync_file_range", tree.HostProgram()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const testing_support::ProgramRun run = testing_support::RunProgram("/usr/bin/strace", command);
  std::string lines;
  if (run.exitCode != 0 || !platform::file::ReadBytes(trace, &lines)) return std::nullopt;
  std::vector<std::string> flushes;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    const std::string line = lines.substr(at, end - at);
    if (line.find("<" + below + "/") != std::string::npos ||
        line.find("<" + below + ">") != std::string::npos) {
      flushes.push_back(line);
    }
    at = end + 1;
  }
  return flushes;
}

// The flushes of a run on the audit trail's files; -1 when strace cannot
// trace here.
int AuditTrailFlushes(testing_support::HostTree& tree, const std::vector<std::string>& arguments) {
  const auto flushes = Flushes(tree, arguments, tree.Host().PathOf("Security"));
  return flushes ? static_cast<int>(flushes->size()) : -1;
}

bool CanTrace() {
  return platform::path::kSeparator == '/' && std::filesystem::exists("/usr/bin/strace");
}

// A read-only command writes nothing durably: the events of the updater's
// start are one transaction that does not wait for the disk.
TEST(AuditTrailFlushes, AReadOnlyCommandMakesNoFlushAndWritesItsEventsTogether) {
  if (!CanTrace()) GTEST_SKIP() << "needs strace, which traces POSIX processes";
  testing_support::HostTree tree;
  ASSERT_EQ(tree.Run({"add", "Plate Hotel"}).exitCode, 0u);
  const std::size_t eventsBefore = orqextapp_testing::ReadEvents().size();
  const int flushes = AuditTrailFlushes(tree, {"list"});
  if (flushes < 0) GTEST_SKIP() << "strace cannot trace a program here";
  EXPECT_EQ(flushes, 0);
  const std::vector<orqextapp_testing::Event> events = orqextapp_testing::ReadEvents();
  ASSERT_EQ(events.size(), eventsBefore + 3) << "the updater's announcement and both phases";
  EXPECT_EQ(events.back().processId, events[eventsBefore].processId);
}

// A secure save makes few flushes: its records are durable (the log, then
// the anchor) before the file is replaced, the file and its directory entry
// are durable before the outcome is written, and the outcome, the
// checkpoint and a second look at the directory wait for no disk. Left out
// of the count: the component's own state store, and the history, which
// keeps the replaced file under a name in a directory of its own.
TEST(AuditTrailFlushes, ASecureSaveFlushesOnlyWhatOrdersTheRecordsAndTheFile) {
  if (!CanTrace()) GTEST_SKIP() << "needs strace, which traces POSIX processes";
  testing_support::HostTree tree;
  ASSERT_EQ(tree.Run({"add", "Plate Hotel"}).exitCode, 0u);
  ASSERT_EQ(tree.Run({"add", "Plate Hotel"}).exitCode, 0u);
  const std::string security = "<" + tree.Host().PathOf("Security");
  for (const char* value : {"31", "32"}) {
    SCOPED_TRACE(value);
    const auto traced =
        Flushes(tree, {"setup", "Hotel_1", "--set", std::string("Temperature=") + value}, tree.Root());
    if (!traced) GTEST_SKIP() << "strace cannot trace a program here";
    std::vector<std::string> flushes;
    std::string shown;
    int onTheTrail = 0;
    for (const std::string& line : *traced) {
      // A range written back without waiting for it is no flush.
      if (line.find("/SimulatedState") != std::string::npos ||
          line.find(".history>") != std::string::npos ||
          line.find("SYNC_FILE_RANGE_WRITE)") != std::string::npos) {
        continue;
      }
      flushes.push_back(line);
      shown += line + "\n";
      if (line.find(security) != std::string::npos) ++onTheTrail;
    }
    EXPECT_LE(flushes.size(), 4u) << shown;
    EXPECT_EQ(onTheTrail, 2) << "the log and the anchor, once each\n" << shown;
  }
  std::int32_t lastKind = -1;
  OrqReadAuditTrail(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        *static_cast<std::int32_t*>(context) = row->kind;
        return 0;
      },
      &lastKind);
  EXPECT_EQ(lastKind, kOrqConfigurationSaved) << "the outcome, written without a flush";
  OrqAuditVerification report{};
  ASSERT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
  EXPECT_EQ(report.sound, 1);
  EXPECT_EQ(report.notApplied, 0);
}

}  // namespace
