/*
 * Starts real child processes through the POSIX process layer and checks what a host sees of them:
 * start errors, exit codes, collected output, open descriptors and wait results. Cases that need
 * the output go through RunChild, which joins a pipe to the child and drains it during the wait;
 * the others call StartProcess, Resume, Wait and Close themselves to control the order of steps.
 * They share a process-wide switch, set around each case, that picks descriptor or waitpid
 * watching, and the calling thread's message queue. Marker files and /proc entries show whether a
 * program ran and whether its process was reaped.
 */
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ProcessTesting.h"
#include "platform/ui/MessageQueue.h"
#include "tests/fixtures/TestHost.h"

namespace {

namespace fs = std::filesystem;
using platform::process::Handle;
using platform::process::OutputDrain;
using platform::process::ParentEnd;
using platform::process::Process;
using platform::process::StartInfo;
using platform::process::WaitResult;

std::string ChildPath() { return testing_support::BinaryDirectory() + "/process_child"; }

// A child with its standard output and error in one pipe, started as `info`
// says otherwise; RunChild collects the output while waiting for the end.
struct Captured {
  // The defaults describe a failed start: when StartProcess returns false, RunChild hands these
  // back with only the error filled in, so a case must check started before the rest.
  bool started = false;
  int error = 0;
  WaitResult waited = WaitResult::kFailed;
  std::uint32_t exitCode = 0;
  bool exitCodeRead = false;
  std::string output;
};

// Takes info by value because it overwrites the arguments and both output handles. An empty
// applicationName selects the helper program; suspended is honoured by resuming before the wait.
Captured RunChild(std::vector<std::string> arguments, StartInfo info = {}) {
  Captured result;
  Handle readEnd;
  Handle writeEnd;
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning Captured cannot do.
  EXPECT_TRUE(platform::process::CreatePipe(ParentEnd::kRead, &readEnd, &writeEnd));
  if (info.applicationName.empty()) info.applicationName = ChildPath();
  info.arguments = std::move(arguments);
  info.standardOutput = &writeEnd;
  info.standardError = &writeEnd;
  Process child;
  result.started = platform::process::StartProcess(info, &child, &result.error);
  if (!result.started) return result;
  if (info.suspended) {
    EXPECT_TRUE(child.Resume());
  }
  OutputDrain drain{&readEnd, [&result](std::string_view chunk) { result.output.append(chunk); }};
  // Wait looks at the child before the pipe, so it can return kEnded with output still unread. The
  // loop below collects that rest.
  result.waited = child.Wait(false, &drain);
  result.exitCodeRead = child.ExitCode(&result.exitCode);
  // Must come before the read loop: while this process holds a write end, the pipe has no end of
  // file and the last ReadPipe would block for good.
  writeEnd.Close();
  char buffer[platform::process::kPipeChunkSize];
  std::ptrdiff_t got;
  while ((got = platform::process::ReadPipe(readEnd, buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  return result;
}

// Every case runs twice: with process descriptors, and without them as on a
// system that has none, where waits look at the child between timed waits.
class Processes : public ::testing::TestWithParam<bool> {
 protected:
  // A parameter of true turns process descriptors off. The switch is read at each start, so it has
  // to be set before the case body, and TearDown restores the normal choice for later tests in the
  // same program.
  void SetUp() override { platform::process::DisableProcessDescriptorsForTesting(GetParam()); }
  void TearDown() override { platform::process::DisableProcessDescriptorsForTesting(false); }
};

INSTANTIATE_TEST_SUITE_P(, Processes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WaitpidOnly" : "ProcessDescriptors";
                         });

// A child killed by a signal has no exit status of its own, so ExitCode reports 128 plus the
// signal number: 143 for SIGTERM (15), 137 for SIGKILL (9).
TEST_P(Processes, ExitCodesIncludingDeathBySignal) {
  struct Case {
    std::vector<std::string> steps;
    std::uint32_t exitCode;
  };
  for (const Case& c : {Case{{}, 0}, Case{{"exit", "1"}, 1}, Case{{"exit", "42"}, 42},
                        Case{{"signal", std::to_string(SIGTERM)}, 128 + SIGTERM},
                        Case{{"signal", std::to_string(SIGKILL)}, 128 + SIGKILL}}) {
    const Captured run = RunChild(c.steps);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.waited, WaitResult::kEnded);
    EXPECT_TRUE(run.exitCodeRead);
    EXPECT_EQ(run.exitCode, c.exitCode) << (c.steps.empty() ? "" : c.steps[0]);
  }
}

TEST_P(Processes, ArgumentsArriveUnchangedWithoutAShell) {
  const Captured run = RunChild(
      {"args", "C:\\My Dir", "a\"b", "", "$HOME", "x;y|z", "tab\there", "line\nfeed", "*"});
  ASSERT_TRUE(run.started);
  // The first bracket is argument zero, which falls back to applicationName because argumentZero
  // is not set. The empty argument must survive as [].
  EXPECT_EQ(run.output, "[" + ChildPath() +
                            "]\n[args]\n[C:\\My Dir]\n[a\"b]\n[]\n[$HOME]\n"
                            "[x;y|z]\n[tab\there]\n[line\nfeed]\n[*]\n");
}

// Two MiB is far more than a pipe holds by default, so the child can finish only if Wait keeps
// reading. The size check, 2097152 + 3 bytes, also catches a lost tail.
TEST_P(Processes, OutputIsDrainedWhileWaitingSoABigWriterNeverBlocks) {
  constexpr std::size_t kBytes = 2 * 1024 * 1024;
  const Captured run = RunChild({"bulk", std::to_string(kBytes), "out", "END"});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0U);
  ASSERT_EQ(run.output.size(), kBytes + 3);
  EXPECT_EQ(run.output.substr(0, 4), "abcd");
  EXPECT_EQ(run.output.substr(kBytes), "END");
}

TEST_P(Processes, ProgramsThatCannotRunFailTheStart) {
  testing_support::TestHost host;
  const std::string notExecutable = host.Root() + "/plain.txt";
  host.WriteFile("plain.txt", "just text\n");
  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : {Case{host.Root() + "/missing", ENOENT}, Case{host.Root(), EACCES},
                        Case{notExecutable, EACCES}}) {
    // The two modes fail at different places: a suspended start is refused by CheckRunnable before
    // the fork, an immediate one by execve, whose errno comes back on the report channel. Callers
    // must see the same code either way.
    for (const bool suspended : {false, true}) {
      StartInfo info;
      info.applicationName = c.path;
      info.suspended = suspended;
      Process child;
      int error = 0;
      EXPECT_FALSE(platform::process::StartProcess(info, &child, &error)) << c.path;
      EXPECT_EQ(error, c.error) << c.path << (suspended ? " suspended" : "");
      EXPECT_FALSE(child.IsValid());
    }
  }
}

