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
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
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

// A direct connection to the database, behind the library's back.
class RawDatabase final {
 public:
  explicit RawDatabase(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
  }
  ~RawDatabase() { sqlite3_close(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  int Execute(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  std::string Text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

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
  RawDatabase raw(DatabasePath());
  for (const char* sql : {"UPDATE audit_records SET record = 'forged' WHERE id = 1",
                          "UPDATE audit_records SET hash = ''", "DELETE FROM audit_records",
                          "DELETE FROM audit_records WHERE id = 2",
                          "UPDATE events SET program = 'other'", "DELETE FROM events"}) {
    EXPECT_EQ(raw.Execute(sql) & 0xFF, SQLITE_CONSTRAINT) << sql;
  }
  EXPECT_EQ(raw.Text("SELECT group_concat(record, ',') FROM audit_records"), "one,two");
  EXPECT_EQ(raw.Text("SELECT COUNT(*) FROM events"), "1");
  EXPECT_EQ(FirstBrokenRow(), 0);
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
       "INSERT INTO audit_records VALUES(6, '2030-01-01T00:00:00.000Z', 'u', 'h', 'x', "
       "(SELECT hash FROM audit_records WHERE id = 5))",
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    host.SetEnhancedSecurity(true);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(OrqAddSystemAuditRecord(("record " + std::to_string(i)).c_str()), kOrqOk);
    }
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

TEST_F(AuditTrail, UnwritableDatabaseIsReportedOnceAndLosesNothing) {
  Append("before");
  Append("also before");
  const std::string good = DatabasePath();

  // A path below a regular file cannot be opened, whoever runs the test.
  const std::string blocked = host_.SettingsPath() + "/AuditTrail.db";
  host_.WriteFile("Security/EnhancedSecurity.ini",
                  "[EnhancedSecurity]\nEnabled=1\nMode=2\nAuditDatabase=" + blocked + "\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OrqAddSystemAuditRecord("lost 1"), kOrqFailed);
  EXPECT_EQ(OrqAddSystemAuditRecord("lost 2"), kOrqFailed);
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceAnnounceStart, "Tool"), kOrqFailed);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOccurrences(reported, "cannot be written"), 1u) << reported;
  EXPECT_EQ(CountOccurrences(reported, blocked), 1u) << reported;
  EXPECT_NE(OrqReadAuditRecords([](void*, const OrqAuditRecordRow*) { return 0; }, nullptr),
            kOrqOk);

  // A file that is not a database is reported (once, under its own path) and
  // left exactly as it was.
  const std::string garbage = "this is not an SQLite database, and it stays as it is\n";
  host_.WriteFile("Security/NotADatabase.db", garbage);
  host_.WriteFile("Security/EnhancedSecurity.ini",
                  "[EnhancedSecurity]\nEnabled=1\nAuditDatabase=NotADatabase.db\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OrqAddSystemAuditRecord("lost 3"), kOrqFailed);
  EXPECT_EQ(OrqAddSystemAuditRecord("lost 4"), kOrqFailed);
  const std::string second = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOccurrences(second, "NotADatabase.db"), 1u) << second;
  EXPECT_EQ(ReadFile(host_.Root() + "/Security/NotADatabase.db"), garbage);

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

}  // namespace
