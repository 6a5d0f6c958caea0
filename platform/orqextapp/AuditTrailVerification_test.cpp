// What verification makes of a trail that someone who can write the
// database and the anchor, but does not hold the key, has rewritten with an
// intact chain: every row after the first keyed one must carry the key's
// MAC, an emptied anchor and rows behind the anchor are findings, and a row
// written while the key could not be read is named.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "platform/orqextapp/RawDatabaseTesting.h"
#include "tests/fixtures/TestHost.h"

namespace {

using orqextapp_testing::DatabasePath;
using orqextapp_testing::RawDatabase;
using testing_support::TestHost;

OrqAuditVerification Verify() {
  OrqAuditVerification report{};
  EXPECT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
  return report;
}

// The chain hash of an audit record as the trail's format defines it, made
// here from its definition: SHA-256 over length-prefixed fields.
std::string ChainHash(const std::string& previous, std::int64_t id,
                      const std::array<std::string, 4>& fields) {
  std::string message;
  const auto add = [&message](const std::string& field) {
    std::uint64_t size = field.size();
    for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>((size >> shift) & 0xFF);
    message += field;
  };
  add("orqextapp-audit-1");
  add(previous);
  add(std::to_string(id));
  for (const std::string& field : fields) add(field);
  char hex[65] = {};
  EXPECT_EQ(OrqSha256Hex(message.data(), message.size(), hex), kOrqOk);
  return hex;
}

// What a forger without the key does after changing rows: the chain
// recomputed from `fromId` on, the MAC of every recomputed row set to `mac`
// (it cannot make a valid one), and, unless `anchorToo` is false, the anchor
// rewritten to vouch for the new rows.
void Rechain(const std::string& database, std::int64_t fromId, const std::string& mac,
             bool anchorToo = true) {
  RawDatabase raw(database);
  sqlite3_stmt* select = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw.Get(),
                               "SELECT id, time, user, host, record, hash FROM audit_records"
                               " ORDER BY id",
                               -1, &select, nullptr),
            SQLITE_OK);
  struct Row {
    std::int64_t id;
    std::string hash;
  };
  std::vector<Row> rows;
  std::string previous;
  while (sqlite3_step(select) == SQLITE_ROW) {
    const auto text = [select](int column) {
      const unsigned char* value = sqlite3_column_text(select, column);
      return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    const std::int64_t id = sqlite3_column_int64(select, 0);
    std::string hash = text(5);
    if (id >= fromId) hash = ChainHash(previous, id, {text(1), text(2), text(3), text(4)});
    rows.push_back({id, hash});
    previous = hash;
  }
  sqlite3_finalize(select);
  for (const Row& row : rows) {
    if (row.id < fromId) continue;
    ASSERT_EQ(raw.Execute("UPDATE audit_records SET hash = '" + row.hash + "', mac = '" + mac +
                          "' WHERE id = " + std::to_string(row.id)),
              SQLITE_OK);
  }
  if (!anchorToo) return;
  std::ofstream anchor(database + ".anchor", std::ios::trunc);
  for (const Row& row : rows) anchor << row.id << ' ' << row.hash << '\n';
}

const char* kInsertForged =
    "INSERT INTO audit_records(id, time, user, host, record, hash, kind, applies_from,"
    " applies_to, mac) VALUES(6, '2030-01-01T00:00:00.000Z', 'u', 'h', 'forged', '', 0, 0, 0, '')";

// Five records in `host`, with the key or without, the append-only
// triggers made inert as a forger would.
void WriteTrail(TestHost& host, bool keyed) {
  host.SetEnhancedSecurity(true);
  if (keyed) {
    host.WriteFile("Security/Audit.key", "0123456789abcdef0123456789abcdef");
    ASSERT_EQ(::chmod(host.PathOf("Security/Audit.key").c_str(), 0600), 0);
    host.WriteFile("Security/EnhancedSecurity.ini",
                   "[EnhancedSecurity]\nEnabled=1\nAuditKeyFile=Audit.key\n");
  }
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(OrqAddSystemAuditRecord(("record " + std::to_string(i)).c_str()), kOrqOk);
  }
  const OrqAuditVerification report = Verify();
  ASSERT_EQ(report.sound, 1);
  ASSERT_EQ(report.keyChecked, keyed ? 1 : 0);
  RawDatabase raw(DatabasePath());
  // Put back by name, so that only what each case does is found.
  ASSERT_EQ(raw.Execute("DROP TRIGGER audit_records_no_update;"
                        "DROP TRIGGER audit_records_no_delete;"
                        "CREATE TRIGGER audit_records_no_update BEFORE UPDATE ON audit_records"
                        " WHEN 0 BEGIN SELECT 1; END;"
                        "CREATE TRIGGER audit_records_no_delete BEFORE DELETE ON audit_records"
                        " WHEN 0 BEGIN SELECT 1; END;"),
            SQLITE_OK);
}

