#include "support/ProcessStarter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/debug/DebugOutput.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/path/Path.h"
#include "platform/ui/MessageQueue.h"

namespace {

using platform::process::Handle;
using platform::process::OutputDrain;
using platform::process::ParentEnd;
using platform::process::Process;
using platform::process::WaitResult;

std::atomic<EnhancedSecurityService> currentService{&OrqExtExecDllProcEx};

EnhancedSecurityService Service() { return currentService.load(); }

// The characters that make a command line element need quotes.
constexpr std::string_view kBlanks = " \t\n\r";

// A command line element is enclosed in double quotes when it holds a blank
// of any kind. Double quotes and backslashes inside stand as they are: the
// server that receives the command line splits it by exactly this rule.
std::string QuoteElement(const std::string& element) {
  if (element.find_first_of(kBlanks) == std::string::npos) return element;
  return '"' + element + '"';
}

// The program's name without directory and extension: what follows the last
// separator, cut at its last period. (Cutting the whole path at its last
// period first would cut inside a directory name when the file itself has no
// extension, as programs here do not.)
std::string ProgramBaseName(const std::string& programPath) {
  const std::size_t separator = programPath.find_last_of(platform::path::kSeparator);
  std::string name =
      separator == std::string::npos ? programPath : programPath.substr(separator + 1);
  const std::size_t period = name.find_last_of('.');
  if (period != std::string::npos) name.resize(period);
  return name;
}

void WriteDebugLine(const char* line) { platform::debug::OutputDebugLine(line); }

// What the WaitForExit thread owns: nothing of the starter.
struct ExitWatch {
  std::function<void()> callback;
  Process process;
};

void WaitForExit(std::unique_ptr<ExitWatch> watch) {
  watch->process.Wait(false, nullptr);
  watch->process.Close();
  watch->callback();
}

}  // namespace

EnhancedSecurityService SetEnhancedSecurityServiceForTesting(EnhancedSecurityService service) {
  return currentService.exchange(service != nullptr ? service : &OrqExtExecDllProcEx);
}

ProcessStarter::ProcessStarter(const std::string& programPath) : programPath_(programPath) {
  std::int32_t on = 0;
  Service()(kOrqServiceIsEnhancedSecurity, &on);
  enhancedSecurityOn_ = on == 1;
}

ProcessStarter::~ProcessStarter() = default;

void ProcessStarter::AddArgument(const std::string& argument) { arguments_.push_back(argument); }

void ProcessStarter::SetWaitForExit(bool waitForExit) { waitForExit_ = waitForExit; }

void ProcessStarter::HideWindow() { showWindow_ = false; }

void ProcessStarter::SetShowWindow(bool showWindow) { showWindow_ = showWindow; }

void ProcessStarter::SetPumpMessages(bool pumpMessages) { pumpMessages_ = pumpMessages; }

void ProcessStarter::SetStartThroughServer(bool startThroughServer) {
  startThroughServer_ = startThroughServer;
}

void ProcessStarter::SetCaptureOutput(bool captureOutput) { captureOutput_ = captureOutput; }

void ProcessStarter::SetExitCallback(std::function<void()> exitCallback) {
  exitCallback_ = std::move(exitCallback);
}

void ProcessStarter::SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

void ProcessStarter::SetEnhancedSecurityMode(std::int32_t mode) {
  if (enhancedSecurityOn_) enhancedSecurityMode_ = mode;
}

std::string ProcessStarter::GetMessageText() const { return messageText_; }

std::string ProcessStarter::GetCommandLine() const {
  std::string commandLine = QuoteElement(programPath_);
  for (const std::string& argument : arguments_) {
    commandLine += ' ';
    commandLine += QuoteElement(argument);
  }
  return commandLine;
}

bool ProcessStarter::Run() {
  if (enhancedSecurityOn_ && startThroughServer_ && waitForExit_) {
    messageText_ = "Waiting not supported when process started by Enhanced Security Server.\n";
    return false;
  }
  const bool capture = waitForExit_ && captureOutput_;
  if (capture) {
    if (!platform::process::CreatePipe(ParentEnd::kRead, &outputParentEnd_, &outputChildEnd_)) {
      messageText_ = "Stdout pipe creation failed\n";
      return false;
    }
    if (!platform::process::CreatePipe(ParentEnd::kWrite, &inputParentEnd_, &inputChildEnd_)) {
      messageText_ = "Stdin pipe creation failed";
      return false;
    }
  }
  const int result = CreateChildProcess();
  if (capture) ReadChildOutput();
  return result == 0;
}

void ProcessStarter::AnnounceStart() {
  const std::string baseName = ProgramBaseName(programPath_);
  Service()(kOrqServiceAnnounceStart, baseName.c_str());
  Service()(kOrqServiceProcessCreation, std::int32_t{1});
}

