// The commands that put component modules into the tree and take them out.

#include "tools/host/CommandSupport.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ModuleLoader.h"
#include "platform/com/Registry.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"
#include "tools/host/Doctor.h"
#include "tools/host/Install.h"
#include "tools/host/Json.h"
#include "tools/host/Service.h"

namespace host::command_detail {

namespace {

// DefineInstall binds the command line to these members and Install reads them. An empty string
// stands for an option that was not given; FieldsOf and the test of --description both rest on
// that.
struct InstallOptions {
  std::vector<std::string> modules;
  std::string description;
  std::string progId;
  std::string iid;
  std::string assemblyChangeProgId;
  std::string assemblyChangeIid;
  bool preErrorAction = false;
  bool postErrorAction = false;
  bool errorResponseOptions = false;
  bool isolated = false;
};
// The options are bound by reference, so `o` has to outlive the parsing of the command line.
// MODULE is required, which is why Install can count on at least one module.
void DefineInstall(CLI::App& app, InstallOptions& o) {
  app.add_option("MODULE", o.modules, "the component modules to install")->required();
  app.add_option("--description", o.description,
                 "the description file to install beside the module (its catalogue entries)");
  app.add_option("--progid", o.progId, "the integration class's program identifier");
  app.add_option("--iid", o.iid, "its integration interface's identifier {8-4-4-4-12}");
  app.add_option("--assembly-change-progid", o.assemblyChangeProgId,
                 "the assembly change class's program identifier");
  app.add_option("--assembly-change-iid", o.assemblyChangeIid,
                 "its assembly change interface's identifier");
  app.add_flag("--pre-error-action", o.preErrorAction, "the component supports the pre-error action (=true|false)");
  app.add_flag("--post-error-action", o.postErrorAction, "the component supports the post-error action (=true|false)");
  app.add_flag("--error-response-options", o.errorResponseOptions,
               "the component supports GetErrorResponseOptions (=true|false)");
  app.add_flag("--isolated", o.isolated,
               "run the modules in a process of their own (their description files say so)");
}

// Turns the plain option values into optional fields, so that Any() tells whether a catalogue
// field was asked for at all.
install::Fields FieldsOf(const InstallOptions& o) {
  install::Fields fields;
  // An empty value counts as absent: `--progid ""` has the same effect as leaving --progid out.
  const auto text = [](const std::string& value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
  };
  const auto flag = [](bool value) { return value ? std::optional<bool>(true) : std::nullopt; };
  fields.progId = text(o.progId);
  fields.iid = text(o.iid);
  fields.assemblyChangeProgId = text(o.assemblyChangeProgId);
  fields.assemblyChangeIid = text(o.assemblyChangeIid);
  fields.preErrorAction = flag(o.preErrorAction);
  fields.postErrorAction = flag(o.postErrorAction);
  fields.errorResponseOptions = flag(o.errorResponseOptions);
  return fields;
}

// How long the conformance checker may take over one module.
constexpr std::chrono::seconds kCheckerTimeLimit{300};

// Works in two passes. The first installs the modules and reports them under "modules"; the second
// matches what was installed against the manager's list and runs the checker on it, under
// "results". A module's problem is collected in `failures` instead of ending the loop, so the
// remaining modules still get their turn, and the collected texts fail the command at the end.
void Install(Host& host, const InstallOptions& o) {
  // One change of the tree at a time: an installation holds the lock that
  // every changing command holds, from its first file to its last check.
  LockConfiguration();
  const install::Fields fields = FieldsOf(o);
  // Both usage checks come before the first InstallModule, so a contradictory command line leaves
  // the tree's files as they were.
  if (fields.Any() && !o.description.empty()) {
    Fail(kUsageError, "give --description or the catalogue fields, not both");
  }
  if ((fields.Any() || !o.description.empty()) && o.modules.size() > 1) {
    Fail(kUsageError, "a description or catalogue fields describe one module: install the "
                      "modules one at a time");
  }
  const std::string directory = CIntegrationManager::GetIntegrationDirectory();
  std::vector<install::Installed> installed;
  std::vector<std::string> failures;
  HostOutput& out = host.Out();
  out.BeginArray("modules");
  for (const std::string& module : o.modules) {
    // `done` and `error` are new in each round, so the report of one module cannot show what an
    // earlier one left in them.
    install::Installed done;
    std::string error;
    const std::optional<std::string> description =
        o.description.empty() ? std::nullopt : std::optional<std::string>(o.description);
    out.BeginObject();
    out.Field("module", module);
    if (!install::InstallModule(module, directory, description, fields, o.isolated, &done, &error)) {
      out.Flag("installed", false);
      out.Field("problem", error);
      failures.push_back(platform::path::FileNamePart(module) + ": " + error);
    } else {
      // Installed either way; a module that could not be marked isolated
      // says so and fails the command.
      std::string isolation;
      // MarkIsolated runs only for a module that InstallModule did not already mark. It takes
      // `done` by a reference it can write through, so it has to come before the report below
      // reads the description and the isolated flag.
      if (o.isolated && !done.isolated && !install::MarkIsolated(done, directory, &isolation)) {
        failures.push_back(platform::path::FileNamePart(module) + ": installed, but " + isolation);
      }
      out.Flag("installed", true);
      out.Field("installedAs", done.target);
      out.List("bitmaps", done.bitmaps);
      out.Field("description", done.description.empty() ? "none" : done.description);
      out.Flag("isolated", done.isolated);
      if (!isolation.empty()) out.Field("problem", isolation);
      out.List("registered", done.registered);
      installed.push_back(done);
    }
    out.EndObject();
  }
  out.EndArray();
  // When nothing was installed, each module took the failure branch, so `failures` has a first
  // element here. If one of two modules was installed, the command goes on and the other one's
  // problem is reported at the end.
  if (installed.empty()) {
    Fail(kOperationFailed, "nothing was installed: " + failures.front());
  }
  // Discovery runs the updater, which catalogues what is now installed.
  std::list<CIntegration*> integrations;
  // Has to stay behind the installing loop: a list taken earlier could lack the new modules, and
  // they would then be reported as not listed. The one list serves all installed modules.
  host.Manager().GetIntegrationList(integrations);
  const std::string checker = install::FindTool("integration-check", directory);
  out.BeginArray("results");
  for (const install::Installed& done : installed) {
    out.BeginObject();
    out.Field("module", platform::path::FileNamePart(done.target));
    std::vector<std::string> types;
    // Both sides are made canonical, since the same file may be spelled differently in the target
    // and in the manager's path. The search does not stop at the first match, because one module
    // can supply several integrations.
    const std::string target = platform::path::CanonicalPath(done.target);
    for (CIntegration* integration : integrations) {
      if (platform::path::CanonicalPath(integration->GetPath()) == target) {
        types.push_back(integration->GetType());
      }
    }
    out.List("listed", types);
    // A module that is not listed fails the command, but the check below still runs on it and its
    // findings are still reported.
    if (types.empty()) {
      failures.push_back(platform::path::FileNamePart(done.target) +
                         ": not listed (see the messages above; integration-host doctor says why)");
    }
    if (checker.empty()) {
      out.Field("check", "not run: integration-check is not beside the host");
      failures.push_back(platform::path::FileNamePart(done.target) + ": not checked");
    } else {
      // The fields go to the checker for whichever module is at hand. That cannot mix modules up,
      // because fields are refused above when more than one module is given.
      std::vector<std::string> arguments = fields.CheckerArguments();
      // The checker reads replies with the text scanner this tree uses.
      platform::com::ClassRegistration scanner;
      if (platform::com::FindClassByProgId("Tarsk.Parse", &scanner)) {
        arguments.insert(arguments.end(), {"--text-scanner", scanner.modulePath});
      }
      arguments.push_back(done.target);
      install::ToolRun run = install::RunChecker(checker, arguments, HostTreeRoot(), kCheckerTimeLimit);
      // Findings are picked from both streams as one text, standard output first.
      run.output += run.errors;
      std::vector<std::string> findings;
      // Splits the text into lines, with or without a final newline. For "PASS a\r\n  FAIL b" the
      // first round cuts at 7, drops the carriage return and keeps nothing; the second starts at
      // 8, finds no newline, takes the rest and keeps "FAIL b" without its indentation. `start` is
      // then 17, past the size of 16, and the loop ends.
      std::size_t start = 0;
      while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        std::string line = run.output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos) line.erase(0, text);
        // The blank is part of the match, so a line beginning "FAILED" is not taken. A WARN line
        // is listed but does not fail the module by itself: `passed` depends on the run and its
        // exit code alone.
        if (line.starts_with("FAIL ") || line.starts_with("WARN ") ||
            line.starts_with("integration-check:")) {
          findings.push_back(line);
        }
        start = end + 1;
      }
      // The exit code is 0 by default, so it means success only for a run that started and ended
      // in time. The choice below asks in the same order and names those causes before it looks at
      // the code.
      const bool passed = run.started && !run.timedOut && run.exitCode == 0;
      out.Field("check", !run.started   ? "not run: integration-check could not be started"
                         : run.timedOut ? "not finished within the time limit"
                         : passed       ? "passed"
                                        : "failed (exit code " + std::to_string(run.exitCode) + ")");
      out.List("findings", findings);
      if (!passed) failures.push_back(platform::path::FileNamePart(done.target) + ": the check failed");
    }
    out.EndObject();
  }
  out.EndArray();
  // Comes after both arrays are closed, so the report is complete before the command fails. Two
  // failures "a" and "b" are joined as "a; b".
  if (!failures.empty()) {
    std::string text;
    for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
    FailAfterReport(host, text);
  }
}