void Sql(const std::string& statement) {
  RawDatabase raw(DatabasePath());
  ASSERT_EQ(raw.Execute(statement), SQLITE_OK) << statement;
}

// The anchor without its lines after the first `keep`.
void KeepAnchorLines(int keep) {
  std::ifstream in(DatabasePath() + ".anchor");
  std::string line, kept;
  for (int i = 0; i < keep && std::getline(in, line); ++i) kept += line + "\n";
  in.close();
  std::ofstream(DatabasePath() + ".anchor", std::ios::trunc) << kept;
}

// Each case is a forgery that the chain and a rewritten anchor both pass;
// the key's MAC is what shows it.
TEST(Verification, EveryRowAfterTheFirstKeyedOneNeedsTheKeysMac) {
  struct Case {
    const char* what;
    std::function<void()> forge;
    std::int64_t rowsMissingMac;
    std::int64_t firstMissingMacId;
    std::int32_t noKeyedRecord;
    std::int64_t writtenWithoutKey;
  };
  const Case cases[] = {
      {"a record edited, its MAC and those after it blanked",
       [] {
         Sql("UPDATE audit_records SET record = 'edited' WHERE id = 3");
         Rechain(DatabasePath(), 3, "");
       },
       3, 3, 0, 0},
      {"the first record edited, every MAC blanked",
       [] {
         Sql("UPDATE audit_records SET record = 'edited' WHERE id = 1");
         Rechain(DatabasePath(), 1, "");
       },
       0, 0, 1, 0},
      {"a record deleted",
       [] {
         Sql("DELETE FROM audit_records WHERE id = 3");
         Rechain(DatabasePath(), 4, "");
       },
       2, 4, 0, 0},
      {"a record inserted",
       [] {
         Sql("UPDATE audit_records SET id = -id WHERE id >= 3");
         Sql("UPDATE audit_records SET id = 1 - id WHERE id < 0");
         Sql("INSERT INTO audit_records(id, time, user, host, record, hash) "
               "SELECT 3, time, user, host, 'inserted', '' FROM audit_records WHERE id = 2");
         Rechain(DatabasePath(), 3, "");
       },
       4, 3, 0, 0},
      {"a forged record appended",
       [] {
         Sql(kInsertForged);
         Rechain(DatabasePath(), 6, "");
       },
       1, 6, 0, 0},
      {"a forged record appended as written without the key",
       [] {
         Sql(kInsertForged);
         Rechain(DatabasePath(), 6, "written without the key");
       },
       0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    ASSERT_NO_FATAL_FAILURE(WriteTrail(host, true));
    ASSERT_NO_FATAL_FAILURE(c.forge());
    const OrqAuditVerification report = Verify();
    EXPECT_EQ(report.firstBrokenId, 0) << "the forged chain is intact";
    EXPECT_EQ(report.firstAnchorMismatchId, 0) << "and so is the forged anchor";
    EXPECT_EQ(report.firstBadMacId, 0);
    EXPECT_EQ(report.rowsMissingMac, c.rowsMissingMac);
    EXPECT_EQ(report.firstMissingMacId, c.firstMissingMacId);
    EXPECT_EQ(report.noKeyedRecord, c.noKeyedRecord);
    EXPECT_EQ(report.rowsWrittenWithoutKey, c.writtenWithoutKey);
    EXPECT_EQ(report.sound, 0);
  }
}

// Without a key, the anchor is what vouches for the rows: an anchor emptied
// or left behind by appended rows is a finding.
TEST(Verification, TheAnchorMustVouchForEveryRow) {
  struct Case {
    const char* what;
    std::function<void()> forge;
    std::int32_t anchorEmpty;
    std::int64_t beyond;
    std::int64_t firstAnchorMismatchId;
  };
  const auto emptyAnchor = [] { std::ofstream(DatabasePath() + ".anchor", std::ios::trunc).close(); };
  const Case cases[] = {
      {"the anchor emptied", [&] { emptyAnchor(); }, 1, 5, 0},
      {"the last rows cut and the anchor emptied",
       [&] {
         Sql("DELETE FROM audit_records WHERE id > 3");
         emptyAnchor();
       },
       1, 3, 0},
      {"a forged record appended with its chained hash",
       [] {
         Sql(kInsertForged);
         Rechain(DatabasePath(), 6, "", false);
       },
       0, 1, 0},
      {"a forged record appended, the anchor's last line cut off",
       [] {
         Sql(kInsertForged);
         Rechain(DatabasePath(), 6, "", true);
         KeepAnchorLines(5);
       },
       0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    ASSERT_NO_FATAL_FAILURE(WriteTrail(host, false));
    ASSERT_NO_FATAL_FAILURE(c.forge());
    const OrqAuditVerification report = Verify();
    EXPECT_EQ(report.firstBrokenId, 0);
    EXPECT_EQ(report.anchorPresent, 1);
    EXPECT_EQ(report.anchorEmpty, c.anchorEmpty);
    EXPECT_EQ(report.rowsBeyondAnchor, c.beyond);
    EXPECT_EQ(report.rowsBeyondAnchorUnvouched, c.beyond);
    EXPECT_EQ(report.firstAnchorMismatchId, c.firstAnchorMismatchId);
    EXPECT_EQ(report.sound, 0);
  }
}

// A crash between a commit and its anchor line leaves one batch behind the
// anchor: with the key its rows are vouched for and reported, and the next
// write anchors them.
TEST(Verification, KeyedRowsBehindTheAnchorAreReportedNotFailed) {
  TestHost host;
  ASSERT_NO_FATAL_FAILURE(WriteTrail(host, true));
  KeepAnchorLines(4);
  OrqAuditVerification report = Verify();
  EXPECT_EQ(report.anchoredRecords, 4);
  EXPECT_EQ(report.rowsBeyondAnchor, 1);
  EXPECT_EQ(report.rowsBeyondAnchorUnvouched, 0);
  EXPECT_EQ(report.sound, 1);
  ASSERT_EQ(OrqAddSystemAuditRecord("record 6"), kOrqOk);
  report = Verify();
  EXPECT_EQ(report.rowsBeyondAnchor, 0);
  EXPECT_EQ(report.anchoredRecords, 6);
  EXPECT_EQ(report.sound, 1);
}

// A key named over a trail written without one: nothing vouches for the
// old rows until the next row, whose MAC covers their chain; a key setting
// removed leaves the MACs unchecked, which is a finding too.
TEST(Verification, AKeyNamedLaterVouchesFromItsFirstRowOn) {
  TestHost host;
  ASSERT_NO_FATAL_FAILURE(WriteTrail(host, false));
  host.WriteFile("Security/Audit.key", "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(::chmod(host.PathOf("Security/Audit.key").c_str(), 0600), 0);
  host.WriteFile("Security/EnhancedSecurity.ini",
                  "[EnhancedSecurity]\nEnabled=1\nAuditKeyFile=Audit.key\n");
  OrqAuditVerification report = Verify();
  EXPECT_EQ(report.noKeyedRecord, 1);
  EXPECT_EQ(report.sound, 0);
  ASSERT_EQ(OrqAddSystemAuditRecord("record 6"), kOrqOk);
  report = Verify();
  EXPECT_EQ(report.firstKeyedId, 6);
  EXPECT_EQ(report.rowsWithoutMac, 5);
  EXPECT_EQ(report.rowsMissingMac, 0);
  EXPECT_EQ(report.sound, 1);

  host.WriteFile("Security/EnhancedSecurity.ini", "[EnhancedSecurity]\nEnabled=1\n");
  report = Verify();
  EXPECT_EQ(report.macsUnchecked, 1);
  EXPECT_EQ(report.sound, 0);
}

}  // namespace
