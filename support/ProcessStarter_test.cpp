/*
 * Checks how a starter builds its command line, runs a child, reports the outcome and talks to the
 * enhanced-security service. The fixture installs a recording service around each test, so the
 * calls a starter makes land in one global record, which the tests compare in order with the
 * expected calls. The children are real processes: a helper program takes its steps from its
 * arguments, and the tests judge it by exit code, captured output and the marker files it creates.
 * A starter has to be constructed after the record is reset, because its constructor already makes
 * the first service call.
 */
#include "support/ProcessStarter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/path/Path.h"
#include "platform/ui/MessageQueue.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using namespace platform::ui;

// One call of the enhanced-security service as the starter made it.
struct ServiceCall {
  std::int32_t code;
  std::vector<std::string> texts;  // 14: base name; 24: command line, program path
  std::int32_t value;              // 11: the value before the call; 23: the phase
  // Compares all three fields, so comparing two vectors of calls checks codes, arguments, number
  // and order at once.
  bool operator==(const ServiceCall&) const = default;
};

// Found by GoogleTest through the argument's namespace, so that a failed comparison prints the
// calls as text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ServiceCall& call) {
  out << "{" << call.code << ",";
  for (const std::string& text : call.texts) out << " \"" << text << "\"";
  return out << ", " << call.value << "}";
}

// The service seen by the starters: records every call, answers "on" itself
// when a test says so (and the server start with a chosen process
// identifier), and forwards everything else to the real library.
struct Recorder {
  std::vector<ServiceCall> calls;
  // When true, the query is answered "on" without asking the library, so the result does not
  // depend on the machine's setting.
  bool answerOn = false;
  std::uint32_t serverProcessId = 0;
  bool serverRecordWasZero = false;
};
Recorder recorder;

// The arguments carry no type information, so each case has to read exactly the types that
// ProcessStarter passes for that code, in the same order. A change to an argument there needs the
// same change here.
std::int32_t RecordingService(std::int32_t code, ...) {
  va_list args;
  va_start(args, code);
  ServiceCall call{code, {}, 0};
  std::int32_t result = 0;
  switch (code) {
    case kOrqServiceIsEnhancedSecurity: {
      auto* on = va_arg(args, std::int32_t*);
      // Taken before the answer overwrites it. The starter passes a variable set to 0, which is
      // why the expected query record holds 0.
      call.value = *on;
      if (recorder.answerOn) {
        *on = 1;
      } else {
        result = OrqExtExecDllProcEx(code, on);
      }
      break;
    }
    case kOrqServiceAnnounceStart: {
      const char* baseName = va_arg(args, const char*);
      // Copies the characters: the pointer refers to a local string of the starter, which is gone
      // when the test looks at the record.
      call.texts = {baseName};
      result = OrqExtExecDllProcEx(code, baseName);
      break;
    }
    case kOrqServiceProcessCreation:
      call.value = va_arg(args, std::int32_t);
      result = OrqExtExecDllProcEx(code, call.value);
      break;
    // The one known code that is not forwarded, so no server is asked to start anything. The
    // starter ignores the returned 0 and looks only at the process identifier.
    case kOrqServiceServerStart: {
      const char* commandLine = va_arg(args, const char*);
      const char* programPath = va_arg(args, const char*);
      auto* information = va_arg(args, OrqProcessInformation*);
      call.texts = {commandLine, programPath};
      // Noted before the identifier is filled in below, to show that the starter hands over a
      // cleared record.
      recorder.serverRecordWasZero = information->processHandle == 0 &&
                                     information->threadHandle == 0 &&
                                     information->processId == 0 && information->threadId == 0;
      // A value other than 0 makes the starter's Run succeed; 0 makes it fail.
      information->processId = recorder.serverProcessId;
      break;
    }
    // The argument types of other codes are not known here, so such a call is recorded by its code
    // alone and nothing is read.
    default:
      break;
  }
  va_end(args);
  recorder.calls.push_back(call);
  return result;
}

// The call that each starter's constructor makes, and so the first entry of each expected list.
const ServiceCall kAskedWhetherOn{kOrqServiceIsEnhancedSecurity, {}, 0};

std::string ChildPath() { return testing_support::BuiltProgramPath("process_child"); }

class ProcessStarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops the calls and the answers set by the previous test, since the record is global.
    recorder = Recorder{};
    previous_ = SetEnhancedSecurityServiceForTesting(&RecordingService);
  }
  void TearDown() override { SetEnhancedSecurityServiceForTesting(previous_); }

  // A copy of the child program at `relativePath` below the host root.
  std::string InstallChild(const std::string& relativePath) {
    const std::string target = host_.PathOf(testing_support::ProgramFile(relativePath));
    testing_support::CreateDirectories(platform::path::CutAfterLastSeparator(target));
    testing_support::CopyFile(ChildPath(), target);
    return target;
  }

  static bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!testing_support::PathExists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Looks once more after the loop, so that a file that appears during the last sleep still
    // counts.
    return testing_support::PathExists(path);
  }

  testing_support::TestHost host_;
  EnhancedSecurityService previous_ = nullptr;
};

TEST_F(ProcessStarterTest, CommandLineQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string commandLine;
  };
  // An empty argument is not quoted and leaves only its separating blank, so the arguments "" and
  // "x" give two blanks before the x. A trailing backslash does not escape the closing quote
  // either.
  for (const Case& c : {
           Case{"/opt/bin/tool", {}, "/opt/bin/tool"},
           Case{"/opt/bin/tool", {"/a/b", "plain"}, "/opt/bin/tool /a/b plain"},
           Case{"/opt/My Dir/tool", {"C:\\My Dir"}, "\"/opt/My Dir/tool\" \"C:\\My Dir\""},
           Case{"/opt/t\tb/tool", {"a\tb"}, "\"/opt/t\tb/tool\" \"a\tb\""},
           Case{"/opt/l\nf/tool", {"a\nb"}, "\"/opt/l\nf/tool\" \"a\nb\""},
           Case{"/opt/c\rr/tool", {"a\rb"}, "\"/opt/c\rr/tool\" \"a\rb\""},
           // Double quotes and backslashes stand as they are.
           Case{"/opt/bin/tool", {"C:\\dir\\", "a\"b"}, "/opt/bin/tool C:\\dir\\ a\"b"},
           Case{"/opt/bin/tool", {"C:\\My Dir\\"}, "/opt/bin/tool \"C:\\My Dir\\\""},
           Case{"/opt/bin/tool", {"", "x"}, "/opt/bin/tool  x"},
       }) {
    ProcessStarter starter(c.program);
    for (const std::string& argument : c.arguments) starter.AddArgument(argument);
    EXPECT_EQ(starter.GetCommandLine(), c.commandLine);
  }
}

TEST_F(ProcessStarterTest, WaitedRunsReportExitCodeAndOutputInOrder) {
  struct Case {
    std::vector<std::string> steps;
    bool success;
    std::string text;
  };
  // The second case fails through exit code 1 yet keeps its text. Its "E", written to standard
  // error, stands between the standard output parts because both streams share one pipe.
  for (const Case& c : {
           Case{{}, true, ""},
           Case{{"chunks", "6", "part", "err", "E", "out", "-end", "exit", "1"},
                false,
                "part0;part1;part2;part3;part4;part5;E-end"},
           Case{{"out", "said so", "exit", "0"}, true, "said so"},
           Case{{"signal", "15"}, false, ""},
           // The starter never writes to the child's input: it sees its end.
           Case{{"stdin"}, true, "stdin:0"},
       }) {
    ProcessStarter starter(ChildPath());
    for (const std::string& step : c.steps) starter.AddArgument(step);
    starter.SetWaitForExit(true);
    EXPECT_EQ(starter.Run(), c.success) << c.text;
    EXPECT_EQ(starter.GetMessageText(), c.text);
  }
}