// Refuses first and changes afterwards: the name, the devices in use and the kind of file are
// settled before UninstallModule removes anything, and the catalogue is renewed last, once the
// file is gone.
void Uninstall(Host& host, const NameOptions& o) {
  LockConfiguration();
  const std::string directory = CIntegrationManager::GetIntegrationDirectory();
  // Only a module file of the integration directory, named by its file name.
  const std::string fileName = platform::path::FileNamePart(o.name);
  const std::string_view suffix = platform::com::kModuleSuffix;
  // The length test refuses a name that is nothing but the suffix, and it keeps the subtraction
  // from wrapping around. With a suffix of four characters, a name of ten is compared from index
  // 6, without regard to case.
  if (fileName.size() <= suffix.size() || !platform::text::EqualsIgnoreCase(
                                              std::string_view(fileName).substr(fileName.size() - suffix.size()), suffix)) {
    Fail(kNotFound, "no module " + fileName + " is installed in " + directory +
                        " (a module's file name ends in " + std::string(suffix) + ")");
  }
  // `target` is the path that is removed and named in messages; `canonical` serves only the
  // comparison with the listed paths.
  const std::string target = platform::path::Join(platform::path::CanonicalPath(directory),
                                                  platform::path::FileNamePart(o.name));
  const std::string canonical = platform::path::CanonicalPath(target);
  // Devices of its integrations would be dropped at the next load. They are
  // asked of a host process of its own (or the service), so that this one
  // never loads the module it is to remove: Windows keeps a loaded module's
  // file.
  const install::ToolRun run = install::RunTool(
      platform::com::ModulePathOf(reinterpret_cast<const void*>(&RunCommand)),
      {"--root", HostTreeRoot(), "--json", "list"}, std::chrono::seconds(300));
  // Empty or cut-off output does not parse, which leaves both pointers null. When it does parse,
  // they point into `listing`, which therefore has to live as long as they are used.
  const std::optional<json::Value> listing = json::Parse(run.output);
  const json::Value* integrations = listing ? json::Find(*listing, "integrations") : nullptr;
  const json::Value* devices = listing ? json::Find(*listing, "devices") : nullptr;
  // Without both arrays a device that uses the module could go unnoticed, so the command stops
  // while everything is still in place. The loops below dereference both pointers and rely on Fail
  // not returning.
  if (integrations == nullptr || !integrations->is_array() || devices == nullptr ||
      !devices->is_array()) {
    Fail(kOperationFailed, "cannot tell which devices use " + fileName +
                               ": integration-host list failed: " + run.errors);
  }
  // Devices name a type and not a module, so the types are collected from the module's path first
  // and the devices are then matched by type.
  std::vector<std::string> types;
  for (const json::Value& integration : *integrations) {
    if (platform::path::CanonicalPath(json::String(integration, "path")) == canonical) {
      types.push_back(json::String(integration, "type"));
    }
  }
  const bool listed = !types.empty();
  std::vector<std::string> users;
  for (const json::Value& device : *devices) {
    if (std::find(types.begin(), types.end(), json::String(device, "type")) != types.end()) {
      users.push_back("'" + json::String(device, "instanceName") + "'");
    }
  }
  if (!users.empty()) {
    std::string names;
    for (std::size_t i = 0; i < users.size(); ++i) names += (i ? ", " : "") + users[i];
    Fail(kOperationFailed, "configured devices use " + platform::path::FileNamePart(target) + ": " +
                               names + "; remove them first (integration-host remove NAME)");
  }
  const platform::file::FileStamp stamp = platform::file::StampOf(target);
  // Something else under a module's name, such as a directory, is refused before the removal
  // starts.
  if (stamp.exists && !stamp.regular) Fail(kOperationFailed, target + " is not a regular file");
  // Either sign is enough to go on: a module that is still listed though its file is gone also
  // reaches the removal steps.
  if (!listed && !stamp.exists) {
    Fail(kNotFound, "no module " + platform::path::FileNamePart(target) + " is installed in " + directory);
  }
  install::Removed removed;
  std::string error;
  // The result is kept until the report is written, so that a removal that stopped halfway still
  // shows what it took away.
  const bool done = install::UninstallModule(target, &removed, &error);
  HostOutput& out = host.Out();
  out.Field("module", platform::path::FileNamePart(target));
  out.List("unregistered", removed.unregistered);
  out.List("removed", removed.files);
  if (!done) FailAfterReport(host, error);
  // The updater drops its catalogue entry now that the module is gone.
  const std::string updater = install::FindTool("UpdateIntegrationGUIDs", directory);
  // A missing updater yields a default ToolRun, whose `started` is false; the test below then
  // treats it like an updater that failed.
  const install::ToolRun update =
      updater.empty() ? install::ToolRun{} : install::RunTool(updater, {directory}, std::chrono::seconds(120));
  // Asked after the updater ran, because its exit code 0 alone does not prove that the entry is
  // gone. Both conditions have to hold for success.
  const bool named = CatalogueNamesModule(platform::path::FileNamePart(target));
  if (!update.started || update.timedOut || update.exitCode != 0 || named) {
    out.Field("catalogue", named ? "still names it" : "not renewed");
    FailAfterReport(host, "the catalogue updater " +
                               std::string(updater.empty() ? "is missing" : "did not renew the catalogue") +
                               (named ? "; the catalogue still names the module" : ""));
  }
  out.Field("catalogue", "entry removed");
}

}  // namespace

// Each entry ties a command's name and help text to the function that defines its options and the
// one that carries it out; both have to use the same options type.
std::vector<CommandEntry> InstallCommands() {
  return {
      Entry("install",
            "copy component modules (with their bitmap files) into the integration directory, "
            "register them, write their description files, catalogue and check them",
            DefineInstall, Install),
      Entry("uninstall",
            "take a component module out: its registration, files, description and catalogue "
            "entry (refused while configured devices use it)",
            DefineName, Uninstall),
  };
}

}  // namespace host::command_detail
