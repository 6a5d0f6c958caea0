// The enhanced-security switch: the settings file, its form, and the cache
// that must notice every change of the file and of the variable naming it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/file/File.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "tests/fixtures/TestHost.h"

namespace {

using orqextapp_testing::DatabasePath;
using testing_support::ScopedEnvironment;
using testing_support::TestHost;

// With neither a settings file nor a trail beside its place, the defaults hold: off, mode 0. The
// database path is still derived, from the directory where the settings file would lie.
TEST(EnhancedSecuritySwitch, MissingFileMeansOff) {
  TestHost host;
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 0);
  EXPECT_EQ(OrqGetEnhancedSecurityMode(), 0);
  EXPECT_EQ(DatabasePath(), host.Root() + "/Security/AuditTrail.db");
}

TEST(EnhancedSecuritySwitch, FollowsTheFixtureFile) {
  TestHost host;
  host.SetEnhancedSecurity(true, 2);
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  EXPECT_EQ(OrqGetEnhancedSecurityMode(), 2);
  // The mode reads 0 once the switch is off, whatever Mode the file names. The parser itself keeps
  // the number, so callers cannot learn the configured mode from the mode query while security is
  // off.
  host.SetEnhancedSecurity(false, 2);
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 0);
  EXPECT_EQ(OrqGetEnhancedSecurityMode(), 0);
}

// Rewrites of the same file in place (same inode, same size, very likely the
// same timestamp tick) are all seen.
TEST(EnhancedSecuritySwitch, SeesRewritesWithinOneTimestampTick) {
  TestHost host;
  for (int i = 0; i < 50; ++i) {
    // Starts with on at i = 0 and alternates, so an answer left over from the previous pass is the
    // wrong one and fails at once.
    const bool on = i % 2 == 0;
    host.SetEnhancedSecurity(on);
    ASSERT_EQ(OrqCheckEnhancedSecurityEnabled() != 0, on) << "rewrite " << i;
    // The first query has just filled the cache. As the file changed less than 100 ms ago, that
    // entry is not marked stable and this query reads the file again.
    ASSERT_EQ(OrqCheckEnhancedSecurityEnabled() != 0, on) << "second query " << i;
  }
}

// Once the file has settled the answer comes from the cache; a later rewrite
// still changes it, and so does removing the file.
TEST(EnhancedSecuritySwitch, SeesChangesAfterTheFileSettled) {
  TestHost host;
  host.SetEnhancedSecurity(true);
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  // Longer than the 100 ms settle time in Settings.cpp. Shortening it below that would leave the
  // cache unstable, and the cached path would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  // The query before this one read the settled file again and marked the entry stable; this one
  // can be answered from the cache.
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  host.SetEnhancedSecurity(false);
  // Off takes effect because no audit record was written in this test: with a trail beside the
  // file, Enabled=0 alone would be overruled.
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  host.SetEnhancedSecurity(true);
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  // The cache holds a stable "on" at this point. Removing the file changes its stamp, so the entry
  // no longer matches, and without a trail the defaults apply again.
  ASSERT_EQ(std::remove(host.SettingsPath().c_str()), 0);
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 0);
}

TEST(EnhancedSecuritySwitch, FollowsTheVariableAndTheDefaultPath) {
  TestHost host;
  host.SetEnhancedSecurity(false);
  host.WriteFile("Other/On.ini", "[EnhancedSecurity]\nEnabled=1\nMode=5\n");
  // Lets both files settle, so that the next query caches "off" as stable and the change of
  // variable has a stable entry to displace.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 0);

  // An optional, so that one override can replace another: emplace destroys the old object before
  // it builds the new one, and the overrides do not nest.
  std::optional<ScopedEnvironment> settings;
  settings.emplace("ORQEXTAPP_SETTINGS", host.Root() + "/Other/On.ini");
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  EXPECT_EQ(OrqGetEnhancedSecurityMode(), 5);
  // The default database follows the directory of the settings file in use, not a fixed place.
  EXPECT_EQ(DatabasePath(), host.Root() + "/Other/AuditTrail.db");

  // The cache keeps a single path, so going back to the first file means reading it again rather
  // than finding an older entry.
  settings.emplace("ORQEXTAPP_SETTINGS", host.SettingsPath());
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 0);

  // Without the variable the file lies at <host exe dir>/../Security.
  host.SetEnhancedSecurity(true, 3);
  settings.emplace("ORQEXTAPP_SETTINGS", std::nullopt);
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  EXPECT_EQ(OrqGetEnhancedSecurityMode(), 3);
  // The ".." stays in the path as it was joined: the default path is the executable's directory
  // plus "../Security/EnhancedSecurity.ini", and nothing normalizes it.
  EXPECT_EQ(DatabasePath(), host.BinDirectory() + "/../Security/AuditTrail.db");
  // An empty variable counts as unset, so the default path still applies and the file there still
  // says on.
  settings.emplace("ORQEXTAPP_SETTINGS", "");
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
}

