// The command-line host's commands: one function per command with its own
// options, registered from one table. Each parses nothing itself, calls the
// library and fills the command's output record; the exit code and the
// failure line come from one place (RunCommand).

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "manager/IntegrationManager.h"
#include "platform/file/File.h"
#include "platform/gdi/ImageList.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/path/Path.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/Registry.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "tools/HostOutput.h"
#include "tools/host/Commands.h"
#include "tools/host/Doctor.h"
#include "tools/host/Init.h"
#include "tools/host/Install.h"
#include "tools/host/Json.h"
#include "tools/host/Service.h"
#include "tools/host/Shell.h"

#ifndef INTEGRATION_HOST_VERSION
#define INTEGRATION_HOST_VERSION "unknown"
#endif

namespace host {

namespace {

// A failure that ends the command with a one-line reason.
struct CommandFailure {
  CommandFailureDetail detail;
};

[[noreturn]] void Fail(int exitCode, const std::string& reason) {
  throw CommandFailure{{exitCode, reason, std::nullopt, {}}};
}

// A failed call: the result code in its readable form and, when the
// component has one, its own last error text, on the one line.
[[noreturn]] void FailWith(const std::string& what, HRESULT hr, const std::string& lastError) {
  std::string reason = what + " failed with result code " + ResultCodeText(hr);
  if (!lastError.empty()) reason += ": " + lastError;
  throw CommandFailure{{kOperationFailed, reason, hr, lastError}};
}

// The closest of `candidates` to `word` when it is close enough to be a slip
// of the keyboard, or empty.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates) {
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t above = row[j];
        const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                          std::tolower(static_cast<unsigned char>(b[j - 1]));
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  std::string best;
  std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t d = distance(word, candidate);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

// How long a command waits for another process that holds the configuration.
constexpr int kConfigurationLockWaitMilliseconds = 60000;

// The configuration lock, held from its first taking to the end of the
// process, so that no other host changes the file between this process's
// load and its save.
std::unique_ptr<platform::file::FileLock>& ConfigurationLock() {
  static std::unique_ptr<platform::file::FileLock> lock;
  return lock;
}

void LockConfiguration() {
  std::string error;
  if (!LockConfigurationForProcess(&error)) Fail(kOperationFailed, error);
}

// Fails with `reason`, suggesting the known name closest to `name`.
[[noreturn]] void NotFound(const std::string& reason, const std::string& name,
                           const std::vector<std::string>& known) {
  const std::string suggestion = Closest(name, known);
  Fail(kNotFound, reason + (suggestion.empty() ? "" : " (did you mean '" + suggestion + "'?)"));
}

class Host {
 public:
  Host(bool json, CommandContext& context, std::ostream& out, std::ostream& err, bool changes,
       bool force)
      : json_(json), context_(context), cout_(out), cerr_(err), changes_(changes), force_(force) {}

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
    context_.saved = true;
  }