// CheckRunnable looks at file type and permission, which this file passes, so the start succeeds.
// Only execve finds the format unusable; Resume then returns its errno and has already reaped the
// child, whose exit code is 127.
TEST_P(Processes, AFormatOnlyTheLoaderRejectsFailsAtResume) {
  testing_support::TestHost host;
  host.WriteFile("script", "no interpreter line\n");
  const std::string path = host.Root() + "/script";
  fs::permissions(path, fs::perms::owner_all);
  StartInfo info;
  info.applicationName = path;
  info.suspended = true;
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  int error = 0;
  EXPECT_FALSE(child.Resume(&error));
  EXPECT_EQ(error, ENOEXEC);
  EXPECT_TRUE(child.HasEnded());
  std::uint32_t code = 0;
  ASSERT_TRUE(child.ExitCode(&code));
  EXPECT_EQ(code, 127U);
}

TEST_P(Processes, SuspendedChildRunsOnlyAfterResume) {
  testing_support::TestHost host;
  const std::string marker = host.Root() + "/ran";
  StartInfo info;
  info.applicationName = ChildPath();
  info.arguments = {"touch", marker};
  info.suspended = true;
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  // Gives a child that wrongly ran ahead time to leave its marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(child.HasEnded());
  EXPECT_FALSE(fs::exists(marker));
  std::uint32_t code = 0;
  ASSERT_TRUE(child.ExitCode(&code));
  EXPECT_EQ(code, platform::process::kStillActive);
  ASSERT_TRUE(child.Resume());
  EXPECT_EQ(child.Wait(false, nullptr), WaitResult::kEnded);
  EXPECT_TRUE(fs::exists(marker));
}

