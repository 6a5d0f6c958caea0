/*
 * Exercises the file and path functions against a real file system: text and byte reads, atomic
 * replacement, inter-process locks, directory listings, temporary directories and canonical paths.
 * Most tests build their files below the root directory of a fixture-owned host, call the
 * function, then look at the disk again through plain system calls or a second read. Where the
 * outcome depends on another process, the test forks a child and uses its exit, its id or the lock
 * it holds. Failures inside a replacement are provoked through a hook that outlives a single call,
 * so it has to be cleared before other replacements can succeed.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using platform::file::ReplaceStep;

class Files : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return host_.Root() + "/" + name; }
  // A failed read is recorded as a test failure but does not stop the test; the caller then
  // compares whatever bytes came back.
  std::string Read(const std::string& name) const {
    std::string bytes;
    EXPECT_TRUE(platform::file::ReadBytes(Path(name), &bytes));
    return bytes;
  }
  // The hook is set through a free function and not through the fixture, so it would stay in force
  // for later tests if an ASSERT left a test before its own reset.
  void TearDown() override { platform::file::SetReplaceFaultHookForTesting(nullptr); }
  testing_support::TestHost host_;
};

TEST_F(Files, TextLinesEndAtLfOrCrLf) {
  // Five lines come out: CR LF and a bare LF both end a line, the LF directly after "three\r\n"
  // yields an empty line, and "last" counts although nothing ends it.
  host_.WriteFile("lines.txt", "one\r\ntwo\nthree\r\n\nlast");
  std::vector<std::string> lines;
  ASSERT_TRUE(platform::file::ReadTextLines(Path("lines.txt"), &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "last"}));
  // `lines` still holds the five lines from above, so the empty result also shows that old content
  // is dropped.
  host_.WriteFile("empty.txt", "");
  ASSERT_TRUE(platform::file::ReadTextLines(Path("empty.txt"), &lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(platform::file::ReadTextLines(Path("missing.txt"), &lines));
  EXPECT_FALSE(platform::file::Exists(Path("missing.txt")));
  EXPECT_TRUE(platform::file::Exists(Path("empty.txt")));
}

TEST_F(Files, TextModeWritesEveryLineFeedAsCrLf) {
  // An LF gains a CR whatever stands before it, so "b\r\n" becomes "b\r\r\n" and is not recognised
  // as already converted.
  EXPECT_EQ(platform::file::ToTextMode("a\nb\r\n\n"), "a\r\nb\r\r\n\r\n");
  ASSERT_TRUE(platform::file::ReplaceTextAtomically(Path("out.xml"), "<Devices>\n</Devices>"));
  // Read goes through ReadBytes, which leaves the added CR visible; ReadTextLines would hide it.
  EXPECT_EQ(Read("out.xml"), "<Devices>\r\n</Devices>");
}

TEST_F(Files, FailedReplacementLeavesTheOldFileAndNoTemporary) {
  host_.WriteFile("config.xml", "old");
  for (ReplaceStep failing : {ReplaceStep::kCreateTemporary, ReplaceStep::kWrite,
                              ReplaceStep::kSyncFile, ReplaceStep::kRename}) {
    // The hook answers true to let a step go on and false to make it fail, so each round breaks
    // exactly one step and lets the others through.
    platform::file::SetReplaceFaultHookForTesting(
        [failing](ReplaceStep step) { return step != failing; });
    EXPECT_FALSE(platform::file::ReplaceAtomically(Path("config.xml"), "new"));
    EXPECT_EQ(Read("config.xml"), "old");
  }
  // Counted after all four rounds, so a temporary left by any one of them would raise the number.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(host_.Root())) {
    (void)entry;
    ++entries;
  }
  // bin, Integrations, Registry, Security and config.xml: no temporary left.
  EXPECT_EQ(entries, 5u);
  // With the hook gone the same call succeeds, which ties the failures above to the hook and not
  // to the path or the directory.
  platform::file::SetReplaceFaultHookForTesting(nullptr);
  EXPECT_TRUE(platform::file::ReplaceAtomically(Path("config.xml"), "new"));
  EXPECT_EQ(Read("config.xml"), "new");
}

// The entries in `directory`.
std::size_t CountEntries(const std::string& directory) {
  std::size_t count = 0;
  // The iterator does not descend and leaves out "." and "..", so a subdirectory counts as one
  // entry.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++count;
  }
  return count;
}

// The open descriptors of this process.
std::size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }

TEST_F(Files, PendingReplacementTakesEffectOnlyWhenCommitted) {
  using platform::file::PendingReplacement;
  // 3 << 20 is 3,145,728 bytes. Old and new have the same length but different letters, so a
  // comparison reveals any mixture of the two.
  const std::string oldBytes(3 << 20, 'a');  // large: let go in the background
  const std::string newBytes(3 << 20, 'b');
  host_.WriteFile("config.xml", oldBytes);
  // An explicit mode, so that the check after the commit can tell a mode carried over from the old
  // file from a default one.
  ASSERT_EQ(::chmod(Path("config.xml").c_str(), 0600), 0);
  const std::size_t entriesBefore = CountEntries(host_.Root());
  // Listing /proc/self/fd opens a descriptor of its own, which is counted here and in the later
  // readings alike; only the comparison between readings means anything.
  const std::size_t descriptorsBefore = OpenDescriptors();
  {
    // The inner scope ends without a Commit, so the destructor has to drop the temporary and leave
    // the target alone.
    PendingReplacement discarded(Path("config.xml"));
    ASSERT_TRUE(discarded.Write(newBytes)) << discarded.Error();
    discarded.StartSync();  // destroyed while its flush may still run
    // The one extra entry is the temporary, which lives beside the target until it is renamed or
    // removed.
    EXPECT_EQ(CountEntries(host_.Root()), entriesBefore + 1);
    EXPECT_EQ(Read("config.xml"), oldBytes);
  }
  EXPECT_EQ(CountEntries(host_.Root()), entriesBefore);
  EXPECT_EQ(Read("config.xml"), oldBytes);

  // Written in two pieces, as a save hands over its text while building it.
  PendingReplacement replacement(Path("config.xml"));
  // A Write after StartSync is still part of the file.
  ASSERT_TRUE(replacement.Write(std::string_view(newBytes).substr(0, 12345)));
  replacement.StartSync();
  // The remaining 3,133,383 bytes. A second StartSync follows, as the first was asked for when
  // only 12,345 bytes had been written.
  ASSERT_TRUE(replacement.Write(std::string_view(newBytes).substr(12345)));
  replacement.StartSync();
  ASSERT_TRUE(replacement.Commit()) << replacement.Error();
  EXPECT_EQ(Read("config.xml"), newBytes);
  struct stat st;
  ASSERT_EQ(::stat(Path("config.xml").c_str(), &st), 0);
  // The mask 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A replacement can be committed once. The second attempt reports an error and must change
  // neither the content nor the number of entries.
  EXPECT_FALSE(replacement.Commit());
  EXPECT_EQ(replacement.Error(), "the replacement was committed already");
  EXPECT_EQ(Read("config.xml"), newBytes);
  EXPECT_EQ(CountEntries(host_.Root()), entriesBefore);
  // The old file, let go in the background, is closed soon after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The close happens in the background, so the count is polled for up to ten seconds; the loop
  // ends early once it has dropped, and the check below decides.
  while (OpenDescriptors() > descriptorsBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);

  std::filesystem::create_directory(Path("directory"));
  PendingReplacement refused(Path("directory"));
  // The refusal is known from construction on. Write and Commit then fail as well, and the error
  // still gives the original reason.
  EXPECT_FALSE(refused.Prepared());
  EXPECT_FALSE(refused.Write("new"));
  EXPECT_FALSE(refused.Commit());
  EXPECT_EQ(refused.Error(), "not a regular file");
}

TEST_F(Files, BoundedReadsTakeOnlyRegularFilesAndNeverBlock) {
  using platform::file::ReadStatus;
  host_.WriteFile("small.txt", "12345");
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would wait here without
  // end.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // /dev/zero never reaches an end of file. It is reached through a link, so what the link leads
  // to must be examined, not the link itself.
  std::filesystem::create_symlink("/dev/zero", Path("zero"));
  std::filesystem::create_symlink(Path("small.txt"), Path("link.txt"));
  std::filesystem::create_directory(Path("directory"));
  struct Case {
    const char* name;
    // The limit is inclusive: the five bytes of small.txt are read with a limit of 5 and are too
    // large for a limit of 4.
    std::size_t limit;
    ReadStatus expected;
    const char* bytes;
  };
  for (const Case& c : {Case{"small.txt", 5, ReadStatus::kRead, "12345"},
                        Case{"small.txt", 4, ReadStatus::kTooLarge, ""},
                        Case{"link.txt", 100, ReadStatus::kRead, "12345"},
                        Case{"missing.txt", 100, ReadStatus::kMissing, ""},
                        Case{"fifo", 100, ReadStatus::kNotRegular, ""},
                        Case{"zero", 100, ReadStatus::kNotRegular, ""},
                        Case{"directory", 100, ReadStatus::kNotRegular, ""}}) {
    // Filled beforehand to show that the output is emptied on the refused cases too, where `bytes`
    // is "".
    std::string out = "left over";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::file::ReadRegularFile(Path(c.name), c.limit, &out), c.expected) << c.name;
    EXPECT_EQ(out, c.bytes) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
  }
  host_.WriteFile("empty.txt", "");
  std::string out;
  // Zero bytes do not exceed a limit of zero, so this is a successful read and not kTooLarge.
  EXPECT_EQ(platform::file::ReadRegularFile(Path("empty.txt"), 0, &out), ReadStatus::kRead);
}

TEST_F(Files, ReplacementKeepsTheModeAndReplacesOnlyRegularFiles) {
  host_.WriteFile("config.xml", "old");
  ASSERT_EQ(::chmod(Path("config.xml").c_str(), 0600), 0);
  ASSERT_TRUE(platform::file::ReplaceAtomically(Path("config.xml"), "new"));
  EXPECT_EQ(Read("config.xml"), "new");
  EXPECT_EQ(std::filesystem::status(Path("config.xml")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", Path("null"));
  std::filesystem::create_directory(Path("directory"));
  for (const char* name : {"fifo", "null", "directory"}) {
    std::string error;
    EXPECT_FALSE(platform::file::ReplaceAtomically(Path(name), "png", &error)) << name;
    EXPECT_EQ(error, "not a regular file") << name;
  }
  // The special files must still be what they were: a rename over the name would have left a
  // regular file there. is_symlink looks at the link itself, not at /dev/null.
  EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo")));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("null")));
  std::string error;
  // A write to /dev/full fails for lack of space, so this error text shows that the device was
  // refused for its type before any bytes went to it.
  EXPECT_FALSE(platform::file::ReplaceAtomically("/dev/full", "png", &error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(Files, ReplacementRemovesTheTemporariesOfKilledReplacementsOnly) {
  // A process id that no longer runs, and one that does.
  const pid_t child = ::fork();
  // _exit ends the child at once, without running the exit handlers or flushing the buffers it
  // copied from the test process.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child remains as a zombie and its process id still exists;
  // reaping it makes the id one that no longer runs.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // A temporary is named after its target, followed by ".tmp-", the id of the writing process and
  // a number.
  const std::string dead = "config.xml.tmp-" + std::to_string(child) + "-17";
  // The parent of the test process is still running, so this file must be taken for one in use and
  // be kept.
  const std::string alive = "config.xml.tmp-" + std::to_string(::getppid()) + "-18";
  host_.WriteFile(dead, "half");
  host_.WriteFile(alive, "being written");
  // The same ended process but another target: replacing config.xml must not touch it.
  host_.WriteFile("other.xml.tmp-" + std::to_string(child) + "-19", "not ours");
  ASSERT_TRUE(platform::file::ReplaceAtomically(Path("config.xml"), "new"));
  std::vector<std::string> names = testing_support::ListDirectory(host_.Root());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), dead), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), alive), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "config.xml"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(),
                       "other.xml.tmp-" + std::to_string(child) + "-19"),
            1);
}

// Whether a process started now (a fresh open of the file, as another
// process has) could lock `path`.
bool AnotherProcessCouldLock(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    // An flock lock belongs to the open file description, which a fork shares. A descriptor
    // inherited from the parent would therefore share its lock, while a fresh open competes with
    // it.
    const int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = -1;
  if (::waitpid(child, &status, 0) != child) return false;
  // The exit status has a meaning only after a normal exit, so a child ended by a signal counts as
  // unable to lock.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Files, ALockNestsInOneProcessExcludesOthersAndWaitsForThem) {
  const std::string path = Path("config.lock");
  {
    platform::file::FileLock outer(path, 1000);
    ASSERT_TRUE(outer.Held()) << outer.Error();
    {
      // A wait of 0 ms succeeds because this process already holds the lock; an independent second
      // open would find it busy.
      platform::file::FileLock inner(path, 0);
      EXPECT_TRUE(inner.Held());
    }
    EXPECT_FALSE(AnotherProcessCouldLock(path)) << "the inner lock let the file go";
  }
  EXPECT_TRUE(AnotherProcessCouldLock(path));

  // Held by another process: the lock waits its time and gives up.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::sleep(30);
    ::_exit(0);
  }
  char byte = 0;
  // The child sends its byte after flock has succeeded, so once it arrives the lock is certain to
  // be held elsewhere.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Taken before the lock is constructed, as the waiting happens in the constructor; the 200 ms
  // are measured from here.
  const auto started = std::chrono::steady_clock::now();
  {
    platform::file::FileLock waiting(path, 200);
    EXPECT_FALSE(waiting.Held());
    EXPECT_EQ(waiting.Error(), "held by another process");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The killed holder has been waited for, so its descriptors are closed and its lock is gone. The
  // attempt that timed out must not get in the way of a new one.
  platform::file::FileLock after(path, 1000);
  EXPECT_TRUE(after.Held()) << after.Error();
}

// A lock file is its owner's alone, so that no other local user can open
// it to hold its lock. One an earlier version left open to others is
// replaced by the process that holds it, or, when another user holds it, by
// the one that waited in vain; every process then locks the new file.
TEST_F(Files, NoOtherUserCanHoldALock) {
  const std::string path = Path("Integrations.xml.lock");
  // With an empty umask nothing is masked out, so the 0600 found below must come from the mode the
  // lock asks for.
  const mode_t previous = ::umask(0);
  {
    platform::file::FileLock lock(path, 1000);
    ASSERT_TRUE(lock.Held()) << lock.Error();
  }
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  {
    platform::file::FileLock lock(path, 1000);
    ASSERT_TRUE(lock.Held()) << lock.Error();
    // The path is examined again while the lock is held: it must now name an owner-only file, and
    // that file must be the locked one, or another process could lock it under the same name.
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(AnotherProcessCouldLock(path)) << "the replacement is not the file held";
  }
  EXPECT_TRUE(AnotherProcessCouldLock(path));

  if (::geteuid() != 0 || ::access("/usr/sbin/runuser", X_OK) != 0 ||
      ::access("/usr/bin/flock", X_OK) != 0) {
    GTEST_SKIP() << "the other user's part needs root, runuser and flock";
  }
  // The directory is opened to everyone so that the lock file's own mode is what stops nobody, not
  // a directory it cannot enter. It also lets nobody create the `held` file later.
  ASSERT_EQ(::chmod(host_.Root().c_str(), 0777), 0);
  // With -n, flock gives up at once instead of waiting, so a nonzero result means the file could
  // not be opened or locked.
  const std::string command = "exec /usr/sbin/runuser -u nobody -- /usr/bin/flock -n '" + path +
                              "' true 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0) << "nobody could lock an owner-only lock file";

  // nobody keeps a descriptor of a lock file left readable, and its lock.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // flock starts the shell only after it has the lock, so the appearance of this file signals that
  // nobody holds it.
  const std::string held = Path("held");
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::setpgid(0, 0);  // killed as a group, with what runuser starts
    ::execl("/usr/sbin/runuser", "runuser", "-u", "nobody", "--", "/usr/bin/flock", path.c_str(),
            "sh", "-c", ("touch '" + held + "'; sleep 30").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Up to 500 rounds of 10 ms, about five seconds, for runuser and flock to start.
  for (int i = 0; i < 500 && !std::filesystem::exists(held); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(held));
  {
    // The holder sleeps for 30 seconds, far beyond these 300 ms, so the lock can be gained only on
    // a new file put under the path. The holder's lock stays with the old file.
    platform::file::FileLock lock(path, 300);
    EXPECT_TRUE(lock.Held()) << lock.Error();
    EXPECT_FALSE(AnotherProcessCouldLock(path));
  }
  ::kill(-holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The replacement is owner-only again, so nobody cannot open it even though its earlier holder
  // has been killed.
  EXPECT_NE(std::system(command.c_str()), 0);
}

TEST_F(Files, DirectoryListingStampsAndRemoval) {
  namespace file = platform::file;
  host_.WriteFile("listed/a.class", "a");
  host_.WriteFile("listed/sub/b.class", "bb");
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(file::ListDirectory(Path("listed"), &names));
  // Directory entries come in no promised order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // Bare names from one level: "sub" is listed, the b.class inside it is not.
  EXPECT_EQ(names, (std::vector<std::string>{"a.class", "sub"}));
  names = {"stale"};
  std::string error;
  EXPECT_FALSE(file::ListDirectory(Path("missing"), &names, &error));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(file::ListDirectory(Path("listed/a.class"), &names));

  const file::FileStamp regular = file::StampOf(Path("listed/a.class"));
  EXPECT_TRUE(regular.exists && regular.regular && !regular.directory && !regular.missing);
  EXPECT_EQ(regular.size, 1);
  EXPECT_GT(regular.modified, 0);
  EXPECT_TRUE(file::StampOf(Path("listed/sub")).directory);
  // Rewriting a file in place changes its stamp.
  host_.WriteFile("listed/a.class", "abc");
  // The size goes from 1 to 3 bytes, so the stamps differ even if both writes fall within one tick
  // of the file's clock.
  EXPECT_FALSE(file::StampOf(Path("listed/a.class")) == regular);
  const file::FileStamp missing = file::StampOf(Path("missing"));
  EXPECT_TRUE(!missing.exists && missing.missing);
  // Something below a file is not missing: it cannot be examined.
  EXPECT_FALSE(file::StampOf(Path("listed/a.class/x")).exists);

  EXPECT_TRUE(file::RemoveFile(Path("listed/a.class")));
  EXPECT_FALSE(file::Exists(Path("listed/a.class")));
  // The file is already gone, and removal still reports success, as the state asked for is
  // reached. A directory, below, is refused.
  EXPECT_TRUE(file::RemoveFile(Path("listed/a.class")));
  EXPECT_FALSE(file::RemoveFile(Path("listed/sub")));
}

// Temporary directories are new, private and their own; removing one takes
// what it holds and never what a link in it points to.
TEST_F(Files, TemporaryDirectoriesArePrivateAndRemovedWithoutFollowingLinks) {
  namespace file = platform::file;
  std::string first, second;
  ASSERT_TRUE(file::CreateTemporaryDirectory("files-test-", &first));
  // The same prefix again, so the two names can differ only in the part the function adds.
  ASSERT_TRUE(file::CreateTemporaryDirectory("files-test-", &second));
  EXPECT_NE(first, second);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(first.rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << first;
  struct stat status {};
  // lstat does not follow links, so a link to a directory would not pass for a directory.
  ASSERT_EQ(::lstat(first.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(file::ListDirectory(first, &names));
  EXPECT_TRUE(names.empty());

  host_.WriteFile("outside/kept.txt", "kept");
  ASSERT_TRUE(file::ReplaceAtomically(first + "/inner.txt", "inner"));
  ASSERT_TRUE(file::CreateDirectories(first + "/sub/deeper"));
  // A removal that followed this link would delete kept.txt, which lies outside the tree.
  ASSERT_EQ(::symlink(Path("outside").c_str(), (first + "/sub/link").c_str()), 0);
  EXPECT_TRUE(file::RemoveTree(first));
  EXPECT_FALSE(file::StampOf(first).exists);
  EXPECT_EQ(Read("outside/kept.txt"), "kept");
  EXPECT_TRUE(file::RemoveTree(first)) << "nothing there is nothing left";
  EXPECT_TRUE(file::RemoveTree(second));
}

TEST(Paths, CutJoinAndHostExecutable) {
  EXPECT_EQ(platform::path::CutAfterLastSeparator("/a/b/host"), "/a/b/");
  // Without a separator the text comes back whole, whereas "/a/b/host" keeps everything up to and
  // including its last slash.
  EXPECT_EQ(platform::path::CutAfterLastSeparator("host"), "host");
  EXPECT_EQ(platform::path::Join("/a/b", "c.xml"), "/a/b/c.xml");
  EXPECT_EQ(platform::path::Join("/a/b/", "c.xml"), "/a/b/c.xml");
  EXPECT_EQ(platform::path::ExecutableFileName("UpdateIntegrationGUIDs"), "UpdateIntegrationGUIDs");

  const std::string real = platform::path::HostExecutablePath();
  EXPECT_FALSE(real.empty());
  EXPECT_EQ(real.front(), '/');
  platform::path::SetHostExecutablePath("/opt/app/bin/host");
  EXPECT_EQ(platform::path::HostExecutablePath(), "/opt/app/bin/host");
  // An empty path lifts the override, and the path found at first is returned again; later callers
  // in this process would otherwise keep getting the invented one.
  platform::path::SetHostExecutablePath({});
  EXPECT_EQ(platform::path::HostExecutablePath(), real);

  EXPECT_EQ(platform::path::FileNamePart("/a/b/c.so"), "c.so");
  EXPECT_EQ(platform::path::FileNamePart("c.so"), "c.so");
  // Nothing follows the last separator, so the name is empty; it is the part that
  // CutAfterLastSeparator cuts off.
  EXPECT_EQ(platform::path::FileNamePart("/a/b/"), "");
}

// Two names of one file, through "..", "." and a link to its directory,
// canonicalise alike; a path that goes on past what exists keeps its rest.
TEST_F(Files, CanonicalPathsNameOneFileAlike) {
  testing_support::CreateDirectories(Path("real/sub"));
  testing_support::WriteFileBytes(Path("real/sub/file"), "x");
  testing_support::CreateSymbolicLink(Path("real"), Path("link"));
  const std::string canonical = platform::path::CanonicalPath(Path("real/sub/file"));
  EXPECT_EQ(platform::path::CanonicalPath(Path("real/sub/../sub/./file")), canonical);
  EXPECT_EQ(platform::path::CanonicalPath(Path("link/sub/file")), canonical);
  // "missing" does not exist, so the ".." after it cancels it and x lands in real/sub, with the
  // link resolved. The expected text is the canonical path of file with its last name exchanged
  // for x.
  EXPECT_EQ(platform::path::CanonicalPath(Path("link/sub/missing/../x")),
            platform::path::CutAfterLastSeparator(canonical) + "x");
}

}  // namespace
