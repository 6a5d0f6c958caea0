// The audit trail: records round trip with who, where and when; the chain
// shows tampering; the tables refuse changes; concurrent appenders keep one
// chain; an unusable database is reported once and loses nothing.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "platform/orqextapp/RawDatabaseTesting.h"
#include "tests/fixtures/TestHost.h"

namespace {

using orqextapp_testing::DatabasePath;
using orqextapp_testing::FirstBrokenRow;
using orqextapp_testing::ReadEvents;
using orqextapp_testing::ReadRecords;
using orqextapp_testing::Record;
using testing_support::TestHost;

std::string ExpectedUser() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry ? entry->pw_name : "uid " + std::to_string(::getuid());
}

std::string ExpectedHost() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Seconds since the epoch of an ISO 8601 UTC time with milliseconds; -1 when
// the text has another form.
long long ParseUtc(const std::string& text) {
  static const std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
  if (!std::regex_match(text, form)) return -1;
  std::tm parts{};
  int milliseconds = 0;
  std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon,
              &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<long long>(::timegm(&parts));
}

using orqextapp_testing::RawDatabase;

class AuditTrail : public ::testing::Test {
 protected:
  void SetUp() override { host_.SetEnhancedSecurity(true); }

  void Append(const std::string& text) { ASSERT_EQ(OrqAddSystemAuditRecord(text.c_str()), kOrqOk); }

  TestHost host_;
};