TEST_F(ProcessStarterTest, OutputBeyondWhatAPipeHoldsIsCollectedWhileWaiting) {
  constexpr std::size_t kBytes = 2 * 1024 * 1024;
  ProcessStarter starter(ChildPath());
  // The step count 2097152 is kBytes written out, and the two must change together. If the starter
  // read the pipe only after the child had ended, the child would block on the full pipe and Run
  // would not return.
  for (const char* step : {"bulk", "2097152", "err", "|tail"}) starter.AddArgument(step);
  starter.SetWaitForExit(true);
  ASSERT_TRUE(starter.Run());
  const std::string text = starter.GetMessageText();
  // The 5 is the length of "|tail", which goes to standard error after the bulk and so has to come
  // last.
  ASSERT_EQ(text.size(), kBytes + 5);
  EXPECT_EQ(text.substr(0, 26), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(text.substr(kBytes), "|tail");
}

TEST_F(ProcessStarterTest, ArgumentsReachTheChildUnquoted) {
  const std::string program = InstallChild("My Dir/process_child");
  ProcessStarter starter(program);
  std::vector<std::string> arguments = {"args", "C:\\My Dir", "tab\tline"};
  // Where the program parses one command line, these are not carried whole
  // (the command line quotes only what holds white space).
  if (testing_support::kArgumentsTravelAsVector) {
    arguments.insert(arguments.end(), {"a\"b", "", "tab\tline\n"});
  }
  // The child prints the program path and then each argument in brackets, one to a line. The word
  // "args" is an argument itself and appears in the list too.
  std::string expected = "[" + program + "]\n";
  for (const std::string& argument : arguments) {
    starter.AddArgument(argument);
    expected += "[" + argument + "]\n";
  }
  starter.SetWaitForExit(true);
  ASSERT_TRUE(starter.Run());
  EXPECT_EQ(testing_support::FromTextMode(starter.GetMessageText()), expected);
}

TEST_F(ProcessStarterTest, MissingProgramFailsWithItsPath) {
  const std::string missing = host_.PathOf("nowhere/UpdateIntegrationGUIDs");
  // A waited child is created suspended and an unwaited one detached, so the failure can show at
  // different steps, but the message has to be the same. With waiting, Run still reads the output
  // pipe after the failure, and the exact comparison shows that this adds nothing.
  for (const bool wait : {true, false}) {
    ProcessStarter starter(missing);
    starter.AddArgument("x");
    starter.SetWaitForExit(wait);
    EXPECT_FALSE(starter.Run());
    EXPECT_EQ(starter.GetMessageText(), "CreateProcess failed for " + missing);
  }
}

TEST_F(ProcessStarterTest, EnhancedSecurityOffMakesOnlyTheQuery) {
  host_.SetEnhancedSecurity(false);
  ProcessStarter starter(ChildPath());
  EXPECT_FALSE(starter.IsEnhancedSecurityOn());
  // Has no effect while enhanced security is off, so the mode stays 0.
  starter.SetEnhancedSecurityMode(2);
  EXPECT_EQ(starter.GetEnhancedSecurityMode(), 0);
  // Without enhanced security the server route is not taken either.
  starter.SetStartThroughServer(true);
  // Waiting combined with the server route is refused when enhanced security is on. That this run
  // succeeds shows that the route setting is ignored when it is off.
  starter.SetWaitForExit(true);
  starter.AddArgument("out");
  starter.AddArgument("ran");
  EXPECT_TRUE(starter.Run());
  EXPECT_EQ(starter.GetMessageText(), "ran");
  EXPECT_EQ(recorder.calls, std::vector<ServiceCall>{kAskedWhetherOn});
}

TEST_F(ProcessStarterTest, EnhancedSecurityAnnouncesDirectStartsAroundTheCreation) {
  host_.SetEnhancedSecurity(true, 2);
  recorder.answerOn = true;
  const std::string updater = InstallChild("Integrations/UpdateIntegrationGUIDs");
  struct Case {
    std::string program;
    std::int32_t mode;
    bool success;
    std::string baseName;  // empty: no announcement
  };
  // The paths exercise the base name: the period in the directory "v1.2" must not cut the name,
  // "Tool.exe" loses its extension, and "Tool" has no separator at all. Mode 0 leaves only the
  // constructor's query.
  for (const Case& c : {
           Case{updater, 2, true, "UpdateIntegrationGUIDs"},
           Case{updater, 0, true, ""},
           // Announced also when the creation fails.
           Case{host_.PathOf("v1.2/UpdateIntegrationGUIDs"), 2, false, "UpdateIntegrationGUIDs"},
           Case{host_.PathOf("bin/Tool.exe"), 1, false, "Tool"},
           Case{"Tool", 1, false, "Tool"},
       }) {
    // Cleared before the starter is constructed, because the constructor's query belongs to the
    // expected calls.
    recorder.calls.clear();
    ProcessStarter starter(c.program);
    EXPECT_TRUE(starter.IsEnhancedSecurityOn());
    starter.SetEnhancedSecurityMode(c.mode);
    starter.SetWaitForExit(true);
    EXPECT_EQ(starter.Run(), c.success) << c.program;
    std::vector<ServiceCall> expected{kAskedWhetherOn};
    if (!c.baseName.empty()) {
      expected.push_back({kOrqServiceAnnounceStart, {c.baseName}, 0});
      // Phase 1 comes before the creation and phase 2 after it, whether or not the creation
      // succeeded.
      expected.push_back({kOrqServiceProcessCreation, {}, 1});
      expected.push_back({kOrqServiceProcessCreation, {}, 2});
    }
    EXPECT_EQ(recorder.calls, expected) << c.program;
  }
}

TEST_F(ProcessStarterTest, ServerRouteStartsNothingItselfAndNeverWaits) {
  recorder.answerOn = true;
  const std::string marker = host_.PathOf("ran");
  const std::string program = InstallChild("My Dir/process_child");

  ProcessStarter refused(program);
  refused.AddArgument("touch");
  refused.AddArgument(marker);
  refused.SetStartThroughServer(true);
  refused.SetWaitForExit(true);
  EXPECT_FALSE(refused.Run());
  EXPECT_EQ(refused.GetMessageText(),
            "Waiting not supported when process started by Enhanced Security Server.\n");
  // The refusal comes before any service call, so only the constructor's query is on record.
  EXPECT_EQ(recorder.calls, std::vector<ServiceCall>{kAskedWhetherOn});

  for (const std::uint32_t processId : {4242U, 0U}) {
    recorder.calls.clear();
    recorder.serverProcessId = processId;
    ProcessStarter starter(program);
    starter.AddArgument("touch");
    starter.AddArgument(marker);
    starter.SetStartThroughServer(true);
    // A mode other than 0 would announce a direct start. The server route returns before that
    // point, so the expected calls below hold no announcement.
    starter.SetEnhancedSecurityMode(2);
    EXPECT_EQ(starter.Run(), processId != 0);
    EXPECT_EQ(starter.GetMessageText(), "");
    EXPECT_TRUE(recorder.serverRecordWasZero);
    // Only the program path is quoted, for the blank in "My Dir"; this relies on the marker's path
    // holding no white space.
    const std::string commandLine = "\"" + program + "\" touch " + marker;
    EXPECT_EQ(recorder.calls,
              (std::vector<ServiceCall>{kAskedWhetherOn,
                                        {kOrqServiceServerStart, {commandLine, program}, 0}}));
  }

  // A double quote would change how the server splits the command line: such
  // a start is not handed over.
  recorder.serverProcessId = 4242;
  // The quote stands once in an argument and once in the program path, as both are checked. The
  // argument a" b would be written as "a" b", which no longer marks where it ends.
  for (const auto& [path, argument] : {std::pair<std::string, std::string>{program, "a\" b"},
                                       {host_.PathOf("q\"uote/tool"), "x"}}) {
    recorder.calls.clear();
    ProcessStarter starter(path);
    starter.AddArgument(argument);
    starter.SetStartThroughServer(true);
    EXPECT_FALSE(starter.Run()) << path << " " << argument;
    EXPECT_EQ(starter.GetMessageText(), "");
    EXPECT_EQ(recorder.calls, std::vector<ServiceCall>{kAskedWhetherOn});
  }
  // Gives a child started by mistake time to create the marker before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(testing_support::PathExists(marker));
}

TEST_F(ProcessStarterTest, PumpingDispatchesDuringTheWaitAndRepostsAQuitAfterIt) {
  enum class Arrives { kQuitFromAnotherThread, kCloseForTheWindow, kHandlerQuits, kUserMessage };
  struct Case {
    Arrives arrives;
    bool quit;
    std::vector<std::uint32_t> windowSaw;
  };
  for (const Case& c : {Case{Arrives::kQuitFromAnotherThread, true, {}},
                        Case{Arrives::kCloseForTheWindow, true, {kCloseMessage}},
                        Case{Arrives::kHandlerQuits, true, {kUserMessage}},
                        Case{Arrives::kUserMessage, false, {kUserMessage}}}) {
    // A thread of its own per case, so that each starts with an empty queue.
    std::thread([&c] {
      testing_support::DebugOutputCapture debug;
      std::vector<std::uint32_t> windowSaw;
      // Created on this thread, so that its messages arrive in the queue that the starter pumps
      // here.
      const WindowHandle window = CreateMessageWindow([&](const Message& message) {
        windowSaw.push_back(message.message);
        // Posts a quit from inside the dispatch, with an exit code other than the 0 that the
        // starter posts afterwards.
        if (c.arrives == Arrives::kHandlerQuits) PostQuit(9);
        return std::intptr_t{0};
      });
      // Read here because the same call inside the poster would name the poster's own thread.
      const ThreadId self = CurrentThreadId();
      std::thread poster([&c, self, window] {
        // Lets the message arrive while Run is waiting: the child sleeps for 400 ms, well beyond
        // these 50.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        switch (c.arrives) {
          case Arrives::kQuitFromAnotherThread:
            PostThreadQueueMessage(self, kQuitMessage, 5, 0);
            break;
          case Arrives::kCloseForTheWindow:
            PostWindowMessage(window, kCloseMessage, 0, 0);
            break;
          case Arrives::kHandlerQuits:
          case Arrives::kUserMessage:
            PostWindowMessage(window, kUserMessage, 0, 0);
            break;
        }
      });

      ProcessStarter starter(ChildPath());
      for (const char* step : {"sleep", "400", "out", "done", "exit", "3"})
        starter.AddArgument(step);
      starter.SetWaitForExit(true);
      starter.SetPumpMessages(true);
      // Exit code 3 is read only when the wait went on until the child ended.
      EXPECT_FALSE(starter.Run());
      poster.join();
      EXPECT_EQ(starter.GetMessageText(), "done");
      EXPECT_EQ(windowSaw, c.windowSaw);

      const std::vector<std::string> quitLine{
          "ProcessStarter::CreateChildProcess - Quit received while pumping msgs"};
      // The close case expects the line as well: the starter treats a close message like a quit,
      // but still dispatches it to the window.
      EXPECT_EQ(debug.Lines(), c.quit ? quitLine : std::vector<std::string>{});
      Message message;
      if (c.quit) {
        ASSERT_TRUE(PeekQueueMessage(&message, PeekMode::kRemove));
        EXPECT_EQ(message.message, kQuitMessage);
        // The quits taken out carried 5 or 9, so a 0 shows that this is the starter's own message
        // and not one left in the queue.
        EXPECT_EQ(message.wParam, 0U);
      }
      // At most one quit may remain, and none after a plain user message.
      EXPECT_FALSE(PeekQueueMessage(&message, PeekMode::kRemove));
    }).join();
  }
}