  void Cancelled() {
    context_.unsaved = false;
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
  CIntegrationManager* manager_ = nullptr;
  HostOutput out_;
};

// The last message box shown on this thread during the running command
// (empty when none), and whether it was an alert.
struct LastBox {
  std::string text;
  bool alert = false;
};
LastBox LastBoxOfCommand();

// Whether a message box of the library says that a component's reply could
// not be used as it came (a missing tag, a cut list), as opposed to a call
// that failed and so gave no reply at all.
bool SaysReplyUnusable(const std::string& text) {
  return text.starts_with("Integration DLL error:") &&
         !text.starts_with("Integration DLL error: Could not execute");
}

// Fails with the device's own last error text when `hr` is a failure. A
// failure the library made of a reply it could not use (the alert just shown
// says why) is said as that: the component's last error has nothing to do
// with it.
template <typename Device>
void Require(const char* what, HRESULT hr, Device& device) {
  if (!FAILED(hr)) return;
  const LastBox box = LastBoxOfCommand();
  if (hr == E_FAIL && box.alert && SaysReplyUnusable(box.text)) {
    throw CommandFailure{{kOperationFailed,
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
[[noreturn]] void FailSetupEdit(const std::string& what, HRESULT hr, CIntegrationDevice& device) {
  const LastBox box = LastBoxOfCommand();
  if (hr == 1 && box.alert && box.text.starts_with("Integration dll error, EditSystemSetup()")) {
    Fail(kOperationFailed, what + " failed: the component's EditSystemSetup returned an error (the "
                                  "message above names it); the setup is unchanged");
  }
  if (hr == E_INVALIDARG && !box.alert && box.text.starts_with("The setup of device ")) {
    Fail(kOperationFailed, what + " failed: the library refused the setup the component gave (the "
                                  "message above says why); the setup is unchanged");
  }
  FailWith(what, hr, device.GetLastError());
}

// --- The commands ---------------------------------------------------------

struct NoOptions {};
void NoArguments(CLI::App&, NoOptions&) {}

void DeviceRecord(HostOutput& out, CIntegrationDevice& device) {
  out.Field("instanceName", device.GetInstanceName());
  out.Field("type", device.GetIntegrationType());
  out.Field("shortDisplayName", device.GetShortDisplayName());
  out.Field("longDisplayName", device.GetLongDisplayName());
  out.Field("connection", device.GetConnection());
  out.Field("deckPlate", device.GetDeckPlate());
}

void List(Host& host, const NoOptions&) {
  std::list<CIntegration*> integrations;
  host.Manager().GetIntegrationList(integrations);
  std::list<CIntegrationDevice*> devices;
  host.Manager().GetDeviceList(devices);
  HostOutput& out = host.Out();
  out.BeginArray("integrations");
  for (CIntegration* integration : integrations) {
    CStringArray connections;
    integration->GetConnectionList(connections);
    out.BeginObject();
    out.Field("type", integration->GetType());
    out.Field("baseName", integration->GetBaseName());
    out.Field("shortDisplayName", integration->GetShortDisplayName());
    out.Field("longDisplayName", integration->GetLongDisplayName());
    out.Field("path", integration->GetPath());
    out.Field("connectionType", integration->GetConnectionType());
    out.List("connections", connections);
    out.Flag("systemSetupDialog", integration->HasSystemSetupDialog());
    out.Flag("assemblyChange", integration->SupportsAssemblyChange());
    out.Flag("preErrorAction", integration->SupportsPreErrorAction());
    out.Flag("postErrorAction", integration->SupportsPostErrorAction());
    out.Flag("errorResponseOptions", integration->SupportsGetErrorResponseOptions());
    out.Flag("isolated", integration->IsIsolated());
    out.EndObject();
  }
  out.EndArray();
  out.BeginArray("devices");
  for (CIntegrationDevice* device : devices) {
    out.BeginObject();
    DeviceRecord(out, *device);
    out.EndObject();
  }
  out.EndArray();
}

struct NameOptions {
  std::string name;
};
void DefineName(CLI::App& app, NameOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
}

void Show(Host& host, const NameOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  DeviceRecord(host.Out(), device);
  host.Out().Field("setup", device.GetSetupInfo());
}

struct AddOptions {
  std::string type;
  std::string connection;
  std::string deck;
};
void DefineAdd(CLI::App& app, AddOptions& o) {
  app.add_option("TYPE", o.type, "integration type")->required();
  app.add_option("--connection", o.connection, "the device's connection");
  app.add_option("--deck", o.deck, "the device's deck plate");
}

void Add(Host& host, const AddOptions& o) {
  CIntegration& integration = host.Integration(o.type);
  std::string connection = o.connection;
  if (connection.empty()) {
    CStringArray connections;
    integration.GetConnectionList(connections);
    if (connections.empty()) {
      Fail(kOperationFailed, "integration '" + o.type + "' offers no connection; give --connection");
    }
    connection = connections.front();
  }
  // The library names the new device and stores it under that name; a name
  // that is taken (the numbering wraps after the highest suffix) would
  // replace the device that holds it. That device is put back as it was and
  // the command refused.
  std::list<CIntegrationDevice*> existing;
  host.Manager().GetDeviceList(existing);
  std::map<std::string, CIntegrationDevice*> before;
  for (CIntegrationDevice* device : existing) before.emplace(device->GetInstanceName(), device);
  std::string instanceName;
  host.Manager().AddDevice(&integration, instanceName);
  CIntegrationDevice& device = host.Device(instanceName);
  if (const auto taken = before.find(instanceName); taken != before.end()) {
    // The replaced device lives on in the manager until it ends; every field
    // of it goes back under its name, as the library carries devices.
    if (taken->second != &device) device = *taken->second;
    Fail(kOperationFailed, "the library named the new device '" + instanceName +
                               "', which an existing device already has; nothing was added "
                               "(rename or remove that device first)");
  }
  device.SetConnection(connection);
  if (!o.deck.empty()) device.SetDeckPlate(o.deck);
  std::string setupText;
  const HRESULT hr = device.EditSystemSetup(setupText);
  if (hr != 0 || device.GetSetupInfo().empty()) {
    // Read before the device goes: the messages and the last error are about it.
    std::optional<CommandFailure> failure;
    try {
      if (hr != 0) FailSetupEdit("the initial setup of device '" + instanceName + "'", hr, device);
      Fail(kOperationFailed, "the component gave device '" + instanceName + "' no initial setup");
    } catch (const CommandFailure& caught) {
      failure = caught;
    }
    host.Manager().RemoveDevice(instanceName);
    throw *failure;
  }
  host.Changed();
  host.Out().Field("instanceName", instanceName);
  host.Out().Field("connection", connection);
  host.Out().Field("deckPlate", device.GetDeckPlate());
}

void Remove(Host& host, const NameOptions& o) {
  host.Device(o.name);
  host.Manager().RemoveDevice(o.name);
  host.Changed();
  host.Out().Field("removed", o.name);
}

struct SetOptions {
  std::string name;
  std::string field;
  std::string value;
};
void DefineSet(CLI::App& app, SetOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  app.add_option("FIELD", o.field, "connection or deck")
      ->required()
      ->check(CLI::IsMember({"connection", "deck"}));
  app.add_option("VALUE", o.value, "the new value")->required();
}

void Set(Host& host, const SetOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  if (o.field == "connection") {
    device.SetConnection(o.value);
  } else {
    device.SetDeckPlate(o.value);
  }
  host.Changed();
  host.Out().Field("instanceName", o.name);
  // The field is named as `list` names it.
  if (o.field == "connection") {
    host.Out().Field("connection", device.GetConnection());
  } else {
    host.Out().Field("deckPlate", device.GetDeckPlate());
  }
}

struct SetupOptions {
  std::string name;
  std::vector<std::string> edits;
};
void DefineSetup(CLI::App& app, SetupOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  app.add_option("--set", o.edits, "KEY=VALUE edits handed to the component before the edit");
}

void Setup(Host& host, const SetupOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  for (const std::string& edit : o.edits) {
    Require("passing the setup edit", device.SetControlData("SetupEdit", edit), device);
  }
  // The device as it was, setup history included, to put back when the edit
  // leaves it without a setup: the configuration file keeps no device
  // without one, so saving it would lose the device at the next load.
  const CIntegrationDevice kept = device;
  std::string setupText = device.GetSetupInfo();
  const HRESULT hr = device.EditSystemSetup(setupText);
  if (hr != 0) FailSetupEdit("the setup edit of device '" + o.name + "'", hr, device);
  if (device.GetSetupInfo().empty()) {
    device = kept;
    Fail(kOperationFailed, "the component gave device '" + o.name +
                               "' an empty setup; the configuration file keeps no device "
                               "without one, so its setup is unchanged and nothing was saved");
  }
  host.Changed();
  host.Out().Field("instanceName", o.name);
  host.Out().Field("setup", device.GetSetupInfo());
}

void Save(Host& host, const NoOptions&) {
  host.Save();
  host.Out().Field("saved", "Integrations.xml");
}

void Cancel(Host& host, const NoOptions&) {
  host.Manager().Cancel();
  host.Cancelled();
  host.Out().Flag("cancelled", true);
}

struct StartupOptions {
  std::string name;
  std::string text1;
  std::string text2;
};
void DefineStartup(CLI::App& app, StartupOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  app.add_option("TEXT1", o.text1, "first start text");
  app.add_option("TEXT2", o.text2, "second start text");
}

void Startup(Host& host, const StartupOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  Require("Startup", device.Startup(o.text1, o.text2), device);
  host.Out().Field("started", o.name);
}

void Shutdown(Host& host, const NameOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  Require("Shutdown", device.Shutdown(), device);
  host.Out().Field("shutDown", o.name);
}

struct RunOptions {
  std::string name;
  std::string text1;
  std::string text2;
};
void DefineRun(CLI::App& app, RunOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  app.add_option("TEXT1", o.text1, "first command text")->required();
  app.add_option("TEXT2", o.text2, "second command text");
}

void Run(Host& host, const RunOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  const HRESULT hr = device.RunCommand(o.text1.c_str(), o.text2.c_str());
  Require("RunCommand", hr, device);
  host.Out().Number("result", hr);
}

void Functions(Host& host, const NameOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  CStringArray list;
  Require("GetFunctionList", device.GetFunctionList(list), device);
  host.Out().List("functions", list);
}

struct ControlOptions {
  std::string name;
  std::string action;
  std::string argument;
  std::string data;
  std::string function;
};
void DefineControl(CLI::App& app, ControlOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  app.add_option("ACTION", o.action, "get FUNCTION | set FUNCTION DATA | valid DATA")
      ->required()
      ->check(CLI::IsMember({"get", "set", "valid"}));
  app.add_option("ARG1", o.argument, "function name, or the data for valid")->required();
  app.add_option("ARG2", o.data, "the data for set");
  app.add_option("--function", o.function,
                 "for valid: name this function to the component first (it checks control "
                 "data against the function it was last named)");
}

void Control(Host& host, const ControlOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  std::map<std::string, std::string>& named = host.Context().namedFunctions;
  if (o.action == "get") {
    std::string data;
    Require("GetControlData", device.GetControlData(o.argument, data), device);
    named[o.name] = o.argument;
    host.Out().Field("controlData", data);
  } else if (o.action == "set") {
    Require("SetControlData", device.SetControlData(o.argument, o.data), device);
    named[o.name] = o.argument;
    host.Out().Field("set", o.argument);
  } else {
    if (!o.function.empty()) {
      std::string ignored;
      Require("GetControlData", device.GetControlData(o.function, ignored), device);
      named[o.name] = o.function;
    }
    // Named here, the function is told; otherwise the component checks
    // against the one it was last named elsewhere, or its first.
    const auto function = named.find(o.name);
    if (function != named.end()) host.Out().Field("function", function->second);
    host.Out().Flag("valid", device.IsControlDataValid(o.argument));
  }
}

void Error(Host& host, const NameOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  host.Out().Field("lastError", device.GetLastError());
  host.Out().Number("errorAction", device.GetErrorAction());
  CIntegration& integration = host.Integration(device.GetIntegrationType());
  host.Out().Number("errorResponseOptions", integration.GetErrorResponseOptions(o.name));
}

struct AssemblyOptions {
  std::string name;
  std::string operation;
  std::string argument;
};
void DefineAssembly(CLI::App& app, AssemblyOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  app.add_option("OPERATION", o.operation,
                 "load-commands|unload-commands|is-empty|is-full|set-empty|set-not-empty|"
                 "barcode|enable-barcode|has-barcode-reader|load|unload|prepare")
      ->required()
      ->check(CLI::IsMember({"load-commands", "unload-commands", "is-empty", "is-full",
                             "set-empty", "set-not-empty", "barcode", "enable-barcode",
                             "has-barcode-reader", "load", "unload", "prepare"}));
  app.add_option("ARG", o.argument, "the operation argument");
}

void Assembly(Host& host, const AssemblyOptions& o) {
  CAssemblyChangeDevice& device = host.AssemblyDevice(o.name);
  HostOutput& out = host.Out();
  const std::string& what = o.operation;
  if (what == "load-commands" || what == "unload-commands") {
    CStringArray commands;
    const HRESULT hr = what == "load-commands" ? device.GetLoadCommandList(commands)
                                               : device.GetUnloadCommandList(commands);
    Require(what.c_str(), hr, device);
    out.List("commands", commands);
  } else if (what == "is-empty") {
    out.Flag("empty", device.IsEmpty(o.argument));
  } else if (what == "is-full") {
    out.Flag("full", device.IsFull(o.argument));
  } else if (what == "has-barcode-reader") {
    out.Flag("barcodeReader", device.HasBarcodeReader());
  } else if (what == "barcode") {
    std::string barcode;
    Require("GetBarcode", device.GetBarcode(o.argument, barcode), device);
    out.Field("barcode", barcode);
  } else {
    HRESULT hr = S_OK;
    if (what == "set-empty") hr = device.SetEmpty(o.argument);
    if (what == "set-not-empty") hr = device.SetNotEmpty(o.argument);
    if (what == "enable-barcode") hr = device.EnableBarcode(o.argument);
    if (what == "load") hr = device.LoadFromDevice(o.argument);
    if (what == "unload") hr = device.UnloadToDevice(o.argument);
    if (what == "prepare") hr = device.PrepareToUnload(o.argument);
    Require(what.c_str(), hr, device);
    out.Number("result", hr);
  }
}

struct ToolbarOptions {
  std::string file;
};
void DefineToolbar(CLI::App& app, ToolbarOptions& o) {
  app.add_option("FILE", o.file, "the PNG file to write")->required();
}

void Toolbar(Host& host, const ToolbarOptions& o) {
  platform::gdi::ImageList images;
  host.Manager().GetToolbarImageList(images);
  // A PNG cannot be empty: with no image there is nothing to write.
  if (images.Count() > 0 && !platform::gdi::SavePng(images, o.file)) {
    Fail(kOperationFailed, "cannot write " + o.file);
  }
  host.Out().Number("images", images.Count());
  if (images.Count() > 0) {
    host.Out().Field("file", o.file);
  } else {
    host.Out().Field("note", "no device has a large bitmap; no file written");
  }
}

const char* RowKind(std::int32_t kind) {
  switch (kind) {
    case 0: return "setup";
    case kOrqConfigurationSaved: return "saved";
    case kOrqConfigurationSaveFailed: return "save failed";
    case kOrqConfigurationChange: return "configuration";
    case kOrqSecuritySwitched: return "security";
    default: return "unknown";
  }
}

struct AuditOptions {
  bool verify = false;
  std::string since;
  std::string device;
};
void DefineAudit(CLI::App& app, AuditOptions& o) {
  app.add_flag("--verify", o.verify, "verify the audit trail's hash chain");
  app.add_option("--since", o.since,
                 "only records from this UTC time on (a prefix of 2026-01-05T08:00:00Z)");
  app.add_option("--device", o.device, "only records that name this device");
}

// Whether a row passes the filters: its time is not before `since` (times
// are ISO 8601 in UTC, so text order is time order) and its text names the
// device as a word of its own.
bool Selected(const AuditOptions& o, const OrqAuditRecordRow& row) {
  if (!o.since.empty() && std::string_view(row.time) < std::string_view(o.since)) return false;
  if (o.device.empty()) return true;
  const std::string_view text(row.text, row.textLength);
  for (std::size_t at = text.find(o.device); at != std::string_view::npos;
       at = text.find(o.device, at + 1)) {
    const std::size_t end = at + o.device.size();
    const bool startsWord = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\'';
    const bool endsWord = end == text.size() || text[end] == ' ' || text[end] == '\'' ||
                          text[end] == ',' || text[end] == '.';
    if (startsWord && endsWord) return true;
  }
  return false;
}

void Audit(Host& host, const AuditOptions& options) {
  const bool verify = options.verify;
  HostOutput& out = host.Out();
  char path[4096];
  OrqGetAuditDatabasePath(path, sizeof path);
  out.Field("database", path);
  out.BeginArray("records");
  struct Visit {
    HostOutput* out;
    const AuditOptions* options;
  } visit{&out, &options};
  const std::int32_t read = OrqReadAuditTrail(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        const auto& v = *static_cast<Visit*>(context);
        if (!Selected(*v.options, *row)) return 0;
        auto& output = *v.out;
        output.BeginObject();
        output.Number("id", row->id);
        output.Field("kind", RowKind(row->kind));
        output.Field("time", row->time);
        output.Field("user", row->user);
        output.Field("host", row->host);
        output.Field("text", std::string(row->text, row->textLength));
        output.EndObject();
        return 0;
      },
      &visit);
  out.EndArray();
  OrqAuditVerification report{};
  const std::int32_t checked = OrqVerifyAuditTrailReport(&report);
  if (read == kOrqNoAuditTrail && checked == kOrqNoAuditTrail) {
    out.Field("note", "no audit trail has been written yet");
    return;
  }
  if (read != kOrqOk && !(read == kOrqNoAuditTrail && checked == kOrqOk)) {
    Fail(kOperationFailed, std::string("cannot read the audit trail ") + path);
  }
  if (checked != kOrqOk) Fail(kOperationFailed, "cannot verify the audit trail");
  out.Number("notApplied", report.notApplied);
  if (report.firstNotAppliedId != 0) {
    out.Number("firstNotApplied", report.firstNotAppliedId);
  }
  out.Number("failedSaves", report.failedSaves);
  out.Number("failuresLogged", report.failuresLogged);
  out.Number("anchoredRecords", report.anchoredRecords);
  if (!verify) return;
  std::vector<std::string> findings;
  if (report.databaseMissing) findings.push_back("the audit database is missing");
  if (report.firstBrokenId != 0) {
    findings.push_back("the hash chain is broken at record " + std::to_string(report.firstBrokenId));
  }
  if (report.firstAnchorMismatchId != 0) {
    findings.push_back("anchored record " + std::to_string(report.firstAnchorMismatchId) +
                       " is missing or was rewritten (" + std::to_string(report.records) +
                       " records, " + std::to_string(report.anchoredRecords) + " anchored)");
  }
  if (!report.anchorPresent && report.records > 0) findings.push_back("the anchor is missing");
  if (report.anchorDamaged) findings.push_back("the anchor is damaged");
  if (report.missingTriggers != 0) {
    findings.push_back(std::to_string(report.missingTriggers) + " append-only triggers are missing");
  }
  if (report.keyProblem) findings.push_back("the key file cannot be used");
  if (report.firstBadMacId != 0) {
    findings.push_back("record " + std::to_string(report.firstBadMacId) +
                       " does not carry the key's MAC");
  }
  if (report.rowsMissingMac != 0) {
    findings.push_back(std::to_string(report.rowsMissingMac) + " records after keyed record " +
                       std::to_string(report.firstKeyedId) + " carry no MAC (the first is record " +
                       std::to_string(report.firstMissingMacId) + ")");
  }
  if (report.rowsWrittenWithoutKey != 0) {
    findings.push_back(std::to_string(report.rowsWrittenWithoutKey) +
                       " records were written while the key file could not be read (records " +
                       std::to_string(report.firstWrittenWithoutKeyId) + " to " +
                       std::to_string(report.lastWrittenWithoutKeyId) + ")");
  }
  if (report.noKeyedRecord) {
    findings.push_back("a key file is named, but none of the " + std::to_string(report.records) +
                       " records carries its MAC (the next record written will)");
  }
  if (report.macsUnchecked) findings.push_back("records carry a MAC, but no key file is named");
  if (report.anchorEmpty) findings.push_back("the anchor is empty");
  if (report.rowsBeyondAnchorUnvouched != 0 && !report.anchorEmpty) {
    findings.push_back(std::to_string(report.rowsBeyondAnchorUnvouched) + " records after anchored record " +
                       std::to_string(report.anchoredRecords) +
                       " are vouched for by neither the anchor nor the key");
  }
  if (report.keyChecked && report.rowsWithoutMac != 0) {
    out.Number("recordsWithoutMac", report.rowsWithoutMac);
  }
  if (report.rowsBeyondAnchor != 0) out.Number("recordsBeyondAnchor", report.rowsBeyondAnchor);
  if (findings.empty() && !report.sound) findings.push_back("see the verification report");
  if (!findings.empty()) {
    std::string text = "the audit trail fails verification: ";
    for (std::size_t i = 0; i < findings.size(); ++i) text += (i ? "; " : "") + findings[i];
    Fail(kOperationFailed, text);
  }
  out.Field("chain", "intact");
}

void Shell(Host& host, const NoOptions&) {
  LockConfiguration();
  CommandContext session;
  session.deferSave = true;
  std::vector<std::string> completions = CommandNames();
  std::list<CIntegrationDevice*> devices;
  host.Manager().GetDeviceList(devices);
  for (CIntegrationDevice* device : devices) completions.push_back(device->GetInstanceName());
  const int failures = ShellLoop(host.Json(), completions, [&](std::vector<std::string> words, int line) {
    session.line = line;
    return RunCommand(words, session, host.Cout(), host.Cerr());
  });
  if (session.unsaved) {
    host.Cerr() << "integration-host: warning: the session ends with unsaved changes; they were "
                   "not saved (end with `save` to keep them)\n";
  }
  if (failures != 0) Fail(kOperationFailed, std::to_string(failures) + " command(s) failed");
}

struct ServeOptions {
  ServiceOptions service;
};
void DefineServe(CLI::App& app, ServeOptions& o) {
  app.add_flag("--foreground", o.service.foreground,
               "stay attached to the terminal instead of going to the background");
  app.add_option("--port", o.service.port,
                 "also listen on this loopback TCP port (0 picks one); requests need the "
                 "bearer token from Run/token")
      ->check(CLI::Range(0, 65535));
}

void Serve(Host& host, const ServeOptions& o) {
  const int code = RunService(o.service, HostTreeRoot(), RunCommand, host.Cout(), host.Cerr());
  if (code != 0) throw CommandFailure{{code, {}, std::nullopt, {}}};
}

void Status(Host& host, const NoOptions&) { DescribeService(ServicePathsFor(HostTreeRoot()), host.Out()); }

struct SecurityOptions {
  std::string state;
  std::string reason;
};
void DefineSecurity(CLI::App& app, SecurityOptions& o) {
  app.add_option("STATE", o.state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  app.add_option("--reason", o.reason, "why, for the audit record (required to turn it off)");
}

// Turning auditing off is an act the trail records with its reason; the
// record comes first, so a switch that cannot be recorded stays as it was.
void Security(Host& host, const SecurityOptions& o) {
  const bool on = o.state == "on";
  if (!on && o.reason.empty()) {
    Fail(kUsageError, "security off needs --reason: turning auditing off is recorded with why");
  }
  const std::string reason = o.reason.empty() ? "turned on with integration-host" : o.reason;
  const std::int32_t result = OrqSetEnhancedSecurity(on ? 1 : 0, reason.c_str());
  char database[4096];
  OrqGetAuditDatabasePath(database, sizeof database);
  if (result != kOrqOk) {
    Fail(kOperationFailed, std::string("enhanced security could not be turned ") + o.state +
                               ": its record could not be written to the audit trail " +
                               database + ", or the settings file could not be replaced");
  }
  HostOutput& out = host.Out();
  out.Field("enhancedSecurity", OrqCheckEnhancedSecurityEnabled() != 0 ? "on" : "off");
  out.Field("database", database);
}

// Ends a command whose report is its output (with --json too: one object)
// with exit code 4 and `reason` as the failure line after it.
[[noreturn]] void FailAfterReport(Host& host, const std::string& reason) {
  host.Cout() << host.Out().Render(host.Json());
  host.Cerr() << "integration-host: ";
  if (host.Context().line > 0) host.Cerr() << "line " << host.Context().line << ": ";
  host.Cerr() << HostOutput::Printable(reason) << "\n";
  throw CommandFailure{{kOperationFailed, {}, std::nullopt, {}}};
}

void Doctor(Host& host, const NoOptions&) {
  // Asked first in a probe process: a component that ends it is then named
  // by this one, which runs every component in a process of its own.
  const std::optional<DoctorProbe> probe = RunDoctorProbe(host.Json());
  if (probe && probe->finished) {
    host.Cout() << probe->output;
    host.Cerr() << probe->errors;
    if (probe->exitCode != 0) throw CommandFailure{{probe->exitCode, {}, std::nullopt, {}}};
    return;
  }
  const int problems = RunDoctor(
      [&host](std::string* error) -> CIntegrationManager* {
        try {
          return &host.Manager();
        } catch (const CommandFailure& failure) {
          *error = failure.detail.message;
        } catch (const std::exception& e) {
          *error = e.what();
        }
        return nullptr;
      },
      host.Out(), probe ? probe->ended : std::string());
  // The report is the output, with --json too; the exit code says whether
  // it found anything.
  if (problems != 0) FailAfterReport(host, "the doctor found " + std::to_string(problems) + " problem(s)");
  host.Cout() << host.Out().Render(host.Json());
}

void DefineInit(CLI::App& app, init::Options& o) {
  app.add_option("DIR", o.directory, "the directory to make the host tree in (default: this tree)");
  app.add_flag("!--no-completion", o.completion, "do not install the bash completion for this user");
}

void Init(Host& host, const init::Options& o) {
  std::string error;
  if (!init::MakeTree(o, host.Out(), &error)) FailAfterReport(host, error);
  host.Cout() << host.Out().Render(host.Json());
}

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
};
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
}

install::Fields FieldsOf(const InstallOptions& o) {
  install::Fields fields;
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

void Install(Host& host, const InstallOptions& o) {
  // One change of the tree at a time: an installation holds the lock that
  // every changing command holds, from its first file to its last check.
  LockConfiguration();
  const install::Fields fields = FieldsOf(o);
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
    install::Installed done;
    std::string error;
    const std::optional<std::string> description =
        o.description.empty() ? std::nullopt : std::optional<std::string>(o.description);
    out.BeginObject();
    out.Field("module", module);
    if (!install::InstallModule(module, directory, description, fields, &done, &error)) {
      out.Flag("installed", false);
      out.Field("problem", error);
      failures.push_back(platform::path::FileNamePart(module) + ": " + error);
    } else {
      out.Flag("installed", true);
      out.Field("installedAs", done.target);
      out.List("bitmaps", done.bitmaps);
      out.Field("description", done.description.empty() ? "none" : done.description);
      out.List("registered", done.registered);
      installed.push_back(done);
    }
    out.EndObject();
  }
  out.EndArray();
  if (installed.empty()) {
    Fail(kOperationFailed, "nothing was installed: " + failures.front());
  }
  // Discovery runs the updater, which catalogues what is now installed.
  std::list<CIntegration*> integrations;
  host.Manager().GetIntegrationList(integrations);
  const std::string checker = install::FindTool("integration-check", directory);
  out.BeginArray("results");
  for (const install::Installed& done : installed) {
    out.BeginObject();
    out.Field("module", platform::path::FileNamePart(done.target));
    std::vector<std::string> types;
    const std::string target = platform::path::CanonicalPath(done.target);
    for (CIntegration* integration : integrations) {
      if (platform::path::CanonicalPath(integration->GetPath()) == target) {
        types.push_back(integration->GetType());
      }
    }
    out.List("listed", types);
    if (types.empty()) {
      failures.push_back(platform::path::FileNamePart(done.target) +
                         ": not listed (see the messages above; integration-host doctor says why)");
    }
    if (checker.empty()) {
      out.Field("check", "not run: integration-check is not beside the host");
      failures.push_back(platform::path::FileNamePart(done.target) + ": not checked");
    } else {
      std::vector<std::string> arguments = fields.CheckerArguments();
      // The checker reads replies with the text scanner this tree uses.
      platform::com::ClassRegistration scanner;
      if (platform::com::FindClassByProgId("Tarsk.Parse", &scanner)) {
        arguments.insert(arguments.end(), {"--text-scanner", scanner.modulePath});
      }
      arguments.push_back(done.target);
      install::ToolRun run = install::RunTool(checker, arguments, kCheckerTimeLimit);
      run.output += run.errors;
      std::vector<std::string> findings;
      std::size_t start = 0;
      while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        std::string line = run.output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos) line.erase(0, text);
        if (line.starts_with("FAIL ") || line.starts_with("WARN ") ||
            line.starts_with("integration-check:")) {
          findings.push_back(line);
        }
        start = end + 1;
      }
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
  if (!failures.empty()) {
    std::string text;
    for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
    FailAfterReport(host, text);
  }
}

void Uninstall(Host& host, const NameOptions& o) {
  LockConfiguration();
  const std::string directory = CIntegrationManager::GetIntegrationDirectory();
  // Only a module file of the integration directory, named by its file name.
  const std::string fileName = platform::path::FileNamePart(o.name);
  const std::string_view suffix = platform::com::kModuleSuffix;
  if (fileName.size() <= suffix.size() || !platform::text::EqualsIgnoreCase(
                                              std::string_view(fileName).substr(fileName.size() - suffix.size()), suffix)) {
    Fail(kNotFound, "no module " + fileName + " is installed in " + directory +
                        " (a module's file name ends in " + std::string(suffix) + ")");
  }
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
  const std::optional<json::Value> listing = json::Parse(run.output);
  const json::Value* integrations = listing ? json::Find(*listing, "integrations") : nullptr;
  const json::Value* devices = listing ? json::Find(*listing, "devices") : nullptr;
  if (integrations == nullptr || !integrations->is_array() || devices == nullptr ||
      !devices->is_array()) {
    Fail(kOperationFailed, "cannot tell which devices use " + fileName +
                               ": integration-host list failed: " + run.errors);
  }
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
  if (stamp.exists && !stamp.regular) Fail(kOperationFailed, target + " is not a regular file");
  if (!listed && !stamp.exists) {
    Fail(kNotFound, "no module " + platform::path::FileNamePart(target) + " is installed in " + directory);
  }
  install::Removed removed;
  std::string error;
  const bool done = install::UninstallModule(target, &removed, &error);
  HostOutput& out = host.Out();
  out.Field("module", platform::path::FileNamePart(target));
  out.List("unregistered", removed.unregistered);
  out.List("removed", removed.files);
  if (!done) FailAfterReport(host, error);
  // The updater drops its catalogue entry now that the module is gone.
  const std::string updater = install::FindTool("UpdateIntegrationGUIDs", directory);
  const install::ToolRun update =
      updater.empty() ? install::ToolRun{} : install::RunTool(updater, {directory}, std::chrono::seconds(120));
  const bool named = CatalogueNamesModule(platform::path::FileNamePart(target));
  if (!update.started || update.timedOut || update.exitCode != 0 || named) {
    out.Field("catalogue", named ? "still names it" : "not renewed");
    FailAfterReport(host, "the catalogue updater " +
                               std::string(updater.empty() ? "is missing" : "did not renew the catalogue") +
                               (named ? "; the catalogue still names the module" : ""));
  }
  out.Field("catalogue", "entry removed");
}

// --- The table ------------------------------------------------------------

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

const std::vector<CommandEntry>& Commands() {
  static const std::vector<CommandEntry> kCommands = {
      Entry("list", "list the integrations and the configured devices", NoArguments, List),
      Entry("show", "show one device with its setup", DefineName, Show),
      Entry("add",
            "add a device of an integration type; it gets a connection (the first the "
            "integration offers unless --connection names one) and its component's initial "
            "setup, since the configuration file keeps only devices that have both",
            DefineAdd, Add, kRecord | kChanges),
      Entry("remove", "remove a device", DefineName, Remove, kRecord | kChanges),
      Entry("set", "set a device's connection or deck plate", DefineSet, Set, kRecord | kChanges),
      Entry("setup", "edit a device's setup through its component", DefineSetup, Setup, kRecord | kChanges),
      Entry("save", "write the configuration file (auditing setup changes)", NoArguments, Save, kRecord | kChanges),
      Entry("cancel", "discard changes since the last save or load", NoArguments, Cancel, kRecord | kChanges),
      Entry("startup", "start a device up", DefineStartup, Startup),
      Entry("shutdown", "shut a device down", DefineName, Shutdown),
      Entry("run", "run a command on a device", DefineRun, Run),
      Entry("functions", "list a device's control data functions", DefineName, Functions),
      Entry("control", "get, set or validate control data", DefineControl, Control),
      Entry("error", "show a device's last error, error action and response options", DefineName,
            Error),
      Entry("assembly", "assembly change operations of a device", DefineAssembly, Assembly),
      Entry("toolbar", "write the toolbar image list as a PNG file", DefineToolbar, Toolbar),
      Entry("audit", "list the audit trail", DefineAudit, Audit),
      Entry("security",
            "turn enhanced security (the audit of setup changes) on or off; the audit trail "
            "records each switch with its reason",
            DefineSecurity, Security),
      Entry("doctor", "explain, module by module, why each integration is or is not listed",
            NoArguments, Doctor, kOwnOutput),
      Entry("init", "make a working host tree in DIR, or complete one (never replacing its data)",
            DefineInit, Init, kOwnOutput),
      Entry("install",
            "copy component modules (with their bitmap files) into the integration directory, "
            "register them, write their description files, catalogue and check them",
            DefineInstall, Install),
      Entry("uninstall",
            "take a component module out: its registration, files, description and catalogue "
            "entry (refused while configured devices use it)",
            DefineName, Uninstall),
      Entry("shell",
            "read commands line by line from standard input (with line editing, history and "
            "completion on a terminal); `help` lists the commands, `exit` ends",
            NoArguments, Shell, kOwnOutput | kChanges),
      Entry("serve",
            "run the host service for this host tree: it keeps the components and devices alive "
            "and answers the other commands, the local API and the device panel",
            DefineServe, Serve, kOwnOutput),
      Entry("status", "say whether a service runs for this host tree, and what it does",
            NoArguments, Status),
  };
  return kCommands;
}

constexpr char kFooter[] =
    "Global options may also follow the command (integration-host list --json).\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the command could not print its output (standard output failed)\n"
    "  2  usage error: unknown command or option, missing or invalid argument\n"
    "  3  not found: no such integration type or device\n"
    "  4  operation failed: a library or component call failed, a reply had to be repaired,\n"
    "     the audit trail fails verification, a service could not start or be reached\n"
    "  5  a record of the command's changes could not be written to the audit trail (the\n"
    "     change itself may have been saved: the lines on standard error say what happened)\n"
    "\n"
    "Environment:\n"
    "  INTEGRATION_HOST_ROOT        the host tree (as --root); default: the parent of the\n"
    "                               directory holding this program\n"
    "  INTEGRATIONS_COM_REGISTRY    the class registry directory\n"
    "  ORQEXTAPP_SETTINGS           the enhanced-security settings file\n"
    "  PORTKIT_SERIAL_PORTS         serial port names to offer instead of the machine's\n"
    "\n"
    "See docs/host.md for every command's output and the service's API.";

// Whether `hex` stands in `text` as a word of its own ("error: 1 for" names
// 1; "Hotel_1" does not).
bool NamesHexWord(const std::string& text, const std::string& hex) {
  const auto isWordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t at = text.find(hex); at != std::string::npos; at = text.find(hex, at + 1)) {
    const std::size_t end = at + hex.size();
    if ((at == 0 || !isWordCharacter(text[at - 1])) && (end == text.size() || !isWordCharacter(text[end]))) {
      return true;
    }
  }
  return false;
}

// Holds back the alerts shown on this thread while it lives, and keeps the
// last box shown; boxes of other threads pass at once. A plain box (an
// operator instruction that must come before the action, or what followed
// from an alert) first hands on the alerts held so far, so that every box
// prints in the order it was shown. Release hands on the rest, leaving out an
// alert that only repeats what the failure line of `failure` says.
class AlertsHeldBack final {
 public:
  AlertsHeldBack() : owner_(std::this_thread::get_id()), outer_(Current()) {
    Current() = this;
    std::lock_guard<std::mutex> lock(mutex_);
    previous_ = platform::ui::SetMessageBoxHandler(
        [this](platform::ui::MessageBoxStyle style, const std::string& text) {
          const bool alert = style == platform::ui::MessageBoxStyle::kAlert;
          if (std::this_thread::get_id() == owner_) {
            last_ = {text, alert};
            if (alert) {
              held_.push_back(text);
              return;
            }
            HandOnHeld(nullptr);
          }
          platform::ui::MessageBoxHandler previous;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            previous = previous_;
          }
          if (previous) previous(style, text);
        });
  }
  ~AlertsHeldBack() {
    Release(nullptr);
    Current() = outer_;
  }
  AlertsHeldBack(const AlertsHeldBack&) = delete;
  AlertsHeldBack& operator=(const AlertsHeldBack&) = delete;

  // The one of the running command on this thread, or null.
  static AlertsHeldBack*& Current() {
    thread_local AlertsHeldBack* current = nullptr;
    return current;
  }

  const LastBox& Last() const { return last_; }

  // True when an alert of the command said that a component's reply was
  // unusable as it came (a missing tag, a cut list): the library went on with
  // what it could read, so the command's output may be incomplete. A call
  // that failed gave no reply to repair.
  bool SawReplyRepair() const { return replyRepaired_ || std::any_of(held_.begin(), held_.end(), SaysReplyUnusable); }

  void Release(const CommandFailureDetail* failure) {
    if (released_) return;
    released_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      platform::ui::SetMessageBoxHandler(previous_);
    }
    HandOnHeld(failure);
  }