TEST_F(AuditTrail, RecordsRoundTripWithUserHostAndTime) {
  const std::vector<std::string> texts = {
      "Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"5\".",
      "first line\nsecond line\r\nthird line\rfourth",
      "Gr\xC3\xBC\xC3\x9F" "e; DROP TABLE audit_records; -- ' \" %s %n",
      "",
  };
  const long long before = static_cast<long long>(std::time(nullptr));
  for (const std::string& text : texts) Append(text);
  const long long after = static_cast<long long>(std::time(nullptr));

  std::int32_t status = -1;
  const std::vector<Record> records = ReadRecords(&status);
  ASSERT_EQ(status, kOrqOk);
  ASSERT_EQ(records.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(records[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(records[i].text, texts[i]);
    EXPECT_EQ(records[i].user, ExpectedUser());
    EXPECT_EQ(records[i].host, ExpectedHost());
    const long long at = ParseUtc(records[i].time);
    EXPECT_GE(at, before) << records[i].time;
    EXPECT_LE(at, after) << records[i].time;
    EXPECT_EQ(records[i].hash.size(), 64u);
  }
  EXPECT_EQ(FirstBrokenRow(), 0);
  EXPECT_EQ(DatabasePath(), host_.Root() + "/Security/AuditTrail.db");

  // The record with line breaks is one row; the file is in WAL mode.
  RawDatabase raw(DatabasePath());
  EXPECT_EQ(raw.Text("SELECT COUNT(*) FROM audit_records"), "4");
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(ReadEvents().empty());
}

TEST_F(AuditTrail, ReadingBeforeAnyRecordAndNullRecord) {
  std::int32_t status = -1;
  EXPECT_TRUE(ReadRecords(&status).empty());
  EXPECT_EQ(status, kOrqNoAuditTrail);
  std::int64_t broken = -1;
  EXPECT_EQ(OrqVerifyAuditTrail(&broken), kOrqNoAuditTrail);
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(OrqAddSystemAuditRecord(nullptr), kOrqInvalidArgument);
  EXPECT_EQ(OrqReadAuditRecords(nullptr, nullptr), kOrqInvalidArgument);
}

TEST_F(AuditTrail, ManyRecordsVerify) {
  for (int i = 0; i < 500; ++i) Append("record " + std::to_string(i));
  const std::vector<Record> records = ReadRecords();
  ASSERT_EQ(records.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(records[static_cast<std::size_t>(i)].text, "record " + std::to_string(i));
  }
  EXPECT_EQ(FirstBrokenRow(), 0);
}

TEST_F(AuditTrail, RecordsAreWrittenWhileEnhancedSecurityIsOff) {
  host_.SetEnhancedSecurity(false);
  Append("kept although the switch is off");
  ASSERT_EQ(ReadRecords().size(), 1u);
}

TEST_F(AuditTrail, TablesRefuseUpdateAndDelete) {
  Append("one");
  Append("two");
  ASSERT_EQ(OrqExtExecDllProcEx(kOrqServiceAnnounceStart, "Tool"), kOrqOk);
  ASSERT_EQ(OrqExtExecDllProcEx(kOrqServiceProcessCreation, 2), kOrqOk);
  RawDatabase raw(DatabasePath());
  for (const char* sql : {"UPDATE audit_records SET record = 'forged' WHERE id = 1",
                          "UPDATE audit_records SET hash = ''", "DELETE FROM audit_records",
                          "DELETE FROM audit_records WHERE id = 2",
                          "UPDATE events SET program = 'other'", "DELETE FROM events"}) {
    EXPECT_EQ(raw.Execute(sql) & 0xFF, SQLITE_CONSTRAINT) << sql;
  }
  EXPECT_EQ(raw.Text("SELECT group_concat(record, ',') FROM audit_records"), "one,two");
  EXPECT_EQ(raw.Text("SELECT COUNT(*) FROM events"), "2");
  EXPECT_EQ(FirstBrokenRow(), 0);
}

// A trail of the five records "record 1" to "record 5" in `host`.
void WriteFiveRecords(TestHost& host) {
  host.SetEnhancedSecurity(true);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(OrqAddSystemAuditRecord(("record " + std::to_string(i)).c_str()), kOrqOk);
  }
}

// Each case tampers with a trail of five records, triggers dropped, and names
// the row that verification must report.
TEST(AuditTrailTampering, FindsTheFirstBrokenRow) {
  struct Case {
    const char* what;
    const char* sql;
    std::int64_t broken;
  };
  const Case cases[] = {
      {"record text", "UPDATE audit_records SET record = 'forged' WHERE id = 3", 3},
      {"time", "UPDATE audit_records SET time = '2000-01-01T00:00:00.000Z' WHERE id = 2", 2},
      {"user", "UPDATE audit_records SET user = 'mallory' WHERE id = 5", 5},
      {"stored hash", "UPDATE audit_records SET hash = upper(hash) WHERE id = 4", 4},
      {"field boundary moved",
       "UPDATE audit_records SET user = user || substr(host, 1, 1), host = substr(host, 2)"
       " WHERE id = 1",
       1},
      {"text moved into host",
       "UPDATE audit_records SET host = host || record, record = '' WHERE id = 2", 2},
      {"row removed", "DELETE FROM audit_records WHERE id = 3", 4},
      {"first row removed", "DELETE FROM audit_records WHERE id = 1", 2},
      {"ids renumbered", "UPDATE audit_records SET id = id + 10 WHERE id = 5", 15},
      {"row appended with a made-up hash",
       "INSERT INTO audit_records(id, time, user, host, record, hash)"
       " VALUES(6, '2030-01-01T00:00:00.000Z', 'u', 'h', 'x', "
       "(SELECT hash FROM audit_records WHERE id = 5))",
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    ASSERT_NO_FATAL_FAILURE(WriteFiveRecords(host));
    ASSERT_EQ(FirstBrokenRow(), 0);
    {
      RawDatabase raw(DatabasePath());
      ASSERT_EQ(raw.Execute("DROP TRIGGER audit_records_no_update"), SQLITE_OK);
      ASSERT_EQ(raw.Execute("DROP TRIGGER audit_records_no_delete"), SQLITE_OK);
      ASSERT_EQ(raw.Execute(c.sql), SQLITE_OK);
    }
    EXPECT_EQ(FirstBrokenRow(), c.broken);
  }
}

// Processes that append at the same time interleave their records into one
// intact chain with consecutive ids.
TEST_F(AuditTrail, ConcurrentProcessesKeepOneChain) {
  constexpr int kProcesses = 4;
  constexpr int kRecordsEach = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int i = 0; i < kRecordsEach; ++i) {
        const std::string text = "process " + std::to_string(p) + " record " + std::to_string(i);
        if (OrqAddSystemAuditRecord(text.c_str()) != kOrqOk) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<Record> records = ReadRecords();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kProcesses * kRecordsEach));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].id, static_cast<std::int64_t>(i + 1));
  }
  EXPECT_EQ(FirstBrokenRow(), 0);
  // The anchor follows every process's commits, each line whole.
  OrqAuditVerification report{};
  ASSERT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
  EXPECT_EQ(report.anchoredRecords, kProcesses * kRecordsEach);
  EXPECT_EQ(report.firstAnchorMismatchId, 0);
  EXPECT_EQ(report.anchorDamaged, 0);
}

