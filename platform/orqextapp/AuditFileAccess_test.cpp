// Who can open the audit trail's files: the database, its journal files, the
// anchor and the failure log (which holds lost records in clear) are open to
// their owner alone, whatever the umask; an earlier version's files are
// narrowed; and another local user cannot hold the anchor's lock to stall a
// save between its commit and the file's replacement.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "tests/fixtures/TestHost.h"

namespace {

using orqextapp_testing::DatabasePath;
using testing_support::TestHost;

// The permission bits of `path`; -1 when it does not exist.
int ModeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

class UmaskZero final {
 public:
  UmaskZero() : previous_(::umask(0)) {}
  ~UmaskZero() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(AuditFileAccess, TheTrailsFilesAreOpenToTheirOwnerAlone) {
  TestHost host;
  host.SetEnhancedSecurity(true);
  const UmaskZero umask;
  // Held, so that the journal files exist while the modes are looked at.
  ASSERT_EQ(OrqHoldAuditTrail(), kOrqOk);
  ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
  const std::string database = DatabasePath();
  for (const char* suffix : {"", "-wal", "-shm", ".anchor"}) {
    EXPECT_EQ(ModeOf(database + suffix), 0600) << suffix;
  }
  ASSERT_EQ(OrqReleaseAuditTrail(), kOrqOk);

  // A record that cannot be written goes to the failure log, in clear: that
  // log is the owner's alone too.
  TestHost broken;
  broken.WriteFile("Security/EnhancedSecurity.ini",
                   "[EnhancedSecurity]\nEnabled=1\nAuditDatabase=Trail.db\n");
  std::filesystem::create_directories(broken.PathOf("Security/Trail.db"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OrqAddSystemAuditRecord("secret setup value"), kOrqFailed);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ModeOf(broken.PathOf("Security/Trail.db.failures")), 0600);
}

TEST(AuditFileAccess, AnEarlierVersionsFilesAreNarrowedAtTheNextWrite) {
  TestHost host;
  host.SetEnhancedSecurity(true);
  ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
  const std::string database = DatabasePath();
  for (const char* suffix : {"", ".anchor"}) {
    ASSERT_EQ(::chmod((database + suffix).c_str(), 0644), 0);
  }
  ASSERT_EQ(OrqAddSystemAuditRecord("record 2"), kOrqOk);
  for (const char* suffix : {"", ".anchor"}) EXPECT_EQ(ModeOf(database + suffix), 0600) << suffix;
  OrqAuditVerification report{};
  ASSERT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
  EXPECT_EQ(report.sound, 1);
}

// Runs `command` as user nobody in the background, in a process group of
// its own; its pid, which is the group's id.
pid_t RunAsNobody(const std::string& command) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);  // killed as a group, with what runuser starts
    ::execl("/usr/sbin/runuser", "runuser", "-u", "nobody", "--", "/bin/sh", "-c",
            command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

// Another local user who can only read the anchor: today it cannot open it
// at all; one who kept a descriptor of an anchor an earlier version left
// readable, and holds its lock, costs the anchor line (reported, and shown
// by verification), never an unbounded wait.
TEST(AuditFileAccess, AnotherUserCannotStallAnAppendOnTheAnchor) {
  if (::geteuid() != 0 || ::access("/usr/sbin/runuser", X_OK) != 0 ||
      ::access("/usr/bin/flock", X_OK) != 0) {
    GTEST_SKIP() << "needs root, runuser and flock to act as another local user";
  }
  TestHost host;
  host.SetEnhancedSecurity(true);
  ASSERT_EQ(::chmod(host.Root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(host.PathOf("Security").c_str(), 0755), 0);
  ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
  const std::string anchor = DatabasePath() + ".anchor";
  const std::string held = host.PathOf("held");

  // An anchor created now: nobody cannot open it, so cannot lock it.
  const pid_t refused = RunAsNobody("exec /usr/bin/flock -n '" + anchor + "' true");
  int status = 0;
  ASSERT_EQ(::waitpid(refused, &status, 0), refused);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "nobody could lock the anchor";

  // An anchor left readable by an earlier version, locked by nobody.
  ASSERT_EQ(::chmod(anchor.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(host.Root().c_str(), 0777), 0);
  const pid_t holder =
      RunAsNobody("exec /usr/bin/flock '" + anchor + "' sh -c 'touch \"" + held + "\"; sleep 30'");
  for (int i = 0; i < 500 && !std::filesystem::exists(held); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(held)) << "nobody did not get the lock";
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OrqAddSystemAuditRecord("record 2"), kOrqOk);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(-holder, SIGKILL);
  ::waitpid(holder, &status, 0);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_NE(errors.find("the anchor \"" + anchor + "\" cannot be written: lock: held by another "
                        "process"),
            std::string::npos)
      << errors;
  EXPECT_EQ(ModeOf(anchor), 0600) << "narrowed all the same";
  OrqAuditVerification report{};
  ASSERT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
  EXPECT_EQ(report.rowsBeyondAnchorUnvouched, 1);
  EXPECT_EQ(report.sound, 0);
  // The next append, with the lock free, anchors both.
  ASSERT_EQ(OrqAddSystemAuditRecord("record 3"), kOrqOk);
  ASSERT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
  EXPECT_EQ(report.sound, 1);
}

}  // namespace