TEST(EnhancedSecuritySwitch, ReadsTheFileForm) {
  TestHost host;
  const std::string security = host.Root() + "/Security/";
  struct Case {
    const char* text;
    bool on;
    // What the mode query returns, not what the file holds: Enabled=0 with Mode=2 expects 0.
    int mode;
    std::string database;
  };
  // Worked example: "Enabled=12abc" matches none of the switch words, so the answer is on with a
  // problem noted, while "Mode=4x" is read as digits up to the first other character and gives 4.
  // In the second case the byte order mark is dropped, and the blanks inside the brackets and
  // around the key and value are trimmed. A relative AuditDatabase is joined to the settings
  // file's directory, one with a leading separator is taken as it is, and an empty one keeps the
  // default.
  const Case cases[] = {
      {"[EnhancedSecurity]\nEnabled=1\nMode=2\n", true, 2, security + "AuditTrail.db"},
      {"\xEF\xBB\xBF[ enhancedsecurity ]\r\n  enabled = 1 \r\nMODE=-7\r\n", true, -7,
       security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=0\nMode=2\n", false, 0, security + "AuditTrail.db"},
      // A file that cannot be understood counts as on.
      {"[Other]\nEnabled=1\n[EnhancedSecurity]\nMode=1\n", true, 1, security + "AuditTrail.db"},
      {"Enabled=1\n", true, 0, security + "AuditTrail.db"},
      {"[Enhanced Security]\nEnabled=0\n", true, 0, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=12abc\nMode=4x\n", true, 4, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=2\n", true, 0, security + "AuditTrail.db"},
      {"", true, 0, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=yes\n", true, 0, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=TRUE\n", true, 0, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled= On \n", true, 0, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=No\nMode=3\n", false, 0, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=false\n", false, 0, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=OFF\n", false, 0, security + "AuditTrail.db"},
      {"; off\n[EnhancedSecurity]\n;Enabled=0\n# Enabled=0\nEnabled=1\nEnabled=0\n", true, 0,
       security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=1\nAuditDatabase=Trail/Audit.db\n", true, 0,
       security + "Trail/Audit.db"},
      {"[EnhancedSecurity]\nEnabled=1\nAuditDatabase=\"/var/tmp/x y.db\"\n", true, 0,
       "/var/tmp/x y.db"},
      {"[EnhancedSecurity]\nEnabled=1\nAuditDatabase=\n", true, 0, security + "AuditTrail.db"},
      {"[EnhancedSecurity]\nEnabled=1\n[Next]\nAuditDatabase=/elsewhere.db\n", true, 0,
       security + "AuditTrail.db"},
  };
  for (const Case& c : cases) {
    // The cases share one host and overwrite one file without waiting. No case writes an audit
    // record, which keeps the off cases free of the check against a trail.
    host.WriteFile("Security/EnhancedSecurity.ini", c.text);
    EXPECT_EQ(OrqCheckEnhancedSecurityEnabled() != 0, c.on) << c.text;
    EXPECT_EQ(OrqGetEnhancedSecurityMode(), c.mode) << c.text;
    EXPECT_EQ(DatabasePath(), c.database) << c.text;
  }
}

// A settings file that is there but cannot be used is reported, once per
// state of the file, and turns enhanced security on; reading it never blocks.
TEST(EnhancedSecuritySwitch, AnUnusableSettingsFileIsReportedAndCountsAsOn) {
  TestHost host;
  const std::string path = host.Root() + "/Other/Settings";
  // Declared after the host so that it overrides the host's settings path, and is undone before
  // the host goes.
  const ScopedEnvironment named("ORQEXTAPP_SETTINGS", path);
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 0) << "a missing file means off";
  struct Case {
    const char* what;
    std::function<void()> make;
    // The start of the expected problem text; the size case leaves out the byte count that
    // follows.
    const char* reason;
  };
  // The order matters at the start: the directory case also creates the parent "Other", which
  // mkfifo would not do for the FIFO case. A FIFO without a writer would block a plain open for
  // reading, and /dev/zero has no end. The huge file holds 2 << 20 filler bytes, twice the limit
  // of 1 << 20, and stays on although its text says Enabled=0.
  const Case cases[] = {
      {"directory", [&] { std::filesystem::create_directories(path); }, "is not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "is not a regular file"},
      {"misspelt section", [&] { host.WriteFile("Other/Settings", "[Enhanced Security]\nEnabled=1\n"); },
       "has no [EnhancedSecurity] section"},
      {"unknown word", [&] { host.WriteFile("Other/Settings", "[EnhancedSecurity]\nEnabled=maybe\n"); },
       "sets Enabled to \"maybe\""},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
       "is not a regular file"},
      {"huge", [&] { host.WriteFile("Other/Settings", "[EnhancedSecurity]\nEnabled=0\n" + std::string(2 << 20, ';')); },
       "is larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, since mkfifo and create_symlink fail on an existing
    // name. For the link this removes the link itself, not its target; a missing path is no error.
    std::filesystem::remove_all(path);
    c.make();
    ::testing::internal::CaptureStderr();
    EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
    // Past the settle time, the next query examines the same state again. It finds the same stamp
    // and the same problems in the cache and so does not report them a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
    EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("orqextapp: the settings file \"" + path + "\" " + c.reason),
              std::string::npos)
        << reported;
    EXPECT_NE(reported.find("enhanced security is on\n"), std::string::npos) << reported;
    // Each reported problem ends in one newline, so this bounds the number of reports; one per
    // query would give three.
    EXPECT_LE(std::count(reported.begin(), reported.end(), '\n'), 2) << reported;
  }
  std::filesystem::remove_all(path);
}

