#pragma once

// What the command families share: the failure a command ends with, the
// host a command works through (the manager, its output, the context), the
// checks of a call's result, and the table's entry type. Each family
// (Commands*.cpp, DoctorCommand.cpp, InstallCommands.cpp) hands its entries
// to the table (CommandTable.cpp) in the order help lists them.

#include <CLI/CLI.hpp>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "manager/IntegrationManager.h"
#include "platform/ui/MessageBox.h"
#include "tools/HostOutput.h"
#include "tools/host/Commands.h"

namespace host::command_detail {

// A failure that ends the command with a one-line reason.
struct CommandFailure {
  CommandFailureDetail detail;
};

// Ends the command with `exitCode` and `reason` as its failure line.
[[noreturn]] void Fail(int exitCode, const std::string& reason);

// A failed call: the result code in its readable form and, when the
// component has one, its own last error text, on the one line.
[[noreturn]] void FailWith(const std::string& what, HRESULT hr, const std::string& lastError);

// The closest of `candidates` to `word` when it is close enough to be a slip
// of the keyboard, or empty.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates);

// Takes the configuration lock for the rest of the process, or fails.
void LockConfiguration();

// Fails with `reason`, suggesting the known name closest to `name`.
[[noreturn]] void NotFound(const std::string& reason, const std::string& name,
                           const std::vector<std::string>& known);

class Host {
 public:
  Host(bool json, CommandContext& context, std::ostream& out, std::ostream& err, bool changes,
       bool force, std::string command = {})
      : json_(json), context_(context), cout_(out), cerr_(err), changes_(changes), force_(force),
        command_(std::move(command)) {}

  // The manager; a command that changes the configuration takes the
  // configuration lock before the manager's first load.
  CIntegrationManager& Manager() {
    if (manager_ == nullptr) {
      if (changes_) LockConfiguration();
      manager_ = CIntegrationManager::GetSingleton();
    }
    return *manager_;
  }

  CIntegration& Integration(const std::string& type) {
    CIntegration* integration = Manager().FindIntegration(type);
    if (integration != nullptr) return *integration;
    std::list<CIntegration*> integrations;
    Manager().GetIntegrationList(integrations);
    std::vector<std::string> types;
    for (CIntegration* known : integrations) types.push_back(known->GetType());
    NotFound("no integration of type '" + type + "'", type, types);
  }

  CIntegrationDevice& Device(const std::string& instanceName) {
    CIntegrationDevice* device = Manager().FindIntegrationDevice(instanceName);
    if (device != nullptr) return *device;
    std::list<CIntegrationDevice*> devices;
    Manager().GetDeviceList(devices);
    std::vector<std::string> names;
    for (CIntegrationDevice* known : devices) names.push_back(known->GetInstanceName());
    NotFound("no device named '" + instanceName + "'", instanceName, names);
  }

  CAssemblyChangeDevice& AssemblyDevice(const std::string& instanceName) {
    Device(instanceName);
    std::list<CAssemblyChangeDevice*> devices;
    Manager().GetAssemblyChangeDeviceList(devices);
    for (CAssemblyChangeDevice* device : devices) {
      if (device->GetInstanceName() == instanceName) return *device;
    }
    Fail(kOperationFailed, "device '" + instanceName + "' does not support assembly change");
  }

  // Called after a command that changed the configuration.
  void Changed() {
    context_.changed = true;
    if (context_.deferSave) {
      context_.unsaved = true;
      context_.pending.push_back({command_, context_.origin, NowUtc()});
      return;
    }
    Save();
  }

  // Saves the configuration; fails the command when the save would drop
  // devices that the load could not read (unless forced) or did not replace
  // the file (its message box has told why).
  void Save() {
    const auto& dropped = Manager().GetDroppedDevices();
    if (!dropped.empty() && !force_) {
      std::string names;
      for (const CIntegrationManager::DroppedDevice& device : dropped) {
        if (!names.empty()) names += ", ";
        names += device.instanceName.empty() ? std::string("an entry without an instance name")
                                             : "'" + device.instanceName + "'";
        if (!device.integrationType.empty()) names += " (" + device.integrationType + ")";
      }
      Fail(kOperationFailed, "the configuration load dropped " + names +
                                 "; saving would remove them from the configuration file; "
                                 "repeat with --force to save without them");
    }
    if (!Manager().Save()) Fail(kOperationFailed, "the configuration was not saved");
    context_.unsaved = false;
    context_.pending.clear();
    context_.saved = true;
  }

