// The process layer over CreateProcess, with the test child program.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process/Process.h"
#include "platform/ui/MessageQueue.h"

namespace {

using platform::process::Handle;
using platform::process::OutputDrain;
using platform::process::ParentEnd;
using platform::process::Process;
using platform::process::StartInfo;
using platform::process::WaitResult;

// The child program is looked for beside the test's own executable: the path is kept up to and
// including its last backslash. With no backslash, rfind's npos plus 1 wraps to 0, which leaves
// the bare file name.
std::string ChildProgram() {
  char path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string own(path, n);
  return own.substr(0, own.rfind('\\') + 1) + "process_child.exe";
}

// The process ID in the name keeps test processes that run at the same time off each other's
// files.
std::filesystem::path ScratchFile(const char* name) {
  return std::filesystem::temp_directory_path() /
         (std::string(name) + "-" + std::to_string(::GetCurrentProcessId()));
}

// `chunks` counts only what the drain delivered during the wait; bytes read after the child's end
// go into `output` without being counted.
struct ChildRun {
  std::uint32_t exitCode = 0;
  std::string output;
  int chunks = 0;
};

// Starts the child with the steps, its output and error in one pipe that the
// wait drains, and collects everything.
ChildRun RunChild(std::vector<std::string> steps) {
  Handle parentEnd;
  Handle childEnd;
  EXPECT_TRUE(platform::process::CreatePipe(ParentEnd::kRead, &parentEnd, &childEnd));
  StartInfo info;
  info.applicationName = ChildProgram();
  info.arguments = std::move(steps);
  info.standardOutput = &childEnd;
  info.standardError = &childEnd;
  info.showWindow = false;
  Process child;
  int error = 0;
  EXPECT_TRUE(platform::process::StartProcess(info, &child, &error)) << error;
  // The parent's write end has to go before the reads below: a pipe reports its end only when the
  // last write handle is closed, so with this one open the final ReadPipe would block forever.
  childEnd.Close();
  ChildRun run;
  OutputDrain drain{&parentEnd, [&](std::string_view chunk) {
                      run.output.append(chunk);
                      ++run.chunks;
                    }};
  EXPECT_EQ(child.Wait(false, &drain), WaitResult::kEnded);
  char buffer[4096];
  // Takes what was still in the pipe when the child ended. ReadPipe gives 0 at the end of the pipe
  // and -1 on failure, and both stop the loop.
  for (std::ptrdiff_t n; (n = platform::process::ReadPipe(parentEnd, buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(child.HasEnded());
  EXPECT_TRUE(child.ExitCode(&run.exitCode));
  return run;
}

TEST(WindowsProcess, OutputThroughOnePipeAndTheExitCode) {
  // Both streams share one pipe, so the pieces are expected in the order of the steps: "hello",
  // "E", then "c0;c1;c2;".
  const ChildRun run = RunChild({"out", "hello", "err", "E", "chunks", "3", "c", "exit", "3"});
  EXPECT_EQ(run.output, "helloEc0;c1;c2;");
  EXPECT_EQ(run.exitCode, 3u);
}

TEST(WindowsProcess, AChildWritingMoreThanThePipeHoldsIsDrainedWhileWaited) {
  // One mebibyte is far more than the pipe buffers, so the child blocks in its writes until
  // someone reads. A wait that did not drain would never see it end.
  const ChildRun run = RunChild({"bulk", "1048576"});
  EXPECT_EQ(run.output.size(), 1048576u);
  EXPECT_GT(run.chunks, 1);
  EXPECT_EQ(run.exitCode, 0u);
}

TEST(WindowsProcess, ArgumentsArriveAsTheyWereGiven) {
  // The empty argument would vanish without quotes, and the inner quote needs a backslash before
  // it. The last two hold neither a blank nor a quote, so they go onto the command line unchanged,
  // backslashes included.
  const ChildRun run = RunChild({"args", "two words", "", "quote\"inside", "trailing\\", "back\\\\slash"});
  std::string lines = run.output;
  // Dropping carriage returns makes the comparison hold whether the child ends its lines with CR
  // LF or LF.
  std::erase(lines, '\r');
  EXPECT_NE(lines.find("[args]\n[two words]\n[]\n[quote\"inside]\n[trailing\\]\n[back\\\\slash]\n"),
            std::string::npos)
      << lines;
}

TEST(WindowsProcess, ASuspendedChildRunsOnlyOnceResumedAndNeverWhenClosedBefore) {
  const std::filesystem::path resumed = ScratchFile("resumed");
  const std::filesystem::path abandoned = ScratchFile("abandoned");
  std::filesystem::remove(resumed);
  std::filesystem::remove(abandoned);

  StartInfo info;
  info.applicationName = ChildProgram();
  info.suspended = true;
  info.arguments = {"touch", resumed.string()};
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  // The pause gives a child that wrongly ran time to create the file; without it, the missing file
  // would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(resumed));
  EXPECT_FALSE(child.HasEnded());
  ASSERT_TRUE(child.Resume());
  EXPECT_EQ(child.Wait(false, nullptr), WaitResult::kEnded);
  EXPECT_TRUE(std::filesystem::exists(resumed));

  info.arguments = {"touch", abandoned.string()};
  Process never;
  ASSERT_TRUE(platform::process::StartProcess(info, &never));
  // Close still finds the hold here, so it terminates the child before it lets go of the handles.
  // Closing the handles alone would leave a suspended process behind.
  never.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  std::filesystem::remove(resumed);
}

TEST(WindowsProcess, AMissingProgramIsNotStarted) {
  StartInfo info;
  // The folder exists and only the file is missing, so the error is "file not found" and not "path
  // not found". StartProcess assigns its result only on success, which leaves `child` invalid.
  info.applicationName = ChildProgram() + ".missing.exe";
  Process child;
  int error = 0;
  EXPECT_FALSE(platform::process::StartProcess(info, &child, &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(child.IsValid());
}

// Only the standard handles reach a child: the write end of another pipe,
// kept by the parent, is not inherited, so closing it gives end of file at
// once although the child still runs.
TEST(WindowsProcess, OnlyTheStandardHandlesAreInherited) {
  Handle otherRead;
  Handle otherWrite;
  ASSERT_TRUE(platform::process::CreatePipe(ParentEnd::kRead, &otherRead, &otherWrite));
  Handle outRead;
  Handle outWrite;
  ASSERT_TRUE(platform::process::CreatePipe(ParentEnd::kRead, &outRead, &outWrite));
  StartInfo info;
  info.applicationName = ChildProgram();
  info.arguments = {"sleep", "2000"};
  // Giving one standard handle is what turns inheritance on for this start. Without it
  // CreateProcess would inherit nothing, and the test would pass without exercising the handle
  // list.
  info.standardOutput = &outWrite;
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  otherWrite.Close();
  char byte = 0;
  // This read blocks while a write handle is open anywhere. Had the child inherited one, the read
  // would return only after the child's two seconds, and the HasEnded check below would fail.
  EXPECT_EQ(platform::process::ReadPipe(otherRead, &byte, 1), 0);
  EXPECT_FALSE(child.HasEnded());
  EXPECT_EQ(child.Wait(false, nullptr), WaitResult::kEnded);
}

TEST(WindowsProcess, AWaitWakesForInputOnTheThreadsQueue) {
  StartInfo info;
  info.applicationName = ChildProgram();
  info.arguments = {"sleep", "1000"};
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  const auto thread = platform::ui::CurrentThreadId();
  // The message is posted before the wait begins, so the wait has to notice input that is already
  // queued.
  ASSERT_TRUE(platform::ui::PostThreadQueueMessage(thread, platform::ui::kUserMessage, 7, 0));
  EXPECT_EQ(child.Wait(true, nullptr), WaitResult::kInput);
  platform::ui::Message message;
  // The wait reports the message but leaves it in the queue. It is removed here so that the second
  // wait ends with the child and not with the same input again.
  ASSERT_TRUE(platform::ui::PeekQueueMessage(&message, platform::ui::PeekMode::kRemove));
  EXPECT_EQ(message.wParam, 7u);
  EXPECT_EQ(child.Wait(true, nullptr), WaitResult::kEnded);
  // Starts at 1 so that the 0 expected below can only come from ExitCode.
  std::uint32_t code = 1;
  EXPECT_TRUE(child.ExitCode(&code));
  EXPECT_EQ(code, 0u);
}

// A wait with a deadline ends with kTimedOut while the child runs on; Kill
// ends it at once, with the code a killed child has on POSIX, and a later
// Kill of the ended child still succeeds.
TEST(WindowsProcess, AWaitUntilADeadlineTimesOutAndKillEndsTheChild) {
  StartInfo info;
  info.applicationName = ChildProgram();
  // Thirty seconds outlast every time limit in this test, so an earlier end can only be the work
  // of Kill.
  info.arguments = {"sleep", "30000"};
  Process child;
  ASSERT_TRUE(platform::process::StartProcess(info, &child));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(child.WaitUntil(started + std::chrono::milliseconds(200), true, nullptr),
            WaitResult::kTimedOut);
  const auto waited = std::chrono::steady_clock::now() - started;
  // Ten milliseconds of slack allow for the coarse steps of the system's timers.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_TRUE(child.Kill());
  // TerminateProcess returns before the process is necessarily gone, so the end is waited for
  // before the exit code is read.
  EXPECT_EQ(child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10), false,
                            nullptr),
            WaitResult::kEnded);
  std::uint32_t code = 0;
  EXPECT_TRUE(child.ExitCode(&code));
  EXPECT_EQ(code, 137u);
  // Kill now returns true from its HasEnded check and does not terminate again; a Process that was
  // never started gives false.
  EXPECT_TRUE(child.Kill());
  EXPECT_FALSE(Process().Kill());
}

}  // namespace