TEST(EnhancedSecuritySwitch, DatabasePathIsCutToTheBuffer) {
  TestHost host;
  const std::string full = host.Root() + "/Security/AuditTrail.db";
  char small[8];
  // The return value is the full length, even when the text is cut, so a caller can tell that its
  // buffer was too small. Eight bytes hold seven characters and the terminator.
  EXPECT_EQ(OrqGetAuditDatabasePath(small, sizeof small), full.size());
  EXPECT_EQ(std::string(small), full.substr(0, 7));
}

}  // namespace

namespace {

std::string Problems() {
  // The first call, with no buffer, only measures. The extra byte leaves room for the terminator,
  // and the resize to the second call's result drops it again; without problems the result is
  // empty.
  std::string text(OrqDescribeEnhancedSecurityProblems(nullptr, 0) + 1, '\0');
  text.resize(OrqDescribeEnhancedSecurityProblems(text.data(), text.size()));
  return text;
}

// The last row of the trail, any kind: its kind and text.
std::pair<std::int32_t, std::string> LastRow() {
  // Stays at kind 0 and empty text when no row is delivered.
  std::pair<std::int32_t, std::string> last;
  // Each row overwrites the one before, so the last one delivered remains. The lambda captures
  // nothing, as it has to convert to a plain function pointer, and reaches `last` through the
  // context argument.
  OrqReadAuditTrail(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        *static_cast<std::pair<std::int32_t, std::string>*>(context) = {
            row->kind, std::string(row->text, row->textLength)};
        return 0;
      },
      &last);
  return last;
}