std::size_t CountOccurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(AuditTrail, EveryLostRecordIsReportedCountedAndLoggedAndNothingIsLost) {
  Append("before");
  Append("also before");
  const std::string good = DatabasePath();
  const std::int64_t failedBefore = OrqGetAuditFailureCount();

  // A path below a regular file cannot be opened, whoever runs the test.
  const std::string blocked = host_.SettingsPath() + "/AuditTrail.db";
  host_.WriteFile("Security/EnhancedSecurity.ini",
                  "[EnhancedSecurity]\nEnabled=1\nMode=2\nAuditDatabase=" + blocked + "\n");
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(OrqAddSystemAuditRecord("lost 1"), kOrqFailed);
    EXPECT_EQ(OrqAddSystemAuditRecord("lost\n2"), kOrqFailed);
  }
  // A start's event rows are kept until it ends, then written (and here
  // reported) together.
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceAnnounceStart, "Tool"), kOrqOk);
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceProcessCreation, 2), kOrqFailed);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  // Each record, every time, on a line of its own.
  EXPECT_EQ(CountOccurrences(reported, "cannot be written"), 7u) << reported;
  EXPECT_EQ(CountOccurrences(reported, "record lost: lost 1\n"), 3u) << reported;
  EXPECT_EQ(CountOccurrences(reported, "record lost: lost\\n2\n"), 3u) << reported;
  EXPECT_EQ(OrqGetAuditFailureCount() - failedBefore, 6);
  EXPECT_NE(OrqReadAuditRecords([](void*, const OrqAuditRecordRow*) { return 0; }, nullptr),
            kOrqOk);

  // A file that is not a database is reported for each record and left
  // exactly as it was; the failure log beside it keeps the lost records.
  const std::string garbage = "this is not an SQLite database, and it stays as it is\n";
  host_.WriteFile("Security/NotADatabase.db", garbage);
  host_.WriteFile("Security/EnhancedSecurity.ini",
                  "[EnhancedSecurity]\nEnabled=1\nAuditDatabase=NotADatabase.db\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OrqAddSystemAuditRecord("lost 3"), kOrqFailed);
  EXPECT_EQ(OrqAddSystemAuditRecord("lost 4"), kOrqFailed);
  const std::string second = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOccurrences(second, "NotADatabase.db"), 2u) << second;
  EXPECT_EQ(ReadFile(host_.Root() + "/Security/NotADatabase.db"), garbage);
  const std::string log = ReadFile(host_.Root() + "/Security/NotADatabase.db.failures");
  EXPECT_EQ(CountOccurrences(log, "\n"), 2u) << log;
  EXPECT_NE(log.find("\tlost 3\n"), std::string::npos) << log;
  OrqAuditVerification report{};
  EXPECT_EQ(OrqVerifyAuditTrailReport(&report), kOrqFailed);

  host_.SetEnhancedSecurity(true);
  ASSERT_EQ(DatabasePath(), good);
  const std::vector<Record> records = ReadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "before");
  EXPECT_EQ(records[1].text, "also before");
  Append("after");
  EXPECT_EQ(ReadRecords().size(), 3u);
  EXPECT_EQ(FirstBrokenRow(), 0);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

OrqAuditVerification Verify(std::int32_t expected = kOrqOk) {
  OrqAuditVerification report{};
  EXPECT_EQ(OrqVerifyAuditTrailReport(&report), expected);
  return report;
}

