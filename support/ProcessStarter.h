#pragma once

// Starts one program as a child process of the host and reports how it went.
//
// A starter describes one start: construct it with the program path, add the
// arguments, set the options, call Run once, read GetMessageText. When the
// machine runs in enhanced-security mode the start is announced to the
// enhanced-security library, or handed over to the Enhanced Security Server
// altogether.
//
// Waiting with output capture connects the child's standard input to a pipe
// (closed at once: the starter never writes to it, so a child that reads its
// input sees its end instead of waiting forever) and its standard output and
// standard error to one pipe, which is read while the child runs, so that a
// child that writes more than a pipe holds never blocks. Everything read is
// appended to the message text exactly as read, in order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/process/Process.h"

// The enhanced-security service entry point (code, then the service's
// arguments), with the signature of OrqExtExecDllProcEx.
using EnhancedSecurityService = std::int32_t (*)(std::int32_t code, ...);

// Replaces the service every starter calls, so that a test can record the
// calls and answer them or forward them to the real library. Null restores
// OrqExtExecDllProcEx. Returns the service it replaces.
EnhancedSecurityService SetEnhancedSecurityServiceForTesting(EnhancedSecurityService service);

class ProcessStarter final {
 public:
  // Asks the enhanced-security library (service 11) whether enhanced security
  // is on; the answer holds for this starter's lifetime.
  explicit ProcessStarter(const std::string& programPath);
  // Closes the pipe handles still open. A child that was not waited for keeps
  // running.
  ~ProcessStarter();
  ProcessStarter(const ProcessStarter&) = delete;
  ProcessStarter& operator=(const ProcessStarter&) = delete;

  // Appends an argument; the child receives it unchanged.
  void AddArgument(const std::string& argument);
  // Wait until the child has ended and take its exit code (default false).
  void SetWaitForExit(bool waitForExit);
  // Create the child without a console window (the default).
  void HideWindow();
  void SetShowWindow(bool showWindow);
  // While waiting, keep dispatching the calling thread's messages (default
  // false). A quit or close message taken out meanwhile is answered by a quit
  // message with exit code 0 posted once the child has ended.
  void SetPumpMessages(bool pumpMessages);
  // Let the Enhanced Security Server start the program (default false). Only
  // under enhanced security, and only without waiting.
  void SetStartThroughServer(bool startThroughServer);
  // When waiting, collect the child's output (default true).
  void SetCaptureOutput(bool captureOutput);
  // Called on a thread of its own once a child that is not waited for has
  // ended. Must not throw.
  void SetExitCallback(std::function<void()> exitCallback);
  // Stores `mode` only when enhanced security is on; otherwise does nothing.
  // A mode other than 0 has direct starts announced (services 14 and 23).
  void SetEnhancedSecurityMode(std::int32_t mode);

  // When waiting, ends the child (and fails) once it has run for `limit`; its
  // output up to then is kept, after a line that says so. Zero (the default)
  // waits without a limit.
  void SetTimeLimit(std::chrono::milliseconds limit);

  // Starts the program. True on success: the child was started and, when
  // waiting, ended with exit code 0.
  bool Run();

  // The starter's last error text followed by the child's captured output.
  std::string GetMessageText() const;
  // The command line as one text: the program path, then each argument after
  // a blank; an element holding a blank, tab, line feed or carriage return is
  // enclosed in double quotes, and nothing is escaped. This is what the
  // Enhanced Security Server receives; a direct start passes the arguments
  // themselves. A start through the server fails, without handing anything
  // over, when an element holds a double quote, because the server would read
  // that command line back as other arguments.
  std::string GetCommandLine() const;
  bool IsEnhancedSecurityOn() const { return enhancedSecurityOn_; }
  std::int32_t GetEnhancedSecurityMode() const { return enhancedSecurityMode_; }

 private:
  int CreateChildProcess();
  int StartThroughServer();
  int WaitForChild(platform::process::Process& child);
  void ReadChildOutput();
  void AnnounceStart();

  std::vector<std::string> arguments_;
  std::string programPath_;
  std::string messageText_;
  platform::process::Handle inputChildEnd_;
  platform::process::Handle inputParentEnd_;
  platform::process::Handle outputParentEnd_;
  platform::process::Handle outputChildEnd_;
  bool waitForExit_ = false;
  bool showWindow_ = false;
  bool pumpMessages_ = false;
  std::chrono::milliseconds timeLimit_{0};
  bool timedOut_ = false;
  bool enhancedSecurityOn_ = false;
  bool startThroughServer_ = false;
  bool captureOutput_ = true;
  std::int32_t enhancedSecurityMode_ = 0;
  std::function<void()> exitCallback_;
};