// Deleting the settings file is no way to turn auditing off while a trail
// lies beside it; the state is a problem that the doctor can name.
TEST(EnhancedSecuritySwitch, AMissingFileBesideATrailMeansOnAndIsAProblem) {
  TestHost host;
  host.SetEnhancedSecurity(true);
  // Writing a record is what creates the trail, the database and its anchor, that the rest of the
  // test relies on.
  ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
  EXPECT_EQ(Problems(), "");
  ASSERT_EQ(std::remove(host.SettingsPath().c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  // The stamp of the missing file and the presence of the trail are both unchanged, so this answer
  // comes from the cache and adds no second line.
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  const std::string problem = "the settings file \"" + host.SettingsPath() +
                              "\" is missing while the audit trail \"" + DatabasePath() +
                              "\" lies beside it";
  EXPECT_EQ(reported, "orqextapp: " + problem + "; enhanced security is on\n") << "once";
  EXPECT_EQ(Problems(), problem);
  // The anchor alone is a trail too: the database may be what was deleted.
  ASSERT_EQ(std::remove(DatabasePath().c_str()), 0);
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  ::testing::internal::CaptureStderr();
  // The settings file is missing before and after this, so its stamp does not change. The cache
  // notices because it also compares whether a trail lies beside the file; with database and
  // anchor both gone, the default "off" returns.
  ASSERT_EQ(std::remove((DatabasePath() + ".anchor").c_str()), 0);
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Problems(), "");
}

// An Enabled=0 written by hand beside a trail does not turn auditing off:
// only a switch that the trail records does. The mismatch is a problem, told
// once on standard error.
TEST(EnhancedSecuritySwitch, OffByHandBesideATrailStaysOnUnlessTheTrailRecordsTheSwitch) {
  const std::string off = "[EnhancedSecurity]\nEnabled=0\nMode=2\n";
  struct Case {
    const char* what;
    std::function<void(TestHost&)> arrange;
    bool on;
    std::string problem;  // empty: none
  };
  const Case cases[] = {
      {"written before any trail", [&](TestHost& host) { host.WriteFile("Security/EnhancedSecurity.ini", off); },
       false, ""},
      {"written beside a trail that records no switch",
       [&](TestHost& host) {
         host.SetEnhancedSecurity(true);
         ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
         // Writing the file directly goes around OrqSetEnhancedSecurity, so the trail holds a
         // record but no switch.
         host.WriteFile("Security/EnhancedSecurity.ini", off);
       },
       true, "holds no recorded switch that turned it off"},
      {"turned off with a record",
       [&](TestHost& host) {
         host.SetEnhancedSecurity(true);
         ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
         ASSERT_EQ(OrqSetEnhancedSecurity(0, "maintenance"), kOrqOk);
       },
       false, ""},
      {"turned off and on with records, then off by hand",
       [&](TestHost& host) {
         ASSERT_EQ(OrqSetEnhancedSecurity(0, "maintenance"), kOrqOk);
         ASSERT_EQ(OrqSetEnhancedSecurity(1, "back in service"), kOrqOk);
         // An ordinary record after the switches: the search has to find the last switch, not
         // merely look at the last row.
         ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
         host.WriteFile("Security/EnhancedSecurity.ini", off);
       },
       true, "records that its last switch turned it on"},
      {"a trail that cannot be read",
       [&](TestHost& host) {
         host.SetEnhancedSecurity(true);
         ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
         host.WriteFile("Security/AuditTrail.db", std::string(4096, 'x'));
         // SQLite may take pages from a left-over write-ahead log in place of those in the
         // database file, which could make the overwritten trail readable again.
         for (const char* suffix : {"-wal", "-shm"}) std::remove((DatabasePath() + suffix).c_str());
         host.WriteFile("Security/EnhancedSecurity.ini", off);
       },
       true, "cannot be read to find a recorded switch that turned it off"},
      {"a FIFO in the trail's place",
       [&](TestHost& host) {
         host.SetEnhancedSecurity(true);
         ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
         // The database itself goes too, because mkfifo fails when the name exists.
         for (const char* suffix : {"", "-wal", "-shm"}) std::remove((DatabasePath() + suffix).c_str());
         ASSERT_EQ(::mkfifo(DatabasePath().c_str(), 0600), 0);
         host.WriteFile("Security/EnhancedSecurity.ini", off);
       },
       true, "cannot be read to find a recorded switch that turned it off"},
      {"a trail at the path the settings name",
       [&](TestHost& host) {
         host.WriteFile("Security/EnhancedSecurity.ini",
                        "[EnhancedSecurity]\nEnabled=1\nAuditDatabase=Trail.db\n");
         ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
         // Still names Trail.db: the check looks at the database that the parsed settings name,
         // not at the default AuditTrail.db.
         host.WriteFile("Security/EnhancedSecurity.ini",
                        "[EnhancedSecurity]\nEnabled=0\nAuditDatabase=Trail.db\n");
       },
       true, "holds no recorded switch that turned it off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, so no trail or recorded switch carries over into the next one.
    TestHost host;
    std::filesystem::create_directories(host.PathOf("Security"));
    ::testing::internal::CaptureStderr();
    // Output during the arrangement is captured and dropped. The cases that expect a problem write
    // the file as their last step and query nothing after it, so the report falls into the next
    // capture.
    c.arrange(host);
    ::testing::internal::GetCapturedStderr();
    // A failed ASSERT inside the lambda returns from the lambda alone; this stops the test as
    // well.
    if (::testing::Test::HasFatalFailure()) return;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OrqCheckEnhancedSecurityEnabled() != 0, c.on);
    // The file is too fresh for a stable entry and is read again, but the recorded switch is kept
    // for the same stamp and database, and the equal problems are not reported twice.
    EXPECT_EQ(OrqCheckEnhancedSecurityEnabled() != 0, c.on);
    // Neither of the two expected answers, so a service that leaves it untouched fails the
    // comparison.
    std::int32_t service = -1;
    ASSERT_EQ(OrqExtExecDllProcEx(kOrqServiceIsEnhancedSecurity, &service), kOrqOk);
    EXPECT_EQ(service, c.on ? 1 : 0);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    if (c.problem.empty()) {
      EXPECT_EQ(Problems(), "");
      EXPECT_EQ(reported, "");
      continue;
    }
    const std::string problem = "the settings file \"" + host.SettingsPath() +
                                "\" turns auditing off, but its audit trail \"" + DatabasePath() +
                                "\" " + c.problem + "; only a recorded switch turns auditing off";
    EXPECT_EQ(Problems(), problem);
    EXPECT_EQ(reported, "orqextapp: " + problem + "; enhanced security is on\n") << "told once";
  }
}

// Turning enhanced security on or off leaves a record first; the settings
// file's other lines are kept, and a missing setting or section is added.
TEST(EnhancedSecuritySwitch, TurningItOnOrOffIsRecordedFirst) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::int32_t enabled;
    std::string after;
  };
  // In the first case the first "enabled" line of the section is replaced and the later Enabled=1
  // stays; the parser takes the first occurrence, so the result is off. The CRLF found in the text
  // is used for the new line too. In the second, the Enabled=1 under [Other] is passed over and
  // the setting goes directly below the right header. In the third, "x=1" first gets the newline
  // it lacks.
  const Case cases[] = {
      {"the setting replaced, other lines kept",
       "; lab settings\r\n[EnhancedSecurity]\r\nMode=3\r\nenabled = yes\r\nEnabled=1\r\n", 0,
       "; lab settings\r\n[EnhancedSecurity]\r\nMode=3\r\nEnabled=0\r\nEnabled=1\r\n"},
      {"the setting added to its section",
       "[Other]\nEnabled=1\n[EnhancedSecurity]\nMode=2\n", 0,
       "[Other]\nEnabled=1\n[EnhancedSecurity]\nEnabled=0\nMode=2\n"},
      {"the section added", "[Other]\nx=1", 1, "[Other]\nx=1\n[EnhancedSecurity]\nEnabled=1\n"},
      {"the file made", std::nullopt, 1, "[EnhancedSecurity]\nEnabled=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    if (c.before) host.WriteFile("Security/EnhancedSecurity.ini", *c.before);
    // The last case writes no file, so the directory is made here.
    std::filesystem::create_directories(host.PathOf("Security"));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OrqSetEnhancedSecurity(c.enabled, "maintenance\nwindow"), kOrqOk);
    ::testing::internal::GetCapturedStderr();
    std::string text;
    ASSERT_TRUE(platform::file::ReadBytes(host.SettingsPath(), &text));
    EXPECT_EQ(text, c.after);
    // For the off case this also passes through the trail check: the trail now exists, and its
    // last recorded switch is the one that turned security off.
    EXPECT_EQ(OrqCheckEnhancedSecurityEnabled() != 0, c.enabled != 0);
    // The newline in the reason is expected as a backslash and an "n", which keeps the record's
    // text on one line.
    EXPECT_EQ(LastRow(),
              std::make_pair(std::int32_t{kOrqSecuritySwitched},
                             std::string("Enhanced security turned ") +
                                 (c.enabled ? "on" : "off") + " in the settings file \"" +
                                 host.SettingsPath() + "\": maintenance\\nwindow."));
    OrqAuditVerification report{};
    ASSERT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
    EXPECT_EQ(report.sound, 1);
    EXPECT_EQ(report.notApplied, 0) << "the switch needs no saved event";
  }

  // A switch that cannot be recorded is not turned.
  TestHost host;
  host.WriteFile("Security/EnhancedSecurity.ini",
                 "[EnhancedSecurity]\nEnabled=1\nAuditDatabase=Trail.db\n");
  // A directory in the database's place cannot be opened by SQLite, so the switch has nowhere to
  // be recorded.
  std::filesystem::create_directories(host.PathOf("Security/Trail.db"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OrqSetEnhancedSecurity(0, "no trail"), kOrqFailed);
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(OrqCheckEnhancedSecurityEnabled(), 0);
  // An empty reason is refused as an invalid argument, distinct from the failure to record above.
  EXPECT_EQ(OrqSetEnhancedSecurity(0, ""), kOrqInvalidArgument);
}

}  // namespace