// A batch is one transaction: nothing is visible before its end, then all of
// it with consecutive ids and one anchor line; a saved event speaks for it.
TEST_F(AuditTrail, ABatchIsOneCommitAndASavedEventAppliesIt) {
  Append("single");
  const std::string anchor = DatabasePath() + ".anchor";
  ASSERT_EQ(Lines(ReadFile(anchor)).size(), 1u) << "a single record is anchored on return";
  // A line that a crash cut short stays a line of its own.
  std::ofstream(anchor, std::ios::app) << "2 0a1b";
  ASSERT_EQ(OrqBeginAuditBatch(), kOrqOk);
  ASSERT_EQ(OrqBeginAuditBatch(), kOrqOk);  // nested pairs count once
  Append("one");
  ASSERT_EQ(OrqEndAuditBatch(), kOrqOk);
  Append("two");
  ASSERT_EQ(OrqAddConfigurationEvent(kOrqConfigurationChange, "device Hotel_2 removed"), kOrqOk);
  Append("three");
  EXPECT_EQ(ReadRecords().size(), 1u) << "nothing is written before the batch ends";
  ASSERT_EQ(OrqEndAuditBatch(), kOrqOk);
  EXPECT_EQ(OrqEndAuditBatch(), kOrqInvalidArgument);
  EXPECT_EQ(Lines(ReadFile(anchor)).size(), 3u) << "the cut line, then one commit for the batch";

  // Not applied until a saved event speaks for the batch.
  OrqAuditVerification report = Verify();
  EXPECT_EQ(report.records, 5);
  EXPECT_EQ(report.notApplied, 5);
  ASSERT_EQ(OrqAddConfigurationEvent(kOrqConfigurationSaved, "saved"), kOrqOk);
  report = Verify();
  EXPECT_EQ(report.notApplied, 1) << "only the single record before the batch";
  EXPECT_EQ(report.firstNotAppliedId, 1);
  EXPECT_EQ(report.anchoredRecords, 6);
  EXPECT_EQ(report.firstBrokenId, 0);
  EXPECT_EQ(report.firstAnchorMismatchId, 0);
  EXPECT_EQ(report.missingTriggers, 0);
  EXPECT_EQ(report.anchorDamaged, 0);

  // The records reader hands out only what OrqAddSystemAuditRecord received;
  // the trail reader every row with its kind.
  std::vector<std::string> texts;
  for (const Record& record : ReadRecords()) texts.push_back(record.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"single", "one", "two", "three"}));
  std::vector<std::pair<std::int32_t, std::string>> rows;
  OrqReadAuditTrail(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        static_cast<decltype(rows)*>(context)->emplace_back(row->kind, row->text);
        return 0;
      },
      &rows);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[3], (std::pair<std::int32_t, std::string>(kOrqConfigurationChange, "device Hotel_2 removed")));
  EXPECT_EQ(rows[5].first, kOrqConfigurationSaved);

  // A failed save leaves its batch not applied; a batch that cannot be
  // written reports and counts each of its rows.
  OrqBeginAuditBatch();
  Append("four");
  ASSERT_EQ(OrqEndAuditBatch(), kOrqOk);
  ASSERT_EQ(OrqAddConfigurationEvent(kOrqConfigurationSaveFailed, "failed"), kOrqOk);
  report = Verify();
  EXPECT_EQ(report.notApplied, 2);
  EXPECT_EQ(report.failedSaves, 1);
  host_.WriteFile("Security/EnhancedSecurity.ini",
                  "[EnhancedSecurity]\nEnabled=1\nAuditDatabase=" + host_.SettingsPath() + "/x.db\n");
  const std::int64_t failed = OrqGetAuditFailureCount();
  ::testing::internal::CaptureStderr();
  OrqBeginAuditBatch();
  Append("lost a");
  Append("lost b");
  EXPECT_EQ(OrqEndAuditBatch(), kOrqFailed);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(OrqGetAuditFailureCount() - failed, 2);
  EXPECT_EQ(CountOccurrences(reported, "record lost: lost "), 2u) << reported;
  EXPECT_EQ(OrqAddConfigurationEvent(99, "x"), kOrqInvalidArgument);
}

