#pragma once

// Test client of the crash host (CrashHost.cpp): a host tree it can run in,
// a run of it with its output collected line by line, and SQLite's own
// integrity check of the audit database. Header-only; link with the test
// fixtures.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/IIntegration.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/process/Process.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace crash_host {

using Clock = std::chrono::steady_clock;

inline std::string CounterSetup(long counter) {
  return fmt::format("<SystemData><Counter>{}</Counter></SystemData>", counter);
}

// The host tree the crash host runs in: the text scanner, an updater that
// leaves the catalogue alone, and a catalogue of two scripted integrations,
// "Plate Hotel" and "Tip Box Loader". Call while a ScriptDirectory lives.
class CrashHostTree final {
 public:
  explicit CrashHostTree(testing_support::TestHost& host)
      : host_(host),
        hotel_(scriptable::ScriptedClass::Register("Test.CrashHotel")),
        loader_(scriptable::ScriptedClass::Register("Test.CrashLoader")) {
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    testing_support::CopyFile(testing_support::BuiltProgramPath("succeed"),
                              host_.PathOf("bin/../Integrations/") +
                                  testing_support::ProgramFile("UpdateIntegrationGUIDs"));
    hotel_.Reply("GetIntegrationTypeInfo",
                 "<Type>Plate Hotel</Type><BaseName>Hotel</BaseName><ConnectionType>TCP</ConnectionType>");
    loader_.Reply("GetIntegrationTypeInfo",
                  "<Type>Tip Box Loader</Type><BaseName>Loader</BaseName><ConnectionType>TCP</ConnectionType>");
    const std::string iid = platform::com::FormatGuid(IIntegration::kIid);
    std::string catalogue = "<IntegrationGUIDs>\n";
    for (const scriptable::ScriptedClass* c : {&hotel_, &loader_}) {
      catalogue += "<Integration><ProgId>" + c->ProgId() + "</ProgId><IID>" + iid +
                   "</IID><DllPath>" + scriptable::ModulePath() +
                   "</DllPath><AssemblyChangeProgId>none</AssemblyChangeProgId>"
                   "<AssemblyChangeIID>none</AssemblyChangeIID></Integration>\n";
    }
    host_.WriteFile("Integrations/IntegrationGUIDS.xml", catalogue + "</IntegrationGUIDs>\n");
  }

  std::string ConfigurationPath() const {
    return host_.PathOf("bin/../Integrations/Integrations.xml");
  }

  // Writes a configuration in the file's layout: Hotel_1 with the counter
  // setup, and the further devices given as (type, instance name, setup).
  struct Device {
    std::string type, instanceName, setup;
  };
  void WriteConfiguration(long counter, const std::vector<Device>& others = {}) const {
    std::vector<Device> devices = {{"Plate Hotel", "Hotel_1", CounterSetup(counter)}};
    devices.insert(devices.end(), others.begin(), others.end());
    std::string text = "<Devices>\n";
    for (const Device& d : devices) {
      text += "\t<Device>\n\t\t<Type>" + d.type + "</Type>\n\t\t<InstanceName>" + d.instanceName +
              "</InstanceName>\n\t\t<DllName>x</DllName>\n\t\t<Connection>TCP1</Connection>\n\t\t"
              "<DeckPosition>A1</DeckPosition>\n\t\t<SetupInfoRoot>" +
              d.setup + "</SetupInfoRoot>\n\t</Device>\n";
    }
    EXPECT_TRUE(platform::file::ReplaceTextAtomically(ConfigurationPath(), text + "</Devices>"));
  }

 private:
  testing_support::TestHost& host_;
  scriptable::ScriptedClass hotel_;
  scriptable::ScriptedClass loader_;
};

