// integration-check: the conformance checker of integration components.
//
//   integration-check [--json | --junit] [--output FILE] [--timeout SECONDS]
//                     [--text-scanner MODULE] [--isolated] MODULE...
//   integration-check [options] --progid PROGID --iid IID
//                     [--assembly-change-progid PROGID --assembly-change-iid IID]
//                     [--pre-error-action] [--post-error-action]
//                     [--error-response-options] MODULE
//
// A module runs in a component process of the probe's (as the library runs
// it isolated) when --isolated asks for it, when its description file or
// INTEGRATIONS_ISOLATED says so, and always when it is a module of the other
// Windows architecture, which is checked through that architecture's
// component process (integration/ComponentCallBridge.h).
//
// Each MODULE is loaded in a process of its own (the probe, Probe.h), in a
// process group and with a folder and a class registry of its own, so that
// a component that crashes or hangs is reported and the machine's registry
// is never touched (ProbeRunner.h). Where the class registry is the
// system's (Windows: HKEY_CLASSES_ROOT), the probe has to register there;
// the checker then puts the registry back as it found it after every probe,
// however the probe ended. The entries checked are those the command line
// names, else those the module's catalogue function describes, else the
// classes it registers. The report (plain text, JSON or JUnit XML) names,
// for every finding, the method, what was sent, what came back and the rule
// it breaks; a rule the library does not enforce is a warning.
//
// Exit codes: 0 every module passed (warnings allowed); 1 a module broke a
// rule, crashed or hung; 2 wrong usage, or the checker itself could not run.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "integration/ComponentCallBridge.h"
#include "integration/ComponentCallIsolated.h"
#include "platform/com/Apartment.h"
#include "platform/com/Com.h"
#include "platform/com/ModuleMachine.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/process/ProcessGroup.h"
#include "platform/text/Text.h"
#include "tools/integration-check/Probe.h"
#include "tools/integration-check/ProbeRunner.h"
#include "tools/integration-check/Report.h"

namespace {

using integration_check::Finding;
using integration_check::ModuleReport;
using integration_check::Severity;

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The catalogue entry named on the command line, with the names the host's
// install takes.
struct EntryOptions {
  std::string progId;
  std::string iid;
  std::string assemblyChangeProgId;
  std::string assemblyChangeIid;
  bool preErrorAction = false;
  bool postErrorAction = false;
  bool errorResponseOptions = false;

