// Faults of the audit database that only POSIX systems make: a database
// read-only by Unix permissions or a read-only mount, on a full file system
// (a small tmpfs), or in a process that may not grow any file
// (RLIMIT_FSIZE). The host goes on and tells every lost record, and what was
// already written stays intact.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "manager/ConfigurationFileHistory.h"
#include "tests/Reliability_BadFiles.h"
#include "tests/components/crash_host/CrashHostRun.h"
#include "tests/fixtures/TestHost.h"

namespace {

namespace fs = std::filesystem;
using namespace bad_files;

// ---- The audit database ---------------------------------------------------------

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

// The audit database's directory on a small file system of its own, when
// one can be mounted (made before the fixture's set-up writes the database).
class AuditDatabaseOnSmallFileSystemTest : public AuditDatabaseFaultTest {
 protected:
  SmallFileSystem security_{host_.Root() + "/Security", "1m"};
};

TEST_F(AuditDatabaseOnSmallFileSystemTest, AReadOnlyDatabaseIsToldForEveryRecordAndLeftAsItWas) {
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

TEST_F(AuditDatabaseOnSmallFileSystemTest,
       AFullDiskIsToldForEveryRecordAndTheTrailGoesOnOnceThereIsRoom) {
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

// ---- The configuration history ----------------------------------------------------

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A private configuration file keeps a private history: each version with
// the file's mode, kept by a link where the history shares the file's file
// system and by a copy where it does not, and the directory closed to others.
// Where no room is left for a copy, the save goes on and says so.
TEST_F(BadConfigurationFileTest, TheHistoryIsAsPrivateAsTheFileAndAFullOneStopsNoSave) {
  const std::string history = Path() + ".history";
  int round = 0;
  // Replaces the file with new bytes of mode 0600 and saves over them.
  const auto saveOverPrivateFile = [&] {
    WriteFile("<Devices>\r\n" + std::string(++round, ' ') + "</Devices>");
    ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
    Reload();
    boxes_.Clear();
    ASSERT_TRUE(manager_->Save());
  };
  saveOverPrivateFile();
  std::vector<std::string> versions = configuration_history::Versions(history);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(ModeOf(versions.back()), 0600u);
  EXPECT_EQ(ModeOf(history), 0700u);
  EXPECT_EQ(ModeOf(Path()), 0600u);

  // The history on a file system of its own, where no link can reach.
  SmallFileSystem small(history, "64k");
  if (!small.Mounted()) GTEST_SKIP() << "no file system can be mounted here";
  ASSERT_EQ(::chmod(history.c_str(), 0755), 0);
  saveOverPrivateFile();
  versions = configuration_history::Versions(history);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(ModeOf(versions.back()), 0600u);
  EXPECT_EQ(ModeOf(history), 0700u);  // narrowed to the file's
  EXPECT_TRUE(boxes_.Texts().empty()) << boxes_.Texts()[0];

  // Full: the version cannot be copied, the file is saved all the same.
  std::ofstream(history + "/filler") << std::string(128 << 10, 'x');
  saveOverPrivateFile();
  ASSERT_EQ(boxes_.Texts().size(), 1u);
  EXPECT_EQ(boxes_.Texts()[0].rfind("The device configuration was saved to " + Path() +
                                        ", but its previous version was not kept: cannot keep "
                                        "the previous version in " + history + ": ",
                                    0),
            0u)
      << boxes_.Texts()[0];
  EXPECT_EQ(configuration_history::Versions(history).size(), 1u);
  std::string bytes;
  ASSERT_TRUE(platform::file::ReadBytes(Path(), &bytes));
  EXPECT_EQ(bytes, "<Devices>\r\n</Devices>");
}

}  // namespace