  void Cancelled() {
    context_.unsaved = false;
    context_.pending.clear();
    context_.changed = true;
  }

  bool Json() const { return json_; }
  HostOutput& Out() { return out_; }
  CommandContext& Context() { return context_; }
  std::ostream& Cout() { return cout_; }
  std::ostream& Cerr() { return cerr_; }

 private:
  bool json_;
  CommandContext& context_;
  std::ostream& cout_;
  std::ostream& cerr_;
  bool changes_;
  bool force_;
  // The command as typed, for the list of pending changes.
  std::string command_;
  CIntegrationManager* manager_ = nullptr;
  HostOutput out_;
};

// The last message box shown on this thread during the running command
// (empty when none): its text, whether it was an alert, and its record.
struct LastBox {
  std::string text;
  bool alert = false;
  platform::ui::MessageBoxRecord record;
};
LastBox LastBoxOfCommand();
// Whether a box of this thread during the running command said that
// discovery could not list an integration or read the catalogue.
bool DiscoveryFailedDuringCommand();

// Fails with the device's own last error text when `hr` is a failure. A
// failure the library made of a reply it could not use (the alert just shown
// says why) is said as that: the component's last error has nothing to do
// with it.
template <typename Device>
void Require(const char* what, HRESULT hr, Device& device) {
  if (!FAILED(hr)) return;
  const LastBox box = LastBoxOfCommand();
  if (hr == E_FAIL && box.alert && box.record.kind == platform::ui::MessageBoxKind::kReplyUnusable) {
    throw CommandFailure{{kReplyRepaired,
                          std::string(what) + " failed with result code " + ResultCodeText(hr) +
                              ": the library rejected the component's reply (the message above "
                              "says why)",
                          hr,
                          {}}};
  }
  FailWith(what, hr, device.GetLastError());
}

// Fails a setup edit that did not store a setup. The library answers 1 after
// the component's call failed (its alert names the component's result code)
// and E_INVALIDARG for a setup it would not store (its message says why);
// neither is the component's answer, so neither is given as one.
[[noreturn]] void FailSetupEdit(const std::string& what, HRESULT hr, CIntegrationDevice& device);

// Ends a command whose report is its output (with --json too: one object)
// with `exitCode` and `reason` as the failure line after it.
[[noreturn]] void FailAfterReport(Host& host, const std::string& reason,
                                  int exitCode = kOperationFailed);

struct NoOptions {};
inline void NoArguments(CLI::App&, NoOptions&) {}

struct NameOptions {
  std::string name;
};
void DefineName(CLI::App& app, NameOptions& o);

// --- The table's entries ----------------------------------------------------

using Action = std::function<void(Host&)>;

struct CommandEntry {
  const char* name;
  const char* description;
  // Adds the command's options to its subcommand and makes its callback set
  // the action.
  std::function<void(CLI::App&, Action&)> attach;
  // Whether the record is printed at the end (shell and serve print their own).
  bool printsRecord = true;
  // Whether the command may change the configuration (it then holds the
  // configuration lock from before the load).
  bool changes = false;
};

enum EntryFlags { kRecord = 1, kChanges = 2, kOwnOutput = 0 };

template <typename Options>
CommandEntry Entry(const char* name, const char* description, void (*define)(CLI::App&, Options&),
                   void (*run)(Host&, const Options&), int flags = kRecord) {
  return {name, description,
          [define, run](CLI::App& sub, Action& action) {
            auto options = std::make_shared<Options>();
            define(sub, *options);
            sub.callback([options, run, &action] {
              action = [options, run](Host& host) { run(host, *options); };
            });
          },
          (flags & kRecord) != 0, (flags & kChanges) != 0};
}

// The families' commands, in the order help lists them.
std::vector<CommandEntry> DeviceCommands();   // list, show, add, remove, set, setup, save, cancel, pending
std::vector<CommandEntry> CallCommands();     // startup, shutdown, run, functions, control, ...
std::vector<CommandEntry> AuditCommands();    // audit, security
std::vector<CommandEntry> DoctorCommands();   // doctor
std::vector<CommandEntry> InstallCommands();  // install, uninstall
std::vector<CommandEntry> ServiceCommands();  // shell, serve, status

// Every command, in the order help lists them.
const std::vector<CommandEntry>& Commands();
// The help's footer: the exit codes and the environment.
extern const char kFooter[];

}  // namespace host::command_detail