// While a thread holds the trail its writes share one connection, yet each
// is committed and anchored when its call returns; rows that another
// connection writes meanwhile join the same chain, and a database replaced
// during the hold is written anew, not the file that is gone.
TEST_F(AuditTrail, AHeldTrailCommitsEveryWriteAndFollowsAReplacedDatabase) {
  const std::string anchor = DatabasePath() + ".anchor";
  ASSERT_EQ(OrqHoldAuditTrail(), kOrqOk);
  ASSERT_EQ(OrqHoldAuditTrail(), kOrqOk);  // nested pairs count once
  OrqBeginAuditBatch();
  Append("one");
  Append("two");
  ASSERT_EQ(OrqEndAuditBatch(), kOrqOk);
  {
    RawDatabase other(DatabasePath());
    EXPECT_EQ(other.Text("SELECT count(*) FROM audit_records"), "2") << "visible to others at once";
  }
  EXPECT_EQ(Lines(ReadFile(anchor)).size(), 1u);
  // Another writer's row, between the held connection's commits.
  std::thread([] { ASSERT_EQ(OrqAddSystemAuditRecord("elsewhere"), kOrqOk); }).join();
  ASSERT_EQ(OrqAddConfigurationEvent(kOrqConfigurationSaved, "saved"), kOrqOk);
  EXPECT_EQ(Lines(ReadFile(anchor)).size(), 3u);
  OrqAuditVerification report = Verify();
  EXPECT_EQ(report.records, 4);
  EXPECT_EQ(report.firstBrokenId, 0);
  EXPECT_EQ(report.anchoredRecords, 4);
  EXPECT_EQ(report.firstAnchorMismatchId, 0);
  EXPECT_EQ(report.notApplied, 1) << "only the other thread's record";

  // The database moved away while held: the next write goes to a new one at
  // the path.
  const std::string moved = DatabasePath() + ".moved";
  ASSERT_EQ(std::rename(DatabasePath().c_str(), moved.c_str()), 0);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::rename((DatabasePath() + suffix).c_str(), (moved + suffix).c_str());
  }
  Append("after the move");
  EXPECT_EQ(OrqReleaseAuditTrail(), kOrqOk);
  EXPECT_EQ(OrqReleaseAuditTrail(), kOrqOk);
  EXPECT_EQ(OrqReleaseAuditTrail(), kOrqInvalidArgument);
  const std::vector<Record> records = ReadRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "after the move");
  RawDatabase old(moved);
  EXPECT_EQ(old.Text("SELECT count(*) FROM audit_records"), "4");
}

// Each case does what a writer with access to the database alone can do
// after the triggers are dropped; the chain alone sees none of them.
TEST(AuditTrailAnchor, ShowsWhatTheChainCannot) {
  struct Case {
    const char* what;
    std::function<void(const std::string& database)> tamper;
    std::int64_t records;
    std::int64_t mismatch;
    std::int32_t missingTriggers;
    std::int32_t databaseMissing;
  };
  const auto sql = [](const char* statement) {
    return [statement](const std::string& database) {
      RawDatabase raw(database);
      ASSERT_EQ(raw.Execute("DROP TRIGGER audit_records_no_update"), SQLITE_OK);
      ASSERT_EQ(raw.Execute("DROP TRIGGER audit_records_no_delete"), SQLITE_OK);
      ASSERT_EQ(raw.Execute(statement), SQLITE_OK);
    };
  };
  const auto remove = [](bool keepEmptyFile) {
    return [keepEmptyFile](const std::string& database) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database + suffix);
      if (keepEmptyFile) std::ofstream(database).close();
    };
  };
  const Case cases[] = {
      {"last rows deleted", sql("DELETE FROM audit_records WHERE id > 3"), 3, 4, 2, 0},
      {"table emptied", sql("DELETE FROM audit_records"), 0, 1, 2, 0},
      {"table dropped", sql("DROP TABLE audit_records"), 0, 1, 2, 0},
      {"triggers dropped", sql("SELECT 1"), 5, 0, 2, 0},
      {"database emptied", remove(true), 0, 1, 4, 0},
      {"database deleted", remove(false), 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    ASSERT_NO_FATAL_FAILURE(WriteFiveRecords(host));
    // A line that a crash cut short is no damage and no anchor.
    std::ofstream(DatabasePath() + ".anchor", std::ios::app) << "6 0a1b";
    EXPECT_EQ(Verify().anchorDamaged, 0);
    c.tamper(DatabasePath());
    EXPECT_EQ(FirstBrokenRow() > 0, false) << "the chain alone sees nothing";
    const OrqAuditVerification report = Verify();
    EXPECT_EQ(report.firstBrokenId, 0);
    EXPECT_EQ(report.records, c.records);
    EXPECT_EQ(report.anchoredRecords, 5);
    EXPECT_EQ(report.firstAnchorMismatchId, c.mismatch);
    EXPECT_EQ(report.missingTriggers, c.missingTriggers);
    EXPECT_EQ(report.databaseMissing, c.databaseMissing);
  }
}