 private:
  void HandOnHeld(const CommandFailureDetail* failure) {
    // The alert repeats the failure when it names the failure's result code
    // (the library writes it as bare hex) or quotes the component's text.
    std::string code;
    if (failure != nullptr && failure->resultCode) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(*failure->resultCode));
      code = buffer;
    }
    std::vector<std::string> held;
    held.swap(held_);
    for (const std::string& text : held) {
      replyRepaired_ = replyRepaired_ || SaysReplyUnusable(text);
      const bool repeated =
          failure != nullptr &&
          ((!failure->lastError.empty() && text.find(failure->lastError) != std::string::npos) ||
           (!code.empty() && NamesHexWord(text, code)));
      if (!repeated && previous_) previous_(platform::ui::MessageBoxStyle::kAlert, text);
    }
  }

  std::thread::id owner_;
  AlertsHeldBack* outer_;
  std::mutex mutex_;
  platform::ui::MessageBoxHandler previous_;
  std::vector<std::string> held_;
  LastBox last_;
  bool replyRepaired_ = false;
  bool released_ = false;
};

LastBox LastBoxOfCommand() {
  const AlertsHeldBack* alerts = AlertsHeldBack::Current();
  return alerts == nullptr ? LastBox{} : alerts->Last();
}

void WriteFailure(const CommandContext& context, bool json, std::ostream& out, std::ostream& err) {
  const CommandFailureDetail& failure = context.failure;
  if (!failure.message.empty()) {
    err << "integration-host: ";
    if (context.line > 0) err << "line " << context.line << ": ";
    err << HostOutput::Printable(failure.message) << "\n";
  }
  // A failure without a message has said what it had to already.
  if (!json || failure.message.empty()) return;
  std::string object = "{\"error\":{\"exitCode\":" + std::to_string(failure.exitCode) +
                       ",\"message\":" + HostOutput::Quote(failure.message);
  if (failure.resultCode) {
    object += ",\"code\":" + std::to_string(*failure.resultCode) +
              ",\"hex\":" + HostOutput::Quote(ResultCodeHex(*failure.resultCode));
    const std::string name = ResultCodeName(*failure.resultCode);
    if (!name.empty()) object += ",\"name\":" + HostOutput::Quote(name);
  }
  if (!failure.lastError.empty()) object += ",\"lastError\":" + HostOutput::Quote(failure.lastError);
  if (context.line > 0) object += ",\"line\":" + std::to_string(context.line);
  out << object << "}}\n";
}

}  // namespace