  bool Given() const { return !progId.empty() || !iid.empty() || !assemblyChangeProgId.empty() ||
                              !assemblyChangeIid.empty(); }
  bool HasAssemblyChange() const {
    return !assemblyChangeProgId.empty() &&
           !platform::text::EqualsIgnoreCase(assemblyChangeProgId, "none");
  }
  // Empty when the entry is usable, otherwise what is wrong with it.
  std::string Fault() const {
    GUID guid{};
    if (progId.empty()) return "--progid is required with the other entry options";
    if (!platform::com::ParseGuid(iid, &guid)) return "--iid needs an interface identifier {8-4-4-4-12}";
    if (HasAssemblyChange() && !platform::com::ParseGuid(assemblyChangeIid, &guid)) {
      return "--assembly-change-iid needs an interface identifier {8-4-4-4-12}";
    }
    if (!HasAssemblyChange() && !assemblyChangeIid.empty() &&
        !platform::text::EqualsIgnoreCase(assemblyChangeIid, "none")) {
      return "--assembly-change-iid needs --assembly-change-progid";
    }
    return {};
  }
  integration_check::probe::CatalogueEntry Entry() const {
    integration_check::probe::CatalogueEntry entry;
    entry.progId = progId;
    entry.iid = iid;
    if (HasAssemblyChange()) {
      entry.assemblyChangeProgId = assemblyChangeProgId;
      entry.assemblyChangeIid = assemblyChangeIid;
    }
    entry.preErrorAction = preErrorAction;
    entry.postErrorAction = postErrorAction;
    entry.errorResponseOptions = errorResponseOptions;
    return entry;
  }
  // The same options for the probe's command line.
  std::vector<std::string> Arguments() const {
    std::vector<std::string> arguments = {"--progid", progId, "--iid", iid};
    if (HasAssemblyChange()) {
      arguments.insert(arguments.end(), {"--assembly-change-progid", assemblyChangeProgId,
                                         "--assembly-change-iid", assemblyChangeIid});
    }
    if (preErrorAction) arguments.push_back("--pre-error-action");
    if (postErrorAction) arguments.push_back("--post-error-action");
    if (errorResponseOptions) arguments.push_back("--error-response-options");
    return arguments;
  }
};

struct Options {
  std::vector<std::string> modules;
  bool json = false;
  bool junit = false;
  std::string output;
  int timeoutSeconds = 20;
  std::string textScanner;
  bool isolated = false;  // --isolated: every module in a component process
  std::vector<std::string> entryArguments;  // for each probe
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

// A path the module loader takes as a file, not a name to search for, and
// the same from any directory: the probe works in a folder of its own.
std::string AsFilePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (!ec) return absolute.string();
  return platform::path::CutAfterLastSeparator(path).empty() ? platform::path::Join(".", path)
                                                             : path;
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

std::string DescribeMembers(const std::vector<platform::process::GroupMember>& members) {
  std::string text;
  for (const platform::process::GroupMember& member : members) {
    if (!text.empty()) text += ", ";
    text += "process " + std::to_string(member.id);
    if (!member.name.empty()) text += " (" + member.name + ")";
  }
  return text;
}

// At most a few lines of a list, and how many more there were.
std::string FirstLines(const std::vector<std::string>& lines) {
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < kShown; ++i) text += (i ? "\n" : "") + lines[i];
  if (lines.size() > kShown) text += "\nand " + std::to_string(lines.size() - kShown) + " more";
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
  // A module built for another machine cannot be loaded here: one sentence
  // names both machines, in place of the loader's own text. A module of the
  // other Windows machine is checked through that machine's component
  // process, when this checker has it beside it.
  const std::optional<platform::com::ModuleMachine> foreign =
      integration::bridge::ForeignMachine(module);
  const bool bridged =
      foreign && !integration::bridge::ProgramOf(*foreign,
                                                 platform::path::CutAfterLastSeparator(
                                                     platform::path::HostExecutablePath()),
                                                 integration::isolation::kSurrogateName)
                      .empty();
  const std::string mismatch = bridged ? std::string() : platform::com::ModuleMachineMismatch(module);
  if (!mismatch.empty()) {
    report->Add(Finding{Severity::kError, "module-load", "load", "\"" + module + "\"",
                        "the module's file header", mismatch});
    return true;
  }
  integration_check::ProbeRequest request;
  request.module = module;
  request.textScanner = options.textScanner;
  request.timeoutSeconds = options.timeoutSeconds;
  request.arguments = options.entryArguments;
  if (options.isolated || bridged ||
      integration::isolation::IsolationOf(module) != integration::isolation::Isolation::kInProcess) {
    request.arguments.push_back("--isolated");
    report->isolated = true;
  }
  const integration_check::ProbeResult run = integration_check::RunProbeProcess(request);
  if (!run.started) {
    std::fprintf(stderr, "integration-check: %s\n", run.failure.c_str());
    return false;
  }

  std::string lastMethod = "load", lastSent = "\"" + module + "\"";
  bool timedOut = false, done = false, stopped = false;
  for (const std::vector<std::string>& fields : run.records) {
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
      done = true;
    } else if (kind == "stopped") {
      stopped = true;
    }
  }
  report->output = run.output;
  if (!report->output.empty() && report->output.back() == '\n') report->output.pop_back();
  // Whatever the records say, a probe that did not end by itself with exit
  // code 0 did not get to the end of its checks.
  const bool endedWell = run.ended && run.exitCode == 0;
  report->completed = done && endedWell;

