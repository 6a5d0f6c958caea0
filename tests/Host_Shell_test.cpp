// integration-host's shell at a terminal: the host run on a pseudo-terminal
// in a host tree of its own, driven key by key as an operator types.

#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/Host_Tree.h"

namespace {

// The host's shell on the controlling side of a pseudo-terminal.
class TerminalShell {
 public:
  explicit TerminalShell(const std::string& program) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execl(program.c_str(), program.c_str(), "shell", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TerminalShell() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Types `keys`, then waits until the terminal has shown `expected` after
  // what it showed before (false when it did not within 20 s).
  bool Type(const std::string& keys, const std::string& expected) {
    const std::size_t from = output_.size();
    if (::write(fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(expected, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
    }
    return true;
  }

  // Waits for the shell to end; its exit status, or -1 when it did not end.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ReadSome();
    }
    exited_ = true;
    while (ReadSome()) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  const std::string& Output() const { return output_; }

 private:
  bool ReadSome() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) return ready.revents == 0;
    char buffer[4096];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
};

constexpr const char* kPrompt = "integration-host> ";

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HostShellTest : public ::testing::Test {
 protected:
  std::string History() const { return host_.PathOf("Run/shell_history"); }
  void AddLoader() {
    const testing_support::ProgramRun run = tree_.Run({"add", "Tip Box Loader"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
  }

  testing_support::HostTree tree_;
  testing_support::TestHost& host_ = tree_.Host();
};

// Completion quotes a name with blanks; Ctrl+C drops a half-typed line and
// keeps the shell; Ctrl+C on an empty line with unsaved changes warns, and
// only the next one ends the shell. The history is left owner-only.
TEST_F(HostShellTest, CtrlCDropsTheLineAndAsksBeforeLosingChangesAndCompletionQuotes) {
  AddLoader();
  TerminalShell shell(tree_.HostProgram());
  ASSERT_TRUE(shell.Type("", kPrompt)) << shell.Output();
  ASSERT_TRUE(shell.Type("startup Tip\t", "\"Tip Box Loader_1\" ")) << shell.Output();
  ASSERT_TRUE(shell.Type("\r", std::string("started: Tip Box Loader_1\r\n") + kPrompt)) << shell.Output();
  ASSERT_TRUE(shell.Type("shutdown Tip", "Tip")) << shell.Output();
  ASSERT_TRUE(shell.Type("\x03", kPrompt)) << shell.Output();
  EXPECT_EQ(shell.Output().find("stopped"), std::string::npos) << "the dropped line ran:\n" << shell.Output();
  ASSERT_TRUE(shell.Type("remove \"Tip\t", "Loader_1\" ")) << shell.Output();
  ASSERT_TRUE(shell.Type("\r", std::string("removed: Tip Box Loader_1\r\n") + kPrompt)) << shell.Output();
  ASSERT_TRUE(shell.Type("\x03", std::string("press Ctrl+C again to quit without saving (or `save` to keep them)\r\n") + kPrompt))
      << shell.Output();
  EXPECT_NE(shell.Output().find("unsaved changes: 'remove \"Tip Box Loader_1\"' (shell"), std::string::npos)
      << shell.Output();
  EXPECT_TRUE(shell.Running()) << shell.Output();
  ASSERT_TRUE(shell.Type("\x03", "the session ends with unsaved changes")) << shell.Output();
  EXPECT_EQ(shell.Wait(), 0) << shell.Output();

  EXPECT_EQ(FileLines(History()),
            (std::vector<std::string>{"startup \"Tip Box Loader_1\" ", "remove \"Tip Box Loader_1\" "}));
  struct stat status {};
  ASSERT_EQ(::stat(History().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Not saved: the next process still has the device.
  EXPECT_NE(tree_.Run({"list"}).out.find("instanceName: Tip Box Loader_1"), std::string::npos);
}

// The history is read at the start (the newest line is one Up key away) and
// written back bounded to its newest 1000 lines.
TEST_F(HostShellTest, HistoryIsReadAtStartAndKeptBounded) {
  AddLoader();
  testing_support::CreateDirectories(host_.PathOf("Run"));
  {
    std::ofstream out(History());
    for (int i = 1; i <= 1500; ++i) out << "help " << i << "\n";
    out << "show \"Tip Box Loader_1\"\n";
  }
  TerminalShell shell(tree_.HostProgram());
  ASSERT_TRUE(shell.Type("", kPrompt)) << shell.Output();
  ASSERT_TRUE(shell.Type("\x1b[A\r", "instanceName: Tip Box Loader_1")) << shell.Output();
  ASSERT_TRUE(shell.Type("exit\r", "exit"));
  EXPECT_EQ(shell.Wait(), 0) << shell.Output();
  const std::vector<std::string> lines = FileLines(History());
  ASSERT_EQ(lines.size(), 1000u);
  // 1501 lines read, the recalled one entered again, and `exit`.
  EXPECT_EQ(lines.front(), "help 504");
  EXPECT_EQ(lines[997], "show \"Tip Box Loader_1\"");
  EXPECT_EQ(lines[998], "show \"Tip Box Loader_1\"");
  EXPECT_EQ(lines.back(), "exit");
}

// A history that is no plain file of this user's is named once and left
// alone; the shell neither blocks on it nor replaces it.
TEST_F(HostShellTest, AHostileHistoryFileIsIgnoredWithOneLine) {
  struct Case {
    const char* name;
    bool (*make)(const std::string& path);
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"a directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }},
      {"another user's file",
       [](const std::string& path) {
         std::ofstream(path) << "remove \"Tip Box Loader_1\"\n";
         return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
       }},
  };
  testing_support::CreateDirectories(host_.PathOf("Run"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(History().c_str());
    ::rmdir(History().c_str());
    if (!c.make(History())) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(History().c_str(), &before), 0);
    TerminalShell shell(tree_.HostProgram());
    ASSERT_TRUE(shell.Type("", kPrompt)) << shell.Output();
    ASSERT_TRUE(shell.Type("list\r", kPrompt)) << shell.Output();
    ASSERT_TRUE(shell.Type("exit\r", "exit"));
    EXPECT_EQ(shell.Wait(), 0) << shell.Output();
    const std::string& output = shell.Output();
    const std::string warning = "the shell history " + History() + " ";
    ASSERT_NE(output.find(warning), std::string::npos) << output;
    EXPECT_EQ(output.find(warning, output.find(warning) + 1), std::string::npos) << output;
    struct stat after {};
    ASSERT_EQ(::lstat(History().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

}  // namespace

#else

// The Windows console gives no pseudo-terminal to drive keys through.
TEST(HostShellTest, NeedsAPseudoTerminal) { GTEST_SKIP() << "the shell's keys are driven through a POSIX pseudo-terminal"; }

#endif