// One run of the crash host; its standard output and error are collected as
// lines while it runs.
class CrashHostRun final {
 public:
  CrashHostRun(const std::string& root, const std::vector<std::string>& options) {
    using platform::process::ParentEnd;
    platform::process::Handle outputChild;
    platform::process::Handle inputChild;
    EXPECT_TRUE(platform::process::CreatePipe(ParentEnd::kRead, &output_, &outputChild));
    EXPECT_TRUE(platform::process::CreatePipe(ParentEnd::kWrite, &input_, &inputChild));
    platform::process::StartInfo info;
    info.applicationName = testing_support::BuiltProgramPath("crash_host");
    info.arguments = {root};
    info.arguments.insert(info.arguments.end(), options.begin(), options.end());
    info.standardInput = &inputChild;
    info.standardOutput = &outputChild;
    info.standardError = &outputChild;
    started_ = Clock::now();
    EXPECT_TRUE(platform::process::StartProcess(info, &process_)) << info.applicationName;
    outputChild.Close();
    inputChild.Close();
    reader_ = std::thread([this] { Read(); });
  }
  ~CrashHostRun() {
    if (process_.IsValid() && !process_.HasEnded()) Kill();
    Finish();
  }
  CrashHostRun(const CrashHostRun&) = delete;
  CrashHostRun& operator=(const CrashHostRun&) = delete;

  Clock::time_point Started() const { return started_; }

  void Kill() { EXPECT_TRUE(process_.Kill()); }

  // Lets a run started with --wait go on to its saves.
  void Go() {
    input_.Close();  // the end of its input ends its wait as a line would
  }

  // Waits for the end; the exit code, 128 + the signal for a killed run.
  std::uint32_t Finish() {
    input_.Close();
    if (reader_.joinable()) reader_.join();
    if (process_.IsValid()) {
      process_.Wait(false, nullptr);
      process_.ExitCode(&exitCode_);
      process_.Close();
    }
    return exitCode_;
  }

  // Every complete line so far, in order.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Waits until a line starting with `prefix` came, or the output ended.
  Clock::time_point WaitFor(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      if (ended_) return true;
      for (const std::string& line : lines_) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
    return Clock::now();
  }

 private:
  void Read() {
    std::string pending;
    char buffer[platform::process::kPipeChunkSize];
    for (;;) {
      const std::ptrdiff_t got = platform::process::ReadPipe(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending.empty()) lines_.push_back(pending);
    ended_ = true;
    changed_.notify_all();
  }

  platform::process::Handle output_;
  platform::process::Handle input_;
  platform::process::Process process_;
  Clock::time_point started_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::uint32_t exitCode_ = 0;
};

// The counter of the last "saved N" line, or of "loaded N" when no save
// returned; -1 when there is neither.
inline long LastCounter(const std::vector<std::string>& lines) {
  long last = -1;
  for (const std::string& line : lines) {
    if (line.rfind("loaded ", 0) == 0) last = std::stol(line.substr(7));
    if (line.rfind("saved ", 0) == 0) last = std::stol(line.substr(6));
  }
  return last;
}

// How many lines begin with `prefix`.
inline int CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0;
  return count;
}

// Runs the sqlite3 program with `arguments` and answers what it printed
// (standard output and error).
inline std::string RunSqlite(const std::vector<std::string>& arguments) {
  using platform::process::ParentEnd;
  platform::process::Handle parentEnd;
  platform::process::Handle childEnd;
  EXPECT_TRUE(platform::process::CreatePipe(ParentEnd::kRead, &parentEnd, &childEnd));
  platform::process::StartInfo info;
  info.applicationName = "/usr/bin/sqlite3";
  info.arguments = arguments;
  info.standardOutput = &childEnd;
  info.standardError = &childEnd;
  platform::process::Process process;
  if (!platform::process::StartProcess(info, &process)) return "cannot run /usr/bin/sqlite3";
  childEnd.Close();
  std::string output;
  char buffer[platform::process::kPipeChunkSize];
  for (std::ptrdiff_t got;
       (got = platform::process::ReadPipe(parentEnd, buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  process.Wait(false, nullptr);
  return output;
}

// SQLite's own integrity check of the database, as a new process that opens
// it sees it: "ok\n" when it is sound.
inline std::string IntegrityCheck(const std::string& database) {
  return RunSqlite({database, "PRAGMA integrity_check;"});
}

}  // namespace crash_host
