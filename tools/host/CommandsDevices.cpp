// The commands that list and change the configured devices, and save or
// discard the changes.

#include "tools/host/CommandSupport.h"

#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host::command_detail {

namespace {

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
  // The list stands as read; the exit code says when it is not everything
  // that is installed and configured.
  const std::size_t dropped = host.Manager().GetDroppedDevices().size();
  const bool discoveryFailed = DiscoveryFailedDuringCommand();
  if (dropped == 0 && !discoveryFailed) return;
  std::string reason;
  if (discoveryFailed) reason = "discovery could not list every integration";
  if (dropped != 0) {
    reason += (reason.empty() ? "" : "; ") + std::string("the configuration load dropped ") +
              std::to_string(dropped) + " device(s)";
  }
  FailAfterReport(host, reason + " (the messages above say why); the list shows what could be read",
                  kNotAllListed);
}

void Show(Host& host, const NameOptions& o) {
  // The library gives devices their display names as it lists them.
  std::list<CIntegrationDevice*> devices;
  host.Manager().GetDeviceList(devices);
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

// The changes of the working copy not yet saved, with who made them.
void PendingRecords(HostOutput& out, const char* name, const std::vector<PendingChange>& pending) {
  out.BeginArray(name);
  for (const PendingChange& change : pending) {
    out.BeginObject();
    out.Field("command", change.command);
    out.Field("by", change.by);
    out.Field("time", change.time);
    out.EndObject();
  }
  out.EndArray();
}

// Discards every change since the last save or load, and says which.
void Cancel(Host& host, const NoOptions&) {
  const std::vector<PendingChange> discarded = host.Context().pending;
  host.Manager().Cancel();
  host.Cancelled();
  host.Out().Flag("cancelled", true);
  PendingRecords(host.Out(), "discarded", discarded);
}

void Pending(Host& host, const NoOptions&) {
  host.Out().Flag("unsaved", host.Context().unsaved);
  PendingRecords(host.Out(), "pending", host.Context().pending);
}

}  // namespace

std::vector<CommandEntry> DeviceCommands() {
  return {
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
      Entry("cancel", "discard changes since the last save or load, naming each", NoArguments, Cancel,
            kRecord | kChanges),
      Entry("pending",
            "list the changes not yet saved and who made them (those a running service holds "
            "for the API, the panel and shells)",
            NoArguments, Pending),
  };
}

}  // namespace host::command_detail
