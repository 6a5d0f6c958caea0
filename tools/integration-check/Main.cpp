// integration-check: the conformance checker of integration components.
//
//   integration-check [--json | --junit] [--output FILE] [--timeout SECONDS]
//                     [--text-scanner MODULE] MODULE...
//
// Each MODULE is loaded in a process of its own (the probe, Probe.h), with a
// class registry of its own, so that a component that crashes or hangs is
// reported and the machine's registry is never touched. Where the class
// registry is the system's (Windows: HKEY_CLASSES_ROOT), the probe has to
// register there; the checker then puts the registry back as it found it
// after every probe, however the probe ended. The report (plain
// text, JSON or JUnit XML) names, for every finding, the method, what was
// sent, what came back and the rule it breaks.
//
// Exit codes: 0 every module passed (warnings allowed); 1 a module broke a
// rule, crashed or hung; 2 wrong usage, or the checker itself could not run.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"
#include "tools/integration-check/Probe.h"
#include "tools/integration-check/Protocol.h"
#include "tools/integration-check/Report.h"
#include "tools/integration-check/TemporaryDirectory.h"

namespace {

using integration_check::Finding;
using integration_check::ModuleReport;
using integration_check::Severity;

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Non-protocol output kept per module; the rest is dropped.
constexpr std::size_t kMaxOutput = 64 * 1024;

struct Options {
  std::vector<std::string> modules;
  bool json = false;
  bool junit = false;
  std::string output;
  int timeoutSeconds = 20;
  std::string textScanner;
};

// The text scanner beside the checker: where the package installs it and
// where the build tree puts it, relative to the checker's directory.
std::string DefaultTextScanner() {
  const std::string bin =
      platform::path::CutAfterLastSeparator(platform::path::HostExecutablePath());
  for (const char* relative : {INTEGRATION_CHECK_INSTALLED_SCANNER, INTEGRATION_CHECK_BUILT_SCANNER}) {
    const std::string candidate = bin + relative;
    if (platform::file::StampOf(candidate).regular) return candidate;
  }
  return {};
}

// A path the module loader takes as a file, not a name to search for.
std::string AsFilePath(const std::string& path) {
  return platform::path::CutAfterLastSeparator(path).empty() ? platform::path::Join(".", path)
                                                             : path;
}

// What a probe wrote, split into lines as it arrives: records are kept,
// the component's own output only up to kMaxOutput, and a line without end
// no longer than kMaxLine, so a component that writes without end costs
// bounded memory.
class ProbeOutput final {
 public:
  static constexpr std::size_t kMaxLine = 1 << 20;

  void Feed(std::string_view chunk) {
    for (const char c : chunk) {
      if (c == '\n') {
        EndLine();
      } else if (partial_.size() < kMaxLine) {
        partial_ += c;
      }
    }
  }
  void Finish() {
    if (!partial_.empty()) EndLine();
  }

  const std::vector<std::vector<std::string>>& Records() const { return records_; }
  const std::string& Output() const { return output_; }

 private:
  void EndLine() {
    // A probe's standard output in text mode (Windows) ends lines with CR LF.
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    std::vector<std::string> fields;
    if (integration_check::ParseRecordLine(partial_, &fields)) {
      records_.push_back(std::move(fields));
    } else if (output_.size() < kMaxOutput) {
      output_.append(partial_.substr(0, kMaxOutput - output_.size()));
      output_ += '\n';
    }
    partial_.clear();
  }

  std::string partial_;
  std::vector<std::vector<std::string>> records_;
  std::string output_;
};

bool SameClass(const platform::com::ClassRegistration& a, const platform::com::ClassRegistration& b) {
  return a.clsid == b.clsid && a.progId == b.progId && a.modulePath == b.modulePath;
}

// The system-wide class registry as a probe found it, put back when the
// probe has ended: the classes it added (the module's, the text scanner's)
// are removed and the ones it replaced registered again. Does nothing where
// the probe's registry is a directory of its own.
class RegistryRestore final {
 public:
  explicit RegistryRestore(const std::string& probeRegistry) {
    // The registry ignores the directory a probe is given when it is the
    // system's.
    systemWide_ = platform::environment::Set("INTEGRATIONS_COM_REGISTRY", probeRegistry) &&
                  platform::com::RegistryDirectory() != probeRegistry;
    if (systemWide_) found_ = platform::com::ListClasses();
  }
  RegistryRestore(const RegistryRestore&) = delete;
  RegistryRestore& operator=(const RegistryRestore&) = delete;
  ~RegistryRestore() {
    if (!systemWide_) return;
    const auto holds = [](const std::vector<platform::com::ClassRegistration>& classes,
                          const platform::com::ClassRegistration& wanted) {
      return std::any_of(classes.begin(), classes.end(),
                         [&](const auto& c) { return SameClass(c, wanted); });
    };
    const std::vector<platform::com::ClassRegistration> now = platform::com::ListClasses();
    for (const platform::com::ClassRegistration& added : now) {
      if (!holds(found_, added)) platform::com::UnregisterClassRecord(added.clsid);
    }
    for (const platform::com::ClassRegistration& before : found_) {
      if (!holds(now, before)) platform::com::RegisterClassRecord(before);
    }
  }