bool LockConfigurationForProcess(std::string* error) {
  std::unique_ptr<platform::file::FileLock>& lock = ConfigurationLock();
  if (lock) return true;
  lock = std::make_unique<platform::file::FileLock>(CIntegrationManager::GetConfigurationLockPath(),
                                                    kConfigurationLockWaitMilliseconds);
  if (lock->Held()) return true;
  *error = "the configuration lock " + CIntegrationManager::GetConfigurationLockPath() + " is " +
           lock->Error();
  lock.reset();
  return false;
}

void UnlockConfiguration() { ConfigurationLock().reset(); }

std::vector<std::string> CommandNames() {
  std::vector<std::string> names = {"help"};
  for (const CommandEntry& command : Commands()) names.push_back(command.name);
  return names;
}

namespace {

int RunOneCommand(const std::vector<std::string>& words, CommandContext& context, std::ostream& cout,
                  std::ostream& cerr) {
  context.changed = false;
  context.saved = false;
  context.failure = {};
  CLI::App app{"integration-host: discover, configure and drive the integrations of this host",
               "integration-host"};
  // Options are spelt "--name" on every system: a value such as the
  // connection "/dev/ttyS1" is a value on Windows too, not an option "/dev".
  // Set before the commands are added, which take it over.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(kFooter);
  app.set_help_all_flag("--help-all", "help for every command");
  app.set_version_flag("--version", "integration-host " INTEGRATION_HOST_VERSION);
  bool json = false;
  std::string root;
  // Applied by the program before any command runs (they choose the tree
  // and how message boxes are answered); declared here to be accepted
  // anywhere and listed in the help.
  bool yes = false;
  app.add_flag("--json", json, "print machine-readable JSON instead of text");
  app.add_option("--root", root, "the host tree to work in (default: INTEGRATION_HOST_ROOT, or "
                                 "the parent of this program's directory)");
  app.add_flag("--yes,-y", yes, "answer the operator's message boxes without waiting for Enter");
  bool force = false;
  app.add_flag("--force", force,
               "save even when the configuration load dropped devices it could not read");
  bool changes = false;
  Action action;
  bool printRecord = true;
  for (const CommandEntry& command : Commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    command.attach(*sub, action);
    const bool prints = command.printsRecord;
    const bool changing = command.changes;
    sub->parse_complete_callback([&printRecord, &changes, prints, changing] {
      printRecord = prints;
      changes = changing;
    });
  }
  std::string topic;
  CLI::App* help = app.add_subcommand("help", "help on the program or on one command");
  help->add_option("COMMAND", topic, "the command to explain");
  help->callback([&] {
    printRecord = false;
    action = [&](Host&) {
      if (topic.empty()) {
        // The program's own help (App::help would describe `help` itself).
        cout << app.get_formatter()->make_help(&app, "integration-host", CLI::AppFormatMode::Normal);
        return;
      }
      CLI::App* about = nullptr;
      try {
        about = app.get_subcommand(topic);
      } catch (const CLI::OptionNotFound&) {
      }
      if (about == nullptr) Fail(kUsageError, "no command '" + topic + "' (see help)");
      cout << about->help();
    };
  });

  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {
    return app.exit(e, cout, cerr);
  } catch (const CLI::ParseError& e) {
    // A word that names no command or option is left over when the parser
    // finds no command; name it rather than say that a command is missing.
    const std::vector<std::string> left = app.remaining();
    std::string reason;
    if (app.get_subcommands().empty() && !left.empty()) {
      const bool option = left.front().starts_with("-");
      reason = std::string("unknown ") + (option ? "option" : "command") + " '" + left.front() + "'";
      const std::string suggestion = option ? "" : Closest(left.front(), CommandNames());
      if (!suggestion.empty()) reason += " (did you mean '" + suggestion + "'?)";
    } else {
      reason = e.what();
    }
    context.failure = {kUsageError, reason + " (see --help)", std::nullopt, {}};
    WriteFailure(context, json, cout, cerr);
    return kUsageError;
  }
  Host host(json, context, cout, cerr, changes, force);
  // A command that prints one record holds back the library's alerts until
  // it ends, so that an alert saying what its failure line says is not
  // printed twice (shell and serve pass every box on at once).
  std::optional<AlertsHeldBack> alerts;
  if (printRecord) alerts.emplace();
  try {
    action(host);
    const bool repaired = alerts && alerts->SawReplyRepair();
    if (alerts) alerts->Release(nullptr);
    if (printRecord) cout << host.Out().Render(json);
    if (!repaired) return 0;
    // The output stands as read; the exit code and one line say that it may
    // lack what the component's reply did not deliver whole.
    context.failure = {kOperationFailed,
                       "a component's reply had to be repaired or cut (the message above says "
                       "which); the output shows what could be read",
                       std::nullopt,
                       {}};
    cerr << "integration-host: ";
    if (context.line > 0) cerr << "line " << context.line << ": ";
    cerr << context.failure.message << "\n";
    return kOperationFailed;
  } catch (const CommandFailure& failure) {
    context.failure = failure.detail;
  } catch (const std::exception& e) {
    context.failure = {kOperationFailed, e.what(), std::nullopt, {}};
  }
  if (alerts) alerts->Release(&context.failure);
  WriteFailure(context, json, cout, cerr);
  return context.failure.exitCode;
}

}  // namespace