TEST_P(Processes, ClosingAnUnresumedChildEndsItWithoutRunningTheProgram) {
  testing_support::TestHost host;
  const std::string marker = host.Root() + "/ran";
  StartInfo info;
  info.applicationName = ChildPath();
  info.arguments = {"touch", marker};
  info.suspended = true;
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  // Taken before Close, which resets the id to 0.
  const auto pid = child.Id();
  child.Close();
  // It ends and is reaped in the background: its /proc entry goes away.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A zombie still has a /proc entry, so its disappearance proves the reaping, not just the exit.
  // That happens on a detached thread, hence the polling with a limit.
  while (fs::exists("/proc/" + std::to_string(pid)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_P(Processes, ChildKeepsOnlyItsStandardDescriptors) {
  testing_support::TestHost host;
  host.WriteFile("open.txt", "x");
  // fopen leaves the descriptor inheritable, as a host's own files may be.
  std::FILE* open = std::fopen((host.Root() + "/open.txt").c_str(), "r");
  ASSERT_NE(open, nullptr);
  const Captured run = RunChild({"fds"});
  std::fclose(open);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.output.find("open.txt"), std::string::npos) << run.output;
  // Linux names these link targets pipe: and socket:, so a leaked report or hold channel would
  // show here. The helper's listing has to leave out standard output, itself a pipe.
  EXPECT_EQ(run.output.find("pipe:"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("socket:"), std::string::npos) << run.output;
}

TEST_P(Processes, DetachedChildGetsTheNullDeviceAndLeavesNoZombie) {
  testing_support::TestHost host;
  const std::string marker = host.Root() + "/done";
  StartInfo info;
  info.applicationName = ChildPath();
  // The delay makes it likely that the child is still running at Close, which must neither kill it
  // nor leave it unreaped.
  info.arguments = {"sleep", "100", "touch", marker};
  info.detached = true;
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  const auto pid = child.Id();
  child.Close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists("/proc/" + std::to_string(pid)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "a zombie stayed behind";

  // Its standard handles are the null device, not the host's.
  Handle readEnd;
  Handle writeEnd;
  ASSERT_TRUE(platform::process::CreatePipe(ParentEnd::kRead, &readEnd, &writeEnd));
  info.arguments = {"out", "not seen", "err", "seen"};
  info.standardError = &writeEnd;  // only standard error goes to the pipe
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  EXPECT_EQ(child.Wait(false, nullptr), WaitResult::kEnded);
  // With no write end left, the read below returns even if the child wrote nothing.
  writeEnd.Close();
  char buffer[64];
  const std::ptrdiff_t got = platform::process::ReadPipe(readEnd, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "seen");
}

TEST_P(Processes, WaitWakesForQueueInputAndReportsTheEndFirst) {
  platform::ui::Message drained;
  // A leftover message would make the first Wait return kInput before the poster has run.
  while (platform::ui::PeekQueueMessage(&drained, platform::ui::PeekMode::kRemove)) {
  }
  const platform::ui::ThreadId self = platform::ui::CurrentThreadId();
  StartInfo info;
  info.applicationName = ChildPath();
  info.arguments = {"sleep", "300"};
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  std::thread poster([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::ui::PostThreadQueueMessage(self, platform::ui::kUserMessage, 1, 0);
  });
  EXPECT_EQ(child.Wait(true, nullptr), WaitResult::kInput);
  poster.join();
  // Relies on the gap between the post at about 50 ms and the child's 300 ms sleep.
  EXPECT_FALSE(child.HasEnded());
  // The message is still queued; without taking it the next wait would wake
  // at once, so the end is only seen after the message is taken.
  platform::ui::Message message;
  ASSERT_EQ(platform::ui::GetQueueMessage(&message), 1);
  EXPECT_EQ(message.message, platform::ui::kUserMessage);
  EXPECT_EQ(child.Wait(true, nullptr), WaitResult::kEnded);

  // Both at once: the end wins.
  platform::ui::PostThreadQueueMessage(self, platform::ui::kUserMessage, 2, 0);
  info.arguments = {};
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  // Lets the child finish first, so that its end and the message are both ready when Wait looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(child.Wait(true, nullptr), WaitResult::kEnded);
  // Wait reports input without taking it, so the message must still be here after the end was
  // returned.
  EXPECT_TRUE(platform::ui::PeekQueueMessage(&message, platform::ui::PeekMode::kRemove));
}

}  // namespace