  if (run.ended && run.exitCode == 2 && report->methods.empty() && !done && !stopped) {
    std::fprintf(stderr, "integration-check: the probe could not be set up:\n%s\n",
                 report->output.c_str());
    return false;
  }
  if (timedOut || run.silenced) {
    report->Add(Finding{
        Severity::kError, "hang", lastMethod, lastSent, "no return",
        "the call did not return within " + std::to_string(options.timeoutSeconds) + " seconds"});
  } else if (!endedWell) {
    report->Add(Finding{Severity::kError, "crash", lastMethod, lastSent, DescribeEnd(run.exitCode),
                        "the component crashed during the call"});
  } else if (!done && !stopped) {
    report->Add(Finding{Severity::kError, "exit", lastMethod, lastSent, DescribeEnd(run.exitCode),
                        "the component ended the process during the call"});
  }
  if (!run.survivors.empty()) {
    report->Add(Finding{Severity::kWarning, "child-process", "probe", "the whole check",
                        DescribeMembers(run.survivors),
                        "processes the component started were still running after the probe "
                        "ended; the checker ended them"});
  }
  if (run.outputHeld) {
    report->Add(Finding{Severity::kWarning, "child-process", "probe", "the whole check",
                        "the probe's output still open",
                        "a process the component started left the probe's process group and "
                        "still holds its output"});
  }
  if (!run.changes.empty()) {
    report->Add(Finding{Severity::kWarning, "write-outside", "probe", "the whole check",
                        FirstLines(run.changes),
                        "the component changed files outside its temporary folder"});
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
  EntryOptions entry;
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
  app.add_flag("--isolated", options.isolated,
               "run every module in a component process of its own, as the library runs an "
               "isolated module (also chosen by its description file or INTEGRATIONS_ISOLATED, "
               "and always for a module of the other Windows architecture)");
  // The catalogue entry of a module that does not describe itself.
  const char* entryGroup = "Catalogue entry (for a module without a catalogue function)";
  app.add_option("--progid", entry.progId, "the integration class's program identifier")
      ->group(entryGroup);
  app.add_option("--iid", entry.iid, "its integration interface's identifier {8-4-4-4-12}")
      ->group(entryGroup);
  app.add_option("--assembly-change-progid", entry.assemblyChangeProgId,
                 "the assembly change class's program identifier (none: no assembly change)")
      ->group(entryGroup);
  app.add_option("--assembly-change-iid", entry.assemblyChangeIid,
                 "its assembly change interface's identifier")
      ->group(entryGroup);
  const auto trueOrFalse = CLI::IsMember({"true", "false"}, CLI::ignore_case);
  app.add_flag("--pre-error-action", entry.preErrorAction,
               "the component supports the pre-error action (also =true or =false)")
      ->check(trueOrFalse)
      ->group(entryGroup);
  app.add_flag("--post-error-action", entry.postErrorAction,
               "the component supports the post-error action (also =true or =false)")
      ->check(trueOrFalse)
      ->group(entryGroup);
  app.add_flag("--error-response-options", entry.errorResponseOptions,
               "the component answers GetErrorResponseOptions (also =true or =false)")
      ->check(trueOrFalse)
      ->group(entryGroup);
  // The probe process, started by the checker itself.
  app.add_option("--probe", probeModule)->group("");
  app.add_option("--registry", probe.registry)->group("");
  app.add_option("--work", probe.work)->group("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kExitPassed : kExitUsage;
  }
  if (entry.Given() && !entry.Fault().empty()) {
    std::fprintf(stderr, "integration-check: %s (see --help)\n", entry.Fault().c_str());
    return kExitUsage;
  }
  if (!probeModule.empty()) {
    probe.module = probeModule;
    probe.textScanner = options.textScanner;
    probe.timeoutSeconds = options.timeoutSeconds;
    probe.isolated = options.isolated;
    if (entry.Given()) probe.given = entry.Entry();
    return integration_check::RunProbe(probe);
  }
  if (options.modules.empty()) {
    std::fprintf(stderr, "integration-check: name at least one MODULE (see --help)\n");
    return kExitUsage;
  }
  if (entry.Given()) {
    if (options.modules.size() != 1) {
      std::fprintf(stderr, "integration-check: a catalogue entry on the command line describes "
                           "one MODULE\n");
      return kExitUsage;
    }
    options.entryArguments = entry.Arguments();
  } else if (entry.preErrorAction || entry.postErrorAction || entry.errorResponseOptions) {
    std::fprintf(stderr, "integration-check: the capability flags need --progid and --iid\n");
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