 private:
  bool systemWide_ = false;
  std::vector<platform::com::ClassRegistration> found_;
};

struct ProbeRun {
  bool started = false;
  std::uint32_t exitCode = 0;
  ProbeOutput output;
};

void StartProbe(const Options& options, const std::string& module, const std::string& registry,
                ProbeRun* run) {
  namespace process = platform::process;
  process::Handle readEnd, writeEnd;
  if (!process::CreatePipe(process::ParentEnd::kRead, &readEnd, &writeEnd)) return;
  process::StartInfo info;
  info.applicationName = platform::path::HostExecutablePath();
  info.arguments = {"--probe",        module,
                    "--registry",     registry,
                    "--text-scanner", options.textScanner,
                    "--timeout",      std::to_string(options.timeoutSeconds)};
  info.showWindow = false;
  info.standardOutput = &writeEnd;
  info.standardError = &writeEnd;
  process::Process child;
  if (!process::StartProcess(info, &child)) return;
  writeEnd.Close();
  run->started = true;
  process::OutputDrain drain{&readEnd, [&](std::string_view chunk) { run->output.Feed(chunk); }};
  child.Wait(false, &drain);
  // What is left in the pipe after the end.
  char buffer[process::kPipeChunkSize];
  for (std::ptrdiff_t n; (n = process::ReadPipe(readEnd, buffer, sizeof buffer)) > 0;) {
    run->output.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  run->output.Finish();
  if (!child.ExitCode(&run->exitCode)) run->exitCode = 0xFFFFFFFF;
}

std::string DescribeEnd(std::uint32_t exitCode) {
  if (exitCode > 128 && exitCode < 128 + 65) {
    return "the process ended by signal " + std::to_string(exitCode - 128);
  }
  char text[80];
  std::snprintf(text, sizeof text, "the process ended with exit code %u (0x%x)", exitCode,
                exitCode);
  return text;
}

// Checks one module; false when the checker itself could not run.
bool CheckModule(const Options& options, const std::string& given, ModuleReport* report) {
  const std::string module = AsFilePath(given);
  report->module = given;
  // Only a regular file can be a module; opening a FIFO or a device to load
  // it could block or read without end.
  const platform::file::FileStamp stamp = platform::file::StampOf(module);
  if (!stamp.regular) {
    report->Add(Finding{Severity::kError, "module-load", "load", "\"" + module + "\"",
                        stamp.exists ? "not a regular file" : "no such file",
                        "the file cannot be loaded as a module"});
    return true;
  }
  std::string registry;
  if (!integration_check::MakeTemporaryDirectory(&registry)) {
    std::fprintf(stderr, "integration-check: cannot make a temporary directory\n");
    return false;
  }
  ProbeRun run;
  {
    RegistryRestore restore(registry);
    StartProbe(options, module, registry, &run);
  }
  integration_check::RemoveTemporaryDirectory(registry);
  if (!run.started) {
    std::fprintf(stderr, "integration-check: cannot start the probe process\n");
    return false;
  }

  std::string lastMethod = "load", lastSent = "\"" + module + "\"";
  bool timedOut = false;
  for (const std::vector<std::string>& fields : run.output.Records()) {
    const std::string& kind = fields[0];
    if (kind == "call" && fields.size() == 3) {
      lastMethod = fields[1];
      lastSent = fields[2];
      if (std::find(report->methods.begin(), report->methods.end(), lastMethod) ==
          report->methods.end()) {
        report->methods.push_back(lastMethod);
      }
    } else if (kind == "pass") {
      ++report->passed;
    } else if (kind == "finding" && fields.size() == 7) {
      report->Add(Finding{fields[1] == "error" ? Severity::kError : Severity::kWarning, fields[2],
                          fields[3], fields[4], fields[5], fields[6]});
    } else if (kind == "timeout") {
      timedOut = true;
    } else if (kind == "done") {
      report->completed = true;
    }
  }
  report->output = run.output.Output();
  if (!report->output.empty() && report->output.back() == '\n') report->output.pop_back();

  if (report->completed) return true;
  if (run.exitCode == 2 && report->methods.empty()) {
    std::fprintf(stderr, "integration-check: the probe could not be set up:\n%s\n",
                 report->output.c_str());
    return false;
  }
  if (timedOut) {
    report->Add(Finding{
        Severity::kError, "hang", lastMethod, lastSent, "no return",
        "the call did not return within " + std::to_string(options.timeoutSeconds) + " seconds"});
  } else {
    report->Add(Finding{Severity::kError, run.exitCode == 0 ? "exit" : "crash", lastMethod,
                        lastSent, DescribeEnd(run.exitCode),
                        run.exitCode == 0 ? "the component ended the process during the call"
                                          : "the component crashed during the call"});
  }
  return true;
}

int Check(const Options& options) {
  std::vector<ModuleReport> reports;
  for (const std::string& module : options.modules) {
    ModuleReport report;
    if (!CheckModule(options, module, &report)) return kExitUsage;
    reports.push_back(std::move(report));
  }
  const std::string text = options.json    ? integration_check::JsonReport(reports)
                           : options.junit ? integration_check::JunitReport(reports)
                                           : integration_check::TextReport(reports);
  if (options.output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (!platform::file::ReplaceAtomically(options.output, text)) {
    std::fprintf(stderr, "integration-check: cannot write %s\n", options.output.c_str());
    return kExitUsage;
  }
  bool passed = true;
  for (const ModuleReport& report : reports) {
    passed = passed && report.completed && report.Count(Severity::kError) == 0;
  }
  return passed ? kExitPassed : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The checker and its probes use COM (on Windows the system's) as a
  // single-threaded apartment, as a host's user-interface thread does.
  platform::com::ApartmentScope apartment;
  CLI::App app{
      "Checks integration component modules against the component contract: loads each in a "
      "process of its own and drives every method of both interfaces with ordinary and hostile "
      "arguments.\nExit codes: 0 every module passed, 1 a rule was broken (or the component "
      "crashed or hung), 2 wrong usage or the checker could not run.",
      "integration-check"};
  // Options are spelt "--name" on every system; "/path/module" is a module.
  app.allow_windows_style_options(false);
  Options options;
  integration_check::ProbeOptions probe;
  std::string probeModule;
  app.add_option("MODULE", options.modules, "component modules to check");
  auto* json = app.add_flag("--json", options.json, "write the report as JSON");
  app.add_flag("--junit", options.junit, "write the report as JUnit XML")->excludes(json);
  app.add_option("--output", options.output, "write the report to FILE instead of standard output");
  app.add_option("--timeout", options.timeoutSeconds, "the longest one call may take, in seconds")
      ->check(CLI::Range(1, 3600));
  app.add_option("--text-scanner", options.textScanner,
                 "the text scanner module that reads replies (default: the installed one)");
  // The probe process, started by the checker itself.
  app.add_option("--probe", probeModule)->group("");
  app.add_option("--registry", probe.registry)->group("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kExitPassed : kExitUsage;
  }
  if (!probeModule.empty()) {
    probe.module = probeModule;
    probe.textScanner = options.textScanner;
    probe.timeoutSeconds = options.timeoutSeconds;
    return integration_check::RunProbe(probe);
  }
  if (options.modules.empty()) {
    std::fprintf(stderr, "integration-check: name at least one MODULE (see --help)\n");
    return kExitUsage;
  }
  if (options.textScanner.empty()) options.textScanner = DefaultTextScanner();
  if (options.textScanner.empty() || !platform::file::StampOf(options.textScanner).regular) {
    std::fprintf(stderr,
                 "integration-check: no text scanner found; name one with --text-scanner\n");
    return kExitUsage;
  }
  options.textScanner = AsFilePath(options.textScanner);
  return Check(options);
}
