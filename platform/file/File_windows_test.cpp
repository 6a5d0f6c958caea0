// The file service over the Win32 file functions: text mode, atomic
// replacement while other processes hold the file, listings and paths.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace {

namespace file = platform::file;
using file::ReplaceStep;

// Each test runs the file service against real files in a temporary directory of its own, which
// SetUp creates with a nested\twice folder inside and TearDown removes. Results are checked by
// reading the bytes back, by listing the directory, where a leftover temporary would show, or by
// asking Win32 directly. Other holders of a file are played by extra handles in this process, some
// kept open for a set time by a thread. The fault hook and the host executable path are state that
// outlives a test, so they are put back after use.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep runs that go on at the same time out of each
    // other's directories.
    root_ = (std::filesystem::temp_directory_path() /
             ("files-" + std::to_string(::GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    // Process ids are reused, so an earlier run that was cut short may have left a directory of
    // this name. This overload throws when removal fails, which stops the test before it works on
    // old files.
    std::filesystem::remove_all(root_);
    // One call has to create both levels. The nested folder then belongs to what the tests expect
    // in a listing of the root.
    ASSERT_TRUE(file::CreateDirectories(root_ + "\\nested\\twice"));
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT skips its own reset, and the hook would go on failing
    // steps in the tests after it.
    file::SetReplaceFaultHookForTesting(nullptr);
    std::error_code ignored;
    // The error_code overload does not throw, so a file that is still held does not turn cleanup
    // into a test failure.
    std::filesystem::remove_all(root_, ignored);
  }
  std::string Path(const std::string& name) const { return platform::path::Join(root_, name); }
  std::string Read(const std::string& name) const {
    std::string bytes;
    // A failed read is recorded but does not stop the test; the caller then compares against an
    // empty string, because ReadBytes clears its output on failure.
    EXPECT_TRUE(file::ReadBytes(Path(name), &bytes));
    return bytes;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    EXPECT_TRUE(file::ListDirectory(root_, &names));
    // The order of a listing depends on the file system, so it is sorted before being compared
    // with an exact list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Holds the file open with the given sharing for `hold`, from another thread.
  std::thread Hold(const std::string& name, DWORD share, std::chrono::milliseconds hold) {
    // The file is opened on the calling thread, before the new one starts, so the hold is already
    // in force when this returns. The caller must join the returned thread.
    HANDLE h = ::CreateFileA(Path(name).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return std::thread([h, hold] {
      std::this_thread::sleep_for(hold);
      ::CloseHandle(h);
    });
  }

  std::string root_;
};

TEST_F(WindowsFiles, TextModeOnDiskAndLinesBack) {
  ASSERT_TRUE(file::ReplaceTextAtomically(Path("out.xml"), "<Devices>\n</Devices>\n"));
  EXPECT_EQ(Read("out.xml"), "<Devices>\r\n</Devices>\r\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(file::ReadTextLines(Path("out.xml"), &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"<Devices>", "</Devices>"}));
  EXPECT_TRUE(file::Exists(Path("out.xml")));
  EXPECT_TRUE(file::Exists(Path("nested")));
  EXPECT_FALSE(file::Exists(Path("missing.xml")));
  // The old content shows that a failed read empties the output instead of leaving it as it was.
  std::string bytes = "left";
  EXPECT_FALSE(file::ReadBytes(Path("missing.xml"), &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(file::ReadBytes(Path("nested"), &bytes)) << "a directory is no file";
}

TEST_F(WindowsFiles, AFailedStepLeavesTheOldFileAndNoTemporary) {
  ASSERT_TRUE(file::ReplaceAtomically(Path("config.xml"), "old"));
  // kSyncDirectory is not in this list because Commit asks for it after the rename: a failure
  // there returns false with the new content already in place.
  for (ReplaceStep failing : {ReplaceStep::kCreateTemporary, ReplaceStep::kWrite,
                              ReplaceStep::kSyncFile, ReplaceStep::kRename}) {
    file::SetReplaceFaultHookForTesting([failing](ReplaceStep step) { return step != failing; });
    EXPECT_FALSE(file::ReplaceAtomically(Path("config.xml"), "new"));
    EXPECT_EQ(Read("config.xml"), "old");
  }
  file::SetReplaceFaultHookForTesting(nullptr);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.xml", "nested"}));
  // With the parent folder missing, the look at the existing file ends in a "missing" error, which
  // is accepted as a new file; it is creating the temporary that fails.
  EXPECT_FALSE(file::ReplaceAtomically(Path("no such folder\\config.xml"), "x"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.xml", "nested"}));
}

// A reader that holds the file without letting it be replaced delays the
// replacement (it is retried) instead of failing it; one that holds it for
// longer than the retries last makes it fail with the old file intact.
TEST_F(WindowsFiles, ReplacementWaitsOutABriefSharingViolation) {
  ASSERT_TRUE(file::ReplaceAtomically(Path("config.xml"), "old"));
  // Sharing for reading but not for deletion makes the rename over the file fail. RetryWhileShared
  // tries again every 50 ms, so a hold of 300 ms is outlasted after about six tries.
  std::thread brief = Hold("config.xml", FILE_SHARE_READ, std::chrono::milliseconds(300));
  EXPECT_TRUE(file::ReplaceAtomically(Path("config.xml"), "new"));
  brief.join();
  EXPECT_EQ(Read("config.xml"), "new");

  // Forty waits of 50 ms come to about two seconds, so a hold of four seconds outlasts them even
  // when each sleep runs somewhat long.
  std::thread lasting = Hold("config.xml", FILE_SHARE_READ, std::chrono::milliseconds(4000));
  EXPECT_FALSE(file::ReplaceAtomically(Path("config.xml"), "newer"));
  lasting.join();
  EXPECT_EQ(Read("config.xml"), "new");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.xml", "nested"}));

  // Reading is not refused while another holds the file exclusively for a
  // moment, nor while others read, write or delete it.
  std::thread exclusive = Hold("config.xml", 0, std::chrono::milliseconds(300));
  EXPECT_EQ(Read("config.xml"), "new");
  exclusive.join();
}

TEST_F(WindowsFiles, ListingStampsAndRemoval) {
  ASSERT_TRUE(file::ReplaceAtomically(Path("nested\\a.class"), "a"));
  // The entry put in beforehand must be gone afterwards: a listing replaces the vector's content
  // and does not add to it.
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(file::ListDirectory(Path("nested"), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.class", "twice"}));
  std::string error;
  EXPECT_FALSE(file::ListDirectory(Path("missing"), &names, &error));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(error.empty());

  const file::FileStamp stamp = file::StampOf(Path("nested\\a.class"));
  EXPECT_TRUE(stamp.exists && stamp.regular && !stamp.directory && !stamp.missing);
  EXPECT_EQ(stamp.size, 1);
  EXPECT_GT(stamp.modified, 0);
  EXPECT_NE(stamp.node, 0u);
  EXPECT_TRUE(file::StampOf(Path("nested")).directory);
  ASSERT_TRUE(file::ReplaceAtomically(Path("nested\\a.class"), "abc"));
  // The content grows from 1 to 3 bytes, so the two stamps differ in size even if both writes
  // carry the same time.
  EXPECT_FALSE(file::StampOf(Path("nested\\a.class")) == stamp) << "a replaced file is another";
  EXPECT_TRUE(file::StampOf(Path("missing")).missing);

  EXPECT_TRUE(file::RemoveFile(Path("nested\\a.class")));
  EXPECT_FALSE(file::Exists(Path("nested\\a.class")));
  // Removing a file that is already gone counts as success, while a directory is refused.
  EXPECT_TRUE(file::RemoveFile(Path("nested\\a.class")));
  EXPECT_FALSE(file::RemoveFile(Path("nested\\twice")));
}

// Temporary directories are new and their own, and are removed whole.
TEST_F(WindowsFiles, TemporaryDirectoriesAreNewAndRemovedWhole) {
  std::string first, second;
  ASSERT_TRUE(file::CreateTemporaryDirectory("files-test-", &first));
  ASSERT_TRUE(file::CreateTemporaryDirectory("files-test-", &second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(file::StampOf(first).directory);
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(file::ListDirectory(first, &names));
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(file::CreateDirectories(first + "\\sub"));
  ASSERT_TRUE(file::ReplaceAtomically(first + "\\sub\\inner.txt", "inner"));
  EXPECT_TRUE(file::RemoveTree(first));
  EXPECT_FALSE(file::StampOf(first).exists);
  EXPECT_TRUE(file::RemoveTree(second));
}

// Bounded reads take regular files only, and never a device, a pipe or a
// directory; a file past the limit is refused whole.
TEST_F(WindowsFiles, BoundedReadsTakeRegularFilesOnly) {
  ASSERT_TRUE(file::ReplaceAtomically(Path("small"), "12345"));
  std::string bytes = "stale";
  // The limit is inclusive. The buffer starts at 5 + 1 = 6 bytes, the first read fills 5, the next
  // returns 0 and ends the loop, and 5 is not above the limit. With a limit of 4 the size alone
  // refuses the file before anything is read.
  EXPECT_EQ(file::ReadRegularFile(Path("small"), 5, &bytes), file::ReadStatus::kRead);
  EXPECT_EQ(bytes, "12345");
  EXPECT_EQ(file::ReadRegularFile(Path("small"), 4, &bytes), file::ReadStatus::kTooLarge);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(file::ReadRegularFile(Path("missing"), 5, &bytes), file::ReadStatus::kMissing);
  EXPECT_EQ(file::ReadRegularFile(Path("nested"), 5, &bytes), file::ReadStatus::kNotRegular);
  EXPECT_EQ(file::ReadRegularFile("NUL", 5, &bytes), file::ReadStatus::kNotRegular);
  // A named pipe with a server but no writer would block a reader.
  const std::string pipeName = "\\\\.\\pipe\\files-" + std::to_string(::GetCurrentProcessId());
  HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0,
                                   0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(file::ReadRegularFile(pipeName, 5, &bytes), file::ReadStatus::kNotRegular);
  ::CloseHandle(pipe);
  EXPECT_EQ(file::Describe(file::ReadStatus::kNotRegular), "not a regular file");
}

// Replacement keeps the file's attributes, refuses what is not a regular
// file with a reason, and removes the temporaries of processes that ended.
TEST_F(WindowsFiles, ReplacementKeepsAttributesAndCleansUpAfterTheDead) {
  ASSERT_TRUE(file::ReplaceAtomically(Path("config.xml"), "old"));
  ASSERT_TRUE(::SetFileAttributesA(Path("config.xml").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(file::ReplaceAtomically(Path("config.xml"), "new"));
  EXPECT_EQ(Read("config.xml"), "new");
  // The replacement is a new file renamed over the old one, so the hidden attribute is there only
  // if it was copied to the temporary first.
  const DWORD attributes = ::GetFileAttributesA(Path("config.xml").c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_TRUE(::SetFileAttributesA(Path("config.xml").c_str(), FILE_ATTRIBUTE_NORMAL));

  std::string error;
  EXPECT_FALSE(file::ReplaceAtomically(Path("nested"), "x", &error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_TRUE(file::StampOf(Path("nested")).directory);
  // Cleared so that the text of the previous failure cannot satisfy the next check.
  error.clear();
  EXPECT_FALSE(file::ReplaceAtomically(Path("no such folder\\config.xml"), "x", &error));
  EXPECT_FALSE(error.empty());

  // Process ids are multiples of four: 4294967292 is never a live one.
  const std::string dead = "config.xml.tmp-4294967292-17";
  // The same name pattern with the id of a running process: such a temporary may still be in use
  // and has to stay.
  const std::string mine = "config.xml.tmp-" + std::to_string(::GetCurrentProcessId()) + "-17";
  ASSERT_TRUE(file::ReplaceAtomically(Path(dead), "torn"));
  ASSERT_TRUE(file::ReplaceAtomically(Path(mine), "in flight"));
  ASSERT_TRUE(file::ReplaceAtomically(Path("config.xml"), "newer"));
  EXPECT_FALSE(file::Exists(Path(dead)));
  EXPECT_TRUE(file::Exists(Path(mine)));
}

// A lock is held against every other holder of the file (a handle of this
// process stands in for another process) and nests within the process.
TEST_F(WindowsFiles, LocksExcludeOtherHoldersAndNest) {
  const std::string path = Path("config.lock");
  {
    file::FileLock first(path, 0);
    ASSERT_TRUE(first.Held()) << first.Error();
    // Windows would refuse a second exclusive lock through another handle, even in the same
    // process, so this succeeds only if FileLock shares the lock it already has.
    file::FileLock nested(path, 0);
    EXPECT_TRUE(nested.Held());
    // Opening succeeds because the lock file is opened with full sharing; the lock covers the
    // file's bytes, not the right to open it.
    HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED whole{};
    EXPECT_FALSE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                              MAXDWORD, MAXDWORD, &whole));
    ::CloseHandle(other);
  }
  HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  ASSERT_TRUE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           MAXDWORD, &whole))
      << "the lock is let go with its last holder";
  const auto started = std::chrono::steady_clock::now();
  file::FileLock waiting(path, 200);
  EXPECT_FALSE(waiting.Held());
  EXPECT_EQ(waiting.Error(), "held by another process");
  // The bound is below the 200 ms asked for, to leave room for coarse timers, yet high enough to
  // show that the lock did wait.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  ::CloseHandle(other);
  EXPECT_TRUE(file::FileLock(path, 0).Held());
  file::FileLock directory(Path("nested"), 0);
  EXPECT_FALSE(directory.Held());
}

TEST(WindowsPaths, BackslashesExeAndTheHostExecutable) {
  EXPECT_EQ(platform::path::kSeparator, '\\');
  // Join works on the text alone: the ".." stays in the result and nothing is looked up on disk.
  EXPECT_EQ(platform::path::Join("C:\\App\\Bin", "..\\Integrations"), "C:\\App\\Bin\\..\\Integrations");
  // A separator on both sides of the joint becomes one.
  EXPECT_EQ(platform::path::Join("C:\\App\\Bin\\", "\\x"), "C:\\App\\Bin\\x");
  EXPECT_EQ(platform::path::CutAfterLastSeparator("C:\\App\\Bin\\host.exe"), "C:\\App\\Bin\\");
  EXPECT_EQ(platform::path::CutAfterLastSeparator("host.exe"), "host.exe");
  EXPECT_EQ(platform::path::ExecutableFileName("UpdateIntegrationGUIDs"), "UpdateIntegrationGUIDs.exe");
  const std::string host = platform::path::HostExecutablePath();
  // An ASSERT, because the substr and the index below need at least this length.
  ASSERT_GT(host.size(), 4u);
  EXPECT_EQ(host.substr(host.size() - 4), ".exe");
  EXPECT_EQ(host[1], ':') << host;
  EXPECT_LT(host.size(), 260u);
  platform::path::SetHostExecutablePath("C:\\App\\Bin\\host.exe");
  EXPECT_EQ(platform::path::HostExecutablePath(), "C:\\App\\Bin\\host.exe");
  platform::path::SetHostExecutablePath("");
  // The path found at first must come back once the one set above is withdrawn, which also leaves
  // later tests unaffected.
  EXPECT_EQ(platform::path::HostExecutablePath(), host);
}

}  // namespace