TEST_F(ProcessStarterTest, ExitCallbackRunsOnItsOwnThreadAfterTheChildEnds) {
  const std::string marker = host_.PathOf("done");
  std::promise<std::pair<std::thread::id, bool>> called;
  ProcessStarter starter(ChildPath());
  for (const std::string& step :
       {std::string("sleep"), std::string("200"), std::string("touch"), marker}) {
    starter.AddArgument(step);
  }
  starter.SetExitCallback([&called, marker] {
    // Looks for the marker at the moment of the call. The child creates it as its last step, so
    // finding it shows that the callback did not run early.
    called.set_value({std::this_thread::get_id(), testing_support::PathExists(marker)});
  });
  ASSERT_TRUE(starter.Run());
  EXPECT_FALSE(testing_support::PathExists(marker)) << "Run waited for a child it should not wait for";
  // May come after the callback has already set the value, since the promise keeps it.
  auto future = called.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [thread, childHadEnded] = future.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(childHadEnded);
  EXPECT_EQ(starter.GetMessageText(), "");
}

TEST_F(ProcessStarterTest, WithoutWaitingTheChildRunsOn) {
  const std::string marker = host_.PathOf("done");
  {
    // The starter is destroyed at the end of this block while the child still sleeps, so the
    // marker can appear only if the child outlives it.
    ProcessStarter starter(ChildPath());
    for (const std::string& step :
         {std::string("sleep"), std::string("100"), std::string("touch"), marker}) {
      starter.AddArgument(step);
    }
    EXPECT_TRUE(starter.Run());
    EXPECT_EQ(starter.GetMessageText(), "");
  }
  EXPECT_TRUE(WaitForFile(marker));
}

}  // namespace