int ProcessStarter::StartThroughServer() {
  // The command line has no escapes, so an element holding a double quote
  // would reach the server as other arguments than those given (or a
  // different program). Such a start is not handed over.
  const auto holdsQuote = [](const std::string& element) {
    return element.find('"') != std::string::npos;
  };
  if (holdsQuote(programPath_) || std::any_of(arguments_.begin(), arguments_.end(), holdsQuote)) {
    return 1;
  }
  const std::string commandLine = GetCommandLine();
  OrqProcessInformation information{0, 0, 0, 0};
  Service()(kOrqServiceServerStart, commandLine.c_str(), programPath_.c_str(), &information);
  // The server owns whatever it started; nothing here waits or closes.
  return information.processId != 0 ? 0 : 1;
}

int ProcessStarter::CreateChildProcess() {
  if (enhancedSecurityOn_ && startThroughServer_) return StartThroughServer();

  platform::process::StartInfo info;
  info.applicationName = programPath_;
  info.arguments = arguments_;
  info.commandLine = GetCommandLine();
  info.showWindow = showWindow_;
  if (waitForExit_) {
    // Held until the announcement of the creation is through.
    info.suspended = true;
    if (captureOutput_) {
      info.standardInput = &inputChildEnd_;
      info.standardOutput = &outputChildEnd_;
      info.standardError = &outputChildEnd_;
    }
  } else {
    info.detached = true;
  }

  const bool announce = enhancedSecurityOn_ && enhancedSecurityMode_ != 0;
  if (announce) AnnounceStart();
  Process child;
  bool created = platform::process::StartProcess(info, &child);
  if (announce) Service()(kOrqServiceProcessCreation, std::int32_t{2});
  // Nothing is ever written to the child's input; without this end a child
  // that reads its input gets to its end instead of waiting forever.
  inputParentEnd_.Close();
  // A program that the system cannot load shows only when the held child
  // goes on to run it; that is the same failure as one that cannot be created.
  if (created) created = child.Resume();
  if (!created) {
    messageText_ = "CreateProcess failed for " + programPath_;
    return 1;
  }

  if (!waitForExit_) {
    if (!exitCallback_) return 0;  // the child runs on; closing it leaves no zombie
    auto watch = std::make_unique<ExitWatch>(ExitWatch{exitCallback_, std::move(child)});
    ExitWatch* owned = watch.get();
    try {
      std::thread([owned] { WaitForExit(std::unique_ptr<ExitWatch>(owned)); }).detach();
    } catch (const std::system_error&) {
      WriteDebugLine("ProcessStarter::CreateChildProcess - failed to create WaitForExit thread");
      return 1;  // the child keeps running; `watch` gives it up
    }
    static_cast<void>(watch.release());  // the thread owns it now
    return 0;
  }
  return WaitForChild(child);
}

int ProcessStarter::WaitForChild(Process& child) {
  OutputDrain drain;
  drain.readEnd = &outputParentEnd_;
  drain.onChunk = [this](std::string_view chunk) { messageText_.append(chunk); };
  OutputDrain* const draining = captureOutput_ ? &drain : nullptr;

  const auto deadline = timeLimit_.count() > 0
                            ? std::chrono::steady_clock::now() + timeLimit_
                            : std::chrono::steady_clock::time_point::max();
  bool quitReceived = false;
  WaitResult waited = WaitResult::kEnded;
  if (!pumpMessages_) {
    waited = child.WaitUntil(deadline, false, draining);
  } else {
    while ((waited = child.WaitUntil(deadline, true, draining)) == WaitResult::kInput) {
      platform::ui::Message message;
      if (!platform::ui::PeekQueueMessage(&message, platform::ui::PeekMode::kKeep)) continue;
      do {
        const int got = platform::ui::GetQueueMessage(&message);
        if (got == -1) break;
        if (got == 0 || message.message == platform::ui::kCloseMessage) {
          WriteDebugLine("ProcessStarter::CreateChildProcess - Quit received while pumping msgs");
          quitReceived = true;
        }
        platform::ui::TranslateQueueMessage(message);
        platform::ui::DispatchQueueMessage(message);
        if (child.HasEnded()) break;
      } while (platform::ui::PeekQueueMessage(&message, platform::ui::PeekMode::kKeep));
    }
  }

  if (waited == WaitResult::kTimedOut) {
    timedOut_ = true;
    child.Kill();
    child.Wait(false, draining);
    messageText_.insert(0, fmt::format("{} did not end within {:g} s and was ended.\n",
                                       programPath_,
                                       std::chrono::duration<double>(timeLimit_).count()));
  }

  std::uint32_t exitCode = 0;
  if (!child.ExitCode(&exitCode)) exitCode = 0;
  if (timedOut_ && exitCode == 0) exitCode = 1;
  child.Close();
  if (pumpMessages_ && quitReceived) platform::ui::PostQuit(0);
  return static_cast<int>(exitCode);
}

void ProcessStarter::ReadChildOutput() {
  if (!outputChildEnd_.Close()) {
    messageText_ = "Closing handle failed";
    return;
  }
  // What the ended child left running may hold the pipe open for ever.
  if (timedOut_) return;
  std::array<char, platform::process::kPipeChunkSize> chunk;
  for (;;) {
    const std::ptrdiff_t got =
        platform::process::ReadPipe(outputParentEnd_, chunk.data(), chunk.size());
    if (got <= 0) break;
    messageText_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}