int RunCommand(const std::vector<std::string>& words, CommandContext& context, std::ostream& cout,
               std::ostream& cerr) {
  // Rows of the audit trail that this process could not write (each told on
  // standard error as it was lost). A change whose record is lost ends with
  // a code of its own, whatever else the command did.
  // A shell session's commands tell their own losses; the session then only
  // ends with the code.
  static std::atomic<std::int64_t> told{0};
  const std::int64_t lostBefore = OrqGetAuditFailureCount();
  const int code = RunOneCommand(words, context, cout, cerr);
  const std::int64_t lostAfter = OrqGetAuditFailureCount();
  const std::int64_t lost = lostAfter - lostBefore;
  if (lost <= 0) return code;
  if (told.exchange(lostAfter) >= lostAfter) {
    context.failure.exitCode = kAuditRecordLost;
    return kAuditRecordLost;
  }
  char database[4096] = {};
  OrqGetAuditDatabasePath(database, sizeof database);
  const std::string message =
      std::to_string(lost) + " audit record(s) of this command could not be written to " +
      database + " (the lines above give each; " + database +
      ".failures keeps them where the disk allowed)" +
      (code == 0 ? "" : "; the command also failed with exit code " + std::to_string(code));
  cerr << "integration-host: ";
  if (context.line > 0) cerr << "line " << context.line << ": ";
  cerr << HostOutput::Printable(message) << "\n";
  context.failure = {kAuditRecordLost, message, std::nullopt, {}};
  return kAuditRecordLost;
}

std::string ResultCodeText(std::int32_t code) {
  const std::string name = ResultCodeName(code);
  return ResultCodeHex(code) + (name.empty() ? "" : " (" + name + ")");
}

std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inQuotes = false;
  bool have = false;
  for (char c : line) {
    if (c == '"') {
      inQuotes = !inQuotes;
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (have) words.push_back(word);
      word.clear();
      have = false;
    } else {
      word += c;
      have = true;
    }
  }
  if (have) words.push_back(word);
  return words;
}

}  // namespace host