// A trail rebuilt with an intact chain: the anchor shows it while it is kept;
// with both files replaced, only the key does.
TEST(AuditTrailAnchor, ARecomputedChainIsFoundByTheAnchorOrTheKey) {
  TestHost forger;
  forger.SetEnhancedSecurity(true);
  forger.WriteFile("Security/Other.key", "not the key");
  ::chmod((forger.Root() + "/Security/Other.key").c_str(), 0600);
  forger.WriteFile("Security/EnhancedSecurity.ini",
                   "[EnhancedSecurity]\nEnabled=1\nAuditKeyFile=Other.key\n");
  for (const char* text : {"record 1", "forged", "record 3"}) {
    ASSERT_EQ(OrqAddSystemAuditRecord(text), kOrqOk);
  }
  const std::string forgedDatabase = DatabasePath();

  TestHost host;
  const std::string key = host.Root() + "/Security/Audit.key";
  host.WriteFile("Security/Audit.key", "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  host.WriteFile("Security/EnhancedSecurity.ini",
                 "[EnhancedSecurity]\nEnabled=1\nAuditKeyFile=Audit.key\n");
  // A key that others can read is refused; the record is kept without a MAC,
  // marked as written without the key, and verification names it for good.
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(OrqAddSystemAuditRecord("record 0"), kOrqOk);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "can be read or written by others than its owner; rows are written without a "
                "MAC, marked as written without the key"),
            std::string::npos);
  OrqAuditVerification report = Verify();
  EXPECT_EQ(report.keyProblem, 1);
  EXPECT_EQ(report.rowsWithoutMac, 0);
  EXPECT_EQ(report.rowsWrittenWithoutKey, 1);
  EXPECT_EQ(report.sound, 0);
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  for (const char* text : {"record 1", "record 2"}) ASSERT_EQ(OrqAddSystemAuditRecord(text), kOrqOk);
  report = Verify();
  EXPECT_EQ(report.keyChecked, 1);
  EXPECT_EQ(report.keyProblem, 0);
  EXPECT_EQ(report.firstBadMacId, 0);
  EXPECT_EQ(report.firstKeyedId, 2);
  EXPECT_EQ(report.rowsWrittenWithoutKey, 1);
  EXPECT_EQ(report.firstWrittenWithoutKeyId, 1);
  EXPECT_EQ(report.lastWrittenWithoutKeyId, 1);
  EXPECT_EQ(report.sound, 0);

  // The trail is the database with its write-ahead log.
  const std::string database = DatabasePath();
  for (const char* suffix : {"", "-wal"}) {
    std::filesystem::copy_file(forgedDatabase + suffix, database + suffix,
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove(database + "-shm");
  report = Verify();
  EXPECT_EQ(report.firstBrokenId, 0) << "the forged chain is intact";
  EXPECT_EQ(report.firstAnchorMismatchId, 1);
  EXPECT_EQ(report.firstBadMacId, 1);

  std::filesystem::copy_file(forgedDatabase + ".anchor", database + ".anchor",
                             std::filesystem::copy_options::overwrite_existing);
  report = Verify();
  EXPECT_EQ(report.firstAnchorMismatchId, 0) << "the forged anchor matches the forged trail";
  EXPECT_EQ(report.firstBadMacId, 1) << "but its rows were not keyed with this key";
}

}  // namespace
