// integration-host: the command-line host of the integration library.
//
// Every command obtains the manager (discovery and the configuration load
// run first), does its work and exits 0, or exits non-zero with a one-line
// reason on standard error. Commands that change the configuration save it
// before the process ends (in `shell` mode only `save` does). Message boxes
// become a prompt on a terminal and lines on standard error otherwise.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "manager/IntegrationManager.h"
#include "platform/com/Apartment.h"
#include "platform/file/File.h"
#include "platform/gdi/ImageList.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/terminal/Terminal.h"
#include "platform/ui/MessageBox.h"
#include "tools/HostOutput.h"
#include <algorithm>
#include <functional>

namespace {

// A failure that ends the command with a one-line reason.
struct CommandFailure {
  int exitCode;
  std::string reason;
};

[[noreturn]] void Fail(int exitCode, const std::string& reason) {
  throw CommandFailure{exitCode, reason};
}

constexpr int kUsageError = 2;
constexpr int kNotFound = 3;
constexpr int kOperationFailed = 4;

// How long a command waits for another process that holds the configuration.
constexpr int kConfigurationLockWaitMilliseconds = 60000;

// Takes the configuration lock for the rest of the process, before the
// manager's first load, so that no other host changes the file between this
// process's load and its save.
void LockConfiguration() {
  static std::unique_ptr<platform::file::FileLock> lock;
  if (lock) return;
  lock = std::make_unique<platform::file::FileLock>(CIntegrationManager::GetConfigurationLockPath(),
                                                    kConfigurationLockWaitMilliseconds);
  if (!lock->Held()) {
    const std::string reason = lock->Error();
    lock.reset();
    Fail(kOperationFailed, "the configuration lock " +
                               CIntegrationManager::GetConfigurationLockPath() + " is " + reason);
  }
}

class Host {
 public:
  Host(bool json, bool shell, bool changes, bool force)
      : json_(json), shell_(shell), changes_(changes), force_(force) {}

  CIntegrationManager& Manager() {
    if (manager_ == nullptr) {
      if (changes_) LockConfiguration();
      manager_ = CIntegrationManager::GetSingleton();
    }
    return *manager_;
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
  }

  CIntegration& Integration(const std::string& type) {
    CIntegration* integration = Manager().FindIntegration(type);
    if (integration == nullptr) Fail(kNotFound, "no integration of type '" + type + "'");
    return *integration;
  }

  CIntegrationDevice& Device(const std::string& instanceName) {
    CIntegrationDevice* device = Manager().FindIntegrationDevice(instanceName);
    if (device == nullptr) Fail(kNotFound, "no device named '" + instanceName + "'");
    return *device;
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
    if (!shell_) Save();
  }

  bool Json() const { return json_; }
  HostOutput& Out() { return out_; }

 private:
  bool json_;
  bool shell_;
  bool changes_;
  bool force_;
  CIntegrationManager* manager_ = nullptr;
  HostOutput out_;
};

void ListCommand(Host& host) {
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
    out.EndObject();
  }
  out.EndArray();
  out.BeginArray("devices");
  for (CIntegrationDevice* device : devices) {
    out.BeginObject();
    out.Field("instanceName", device->GetInstanceName());
    out.Field("type", device->GetIntegrationType());
    out.Field("shortDisplayName", device->GetShortDisplayName());
    out.Field("longDisplayName", device->GetLongDisplayName());
    out.Field("connection", device->GetConnection());
    out.Field("deckPlate", device->GetDeckPlate());
    out.EndObject();
  }
  out.EndArray();
}

const char* RowKind(std::int32_t kind) {
  switch (kind) {
    case 0: return "setup";
    case kOrqConfigurationSaved: return "saved";
    case kOrqConfigurationSaveFailed: return "save failed";
    case kOrqConfigurationChange: return "configuration";
    default: return "unknown";
  }
}

void AuditCommand(Host& host, bool verify) {
  HostOutput& out = host.Out();
  char path[4096];
  OrqGetAuditDatabasePath(path, sizeof path);
  out.Field("database", path);
  out.BeginArray("records");
  const std::int32_t read = OrqReadAuditTrail(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        auto& output = *static_cast<HostOutput*>(context);
        output.BeginObject();
        output.Field("id", std::to_string(row->id));
        output.Field("kind", RowKind(row->kind));
        output.Field("time", row->time);
        output.Field("user", row->user);
        output.Field("host", row->host);
        output.Field("text", std::string(row->text, row->textLength));
        output.EndObject();
        return 0;
      },
      &out);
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
  out.Field("notApplied", std::to_string(report.notApplied));
  if (report.firstNotAppliedId != 0) {
    out.Field("firstNotApplied", std::to_string(report.firstNotAppliedId));
  }
  out.Field("failedSaves", std::to_string(report.failedSaves));
  out.Field("failuresLogged", std::to_string(report.failuresLogged));
  out.Field("anchoredRecords", std::to_string(report.anchoredRecords));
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
  if (report.keyChecked && report.rowsWithoutMac != 0) {
    out.Field("recordsWithoutMac", std::to_string(report.rowsWithoutMac));
  }
  if (!findings.empty()) {
    std::string text = "the audit trail fails verification: ";
    for (std::size_t i = 0; i < findings.size(); ++i) text += (i ? "; " : "") + findings[i];
    Fail(kOperationFailed, text);
  }
  out.Field("chain", "intact");
}

std::vector<std::string> SplitLine(const std::string& line) {
  // Blanks separate words; double quotes group them.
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

int RunWords(std::vector<std::string> words, bool shell);
std::string Text(HRESULT hr);

void ShellCommand(bool json) {
  std::string line;
  const bool interactive = platform::terminal::IsTerminal(platform::terminal::StandardStream::kInput);
  int failures = 0;
  for (;;) {
    if (interactive) std::fputs("integration-host> ", stdout), std::fflush(stdout);
    if (!std::getline(std::cin, line)) break;
    std::vector<std::string> words = SplitLine(line);
    if (words.empty() || words.front().starts_with("#")) continue;
    if (words.front() == "exit" || words.front() == "quit") break;
    if (json) words.insert(words.begin(), "--json");
    if (RunWords(words, true) != 0) ++failures;
  }
  if (failures != 0) Fail(kOperationFailed, std::to_string(failures) + " command(s) failed");
}

}  // namespace

namespace {

void InstallMessageBoxHandler() {
  const bool terminal =
      platform::terminal::IsTerminal(platform::terminal::StandardStream::kInput) &&
      platform::terminal::IsTerminal(platform::terminal::StandardStream::kError);
  platform::ui::SetMessageBoxHandler(
      [terminal](platform::ui::MessageBoxStyle style, const std::string& text) {
        const char* kind = style == platform::ui::MessageBoxStyle::kAlert ? "alert" : "message";
        std::fprintf(stderr, "[%s] %s\n", kind, text.c_str());
        if (terminal) {
          std::fputs("[press Enter for OK] ", stderr);
          std::string ignored;
          std::getline(std::cin, ignored);
        }
      });
}

std::string Text(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(hr));
  return buffer;
}

void RequireSuccess(const char* what, HRESULT hr) {
  if (FAILED(hr)) Fail(kOperationFailed, std::string(what) + " failed with result code " + Text(hr));
}

int RunWords(std::vector<std::string> words, bool shell) {
  CLI::App app{"integration-host: discover, configure and drive the integrations of this host",
               "integration-host"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "help for every command");
  bool json = false;
  app.add_flag("--json", json, "print machine-readable JSON instead of text");
  bool force = false;
  app.add_flag("--force", force,
               "save even when the configuration load dropped devices it could not read");
  // Set by the commands that change the configuration: they hold the
  // configuration lock from before the load until the process ends.
  bool changes = false;
  std::function<void(Host&)> action;
  std::string name, type, what, value, text1, text2, file;
  std::vector<std::string> sets;
  bool verify = false;
  bool printRecord = true;

  app.add_subcommand("list", "list the integrations and the configured devices")
      ->callback([&] { action = ListCommand; });
  auto* add = app.add_subcommand(
      "add",
      "add a device of an integration type; it gets a connection (the first the integration "
      "offers unless --connection names one) and its component's initial setup, since the "
      "configuration file keeps only devices that have both");
  add->add_option("TYPE", type, "integration type")->required();
  add->add_option("--connection", value, "the device's connection");
  add->add_option("--deck", text1, "the device's deck plate");
  add->callback([&] {
    changes = true;
    action = [&](Host& host) {
      CIntegration& integration = host.Integration(type);
      std::string connection = value;
      if (connection.empty()) {
        CStringArray connections;
        integration.GetConnectionList(connections);
        if (connections.empty()) {
          Fail(kOperationFailed, "integration '" + type + "' offers no connection; give --connection");
        }
        connection = connections.front();
      }
      std::string instanceName;
      host.Manager().AddDevice(&integration, instanceName);
      CIntegrationDevice& device = host.Device(instanceName);
      device.SetConnection(connection);
      if (!text1.empty()) device.SetDeckPlate(text1);
      std::string setupText;
      const HRESULT hr = device.EditSystemSetup(setupText);
      if (hr != 0 || device.GetSetupInfo().empty()) {
        host.Manager().RemoveDevice(instanceName);
        Fail(kOperationFailed, "the component gave device '" + instanceName +
                                   "' no initial setup (result code " + Text(hr) + ")");
      }
      host.Changed();
      host.Out().Field("instanceName", instanceName);
      host.Out().Field("connection", connection);
      host.Out().Field("deckPlate", device.GetDeckPlate());
    };
  });
  auto* remove = app.add_subcommand("remove", "remove a device");
  remove->add_option("NAME", name, "instance name")->required();
  remove->callback([&] {
    changes = true;
    action = [&](Host& host) {
      host.Device(name);
      host.Manager().RemoveDevice(name);
      host.Changed();
      host.Out().Field("removed", name);
    };
  });
  auto* set = app.add_subcommand("set", "set a device's connection or deck plate");
  set->add_option("NAME", name, "instance name")->required();
  set->add_option("FIELD", what, "connection or deck")->required()->check(CLI::IsMember({"connection", "deck"}));
  set->add_option("VALUE", value, "the new value")->required();
  set->callback([&] {
    changes = true;
    action = [&](Host& host) {
      CIntegrationDevice& device = host.Device(name);
      if (what == "connection") {
        device.SetConnection(value);
      } else {
        device.SetDeckPlate(value);
      }
      host.Changed();
      host.Out().Field("instanceName", name);
      host.Out().Field(what, value);
    };
  });
  auto* setup = app.add_subcommand("setup", "edit a device's setup through its component");
  setup->add_option("NAME", name, "instance name")->required();
  setup->add_option("--set", sets, "KEY=VALUE edits handed to the component before the edit");
  setup->callback([&] {
    changes = true;
    action = [&](Host& host) {
      CIntegrationDevice& device = host.Device(name);
      for (const std::string& edit : sets) {
        RequireSuccess("passing the setup edit", device.SetControlData("SetupEdit", edit));
      }
      std::string setupText = device.GetSetupInfo();
      const HRESULT hr = device.EditSystemSetup(setupText);
      if (hr != 0) Fail(kOperationFailed, "the setup edit failed with result code " + Text(hr));
      host.Changed();
      host.Out().Field("instanceName", name);
      host.Out().Field("setup", device.GetSetupInfo());
    };
  });
  app.add_subcommand("save", "write the configuration file (auditing setup changes)")
      ->callback([&] {
        changes = true;
        action = [](Host& host) {
          host.Save();
          host.Out().Field("saved", "Integrations.xml");
        };
      });
  app.add_subcommand("cancel", "discard changes since the last save or load")->callback([&] {
    changes = true;
    action = [](Host& host) {
      host.Manager().Cancel();
      host.Out().Field("cancelled", "true");
    };
  });
  auto* startup = app.add_subcommand("startup", "start a device up");
  startup->add_option("NAME", name, "instance name")->required();
  startup->add_option("TEXT1", text1, "first start text");
  startup->add_option("TEXT2", text2, "second start text");
  startup->callback([&] {
    action = [&](Host& host) {
      RequireSuccess("Startup", host.Device(name).Startup(text1, text2));
      host.Out().Field("started", name);
    };
  });
  auto* shutdown = app.add_subcommand("shutdown", "shut a device down");
  shutdown->add_option("NAME", name, "instance name")->required();
  shutdown->callback([&] {
    action = [&](Host& host) {
      RequireSuccess("Shutdown", host.Device(name).Shutdown());
      host.Out().Field("shutDown", name);
    };
  });
  auto* run = app.add_subcommand("run", "run a command on a device");
  run->add_option("NAME", name, "instance name")->required();
  run->add_option("TEXT1", text1, "first command text")->required();
  run->add_option("TEXT2", text2, "second command text");
  run->callback([&] {
    action = [&](Host& host) {
      CIntegrationDevice& device = host.Device(name);
      const HRESULT hr = device.RunCommand(text1.c_str(), text2.c_str());
      if (FAILED(hr)) {
        Fail(kOperationFailed, "RunCommand failed with result code " + Text(hr) + ": " +
                                   device.GetLastError());
      }
      host.Out().Field("result", Text(hr));
    };
  });
  auto* functions = app.add_subcommand("functions", "list a device's control data functions");
  functions->add_option("NAME", name, "instance name")->required();
  functions->callback([&] {
    action = [&](Host& host) {
      CStringArray list;
      RequireSuccess("GetFunctionList", host.Device(name).GetFunctionList(list));
      host.Out().List("functions", list);
    };
  });
  auto* control = app.add_subcommand("control", "get, set or validate control data");
  control->add_option("NAME", name, "instance name")->required();
  control->add_option("ACTION", what, "get FUNCTION | set FUNCTION DATA | valid DATA")
      ->required()
      ->check(CLI::IsMember({"get", "set", "valid"}));
  control->add_option("ARG1", text1, "function name, or the data for valid")->required();
  control->add_option("ARG2", text2, "the data for set");
  control->callback([&] {
    action = [&](Host& host) {
      CIntegrationDevice& device = host.Device(name);
      if (what == "get") {
        std::string data;
        RequireSuccess("GetControlData", device.GetControlData(text1, data));
        host.Out().Field("controlData", data);
      } else if (what == "set") {
        RequireSuccess("SetControlData", device.SetControlData(text1, text2));
        host.Out().Field("set", text1);
      } else {
        host.Out().Flag("valid", device.IsControlDataValid(text1));
      }
    };
  });
  auto* error = app.add_subcommand("error", "show a device's last error and error action");
  error->add_option("NAME", name, "instance name")->required();
  error->callback([&] {
    action = [&](Host& host) {
      CIntegrationDevice& device = host.Device(name);
      host.Out().Field("lastError", device.GetLastError());
      host.Out().Field("errorAction", std::to_string(device.GetErrorAction()));
      CIntegration& integration = host.Integration(device.GetIntegrationType());
      host.Out().Field("errorResponseOptions",
                       std::to_string(integration.GetErrorResponseOptions(name)));
    };
  });
  auto* assembly = app.add_subcommand("assembly", "assembly change operations of a device");
  assembly->add_option("NAME", name, "instance name")->required();
  assembly
      ->add_option("OPERATION", what,
                   "load-commands|unload-commands|is-empty|is-full|set-empty|set-not-empty|"
                   "barcode|enable-barcode|has-barcode-reader|load|unload|prepare")
      ->required()
      ->check(CLI::IsMember({"load-commands", "unload-commands", "is-empty", "is-full",
                             "set-empty", "set-not-empty", "barcode", "enable-barcode",
                             "has-barcode-reader", "load", "unload", "prepare"}));
  assembly->add_option("ARG", text1, "the operation argument");
  assembly->callback([&] {
    action = [&](Host& host) {
      CAssemblyChangeDevice& device = host.AssemblyDevice(name);
      HostOutput& out = host.Out();
      if (what == "load-commands" || what == "unload-commands") {
        CStringArray commands;
        const HRESULT hr = what == "load-commands" ? device.GetLoadCommandList(commands)
                                                   : device.GetUnloadCommandList(commands);
        RequireSuccess(what.c_str(), hr);
        out.List("commands", commands);
      } else if (what == "is-empty") {
        out.Flag("empty", device.IsEmpty(text1));
      } else if (what == "is-full") {
        out.Flag("full", device.IsFull(text1));
      } else if (what == "has-barcode-reader") {
        out.Flag("barcodeReader", device.HasBarcodeReader());
      } else if (what == "barcode") {
        std::string barcode;
        RequireSuccess("GetBarcode", device.GetBarcode(text1, barcode));
        out.Field("barcode", barcode);
      } else {
        HRESULT hr = S_OK;
        if (what == "set-empty") hr = device.SetEmpty(text1);
        if (what == "set-not-empty") hr = device.SetNotEmpty(text1);
        if (what == "enable-barcode") hr = device.EnableBarcode(text1);
        if (what == "load") hr = device.LoadFromDevice(text1);
        if (what == "unload") hr = device.UnloadToDevice(text1);
        if (what == "prepare") hr = device.PrepareToUnload(text1);
        if (FAILED(hr)) {
          Fail(kOperationFailed, what + " failed with result code " + Text(hr) + ": " +
                                     device.GetLastError());
        }
        out.Field("result", Text(hr));
      }
    };
  });
  auto* toolbar = app.add_subcommand("toolbar", "write the toolbar image list as a PNG file");
  toolbar->add_option("FILE", file, "the PNG file to write")->required();
  toolbar->callback([&] {
    action = [&](Host& host) {
      platform::gdi::ImageList images;
      host.Manager().GetToolbarImageList(images);
      // A PNG cannot be empty: with no image there is nothing to write.
      if (images.Count() > 0 && !platform::gdi::SavePng(images, file)) {
        Fail(kOperationFailed, "cannot write " + file);
      }
      host.Out().Field("images", std::to_string(images.Count()));
      if (images.Count() > 0) {
        host.Out().Field("file", file);
      } else {
        host.Out().Field("note", "no device has a large bitmap; no file written");
      }
    };
  });
  auto* audit = app.add_subcommand("audit", "list the audit trail");
  audit->add_flag("--verify", verify, "verify the audit trail's hash chain");
  audit->callback([&] { action = [&](Host& host) { AuditCommand(host, verify); }; });
  app.add_subcommand("shell", "read commands line by line from standard input")->callback([&] {
    // Each command of the session prints its own record; the session adds none.
    printRecord = false;
    action = [&](Host&) {
      LockConfiguration();
      ShellCommand(json);
    };
  });

  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A word that names no command or option is left over when the parser
    // finds no command; name it rather than say that a command is missing.
    const std::vector<std::string> left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty()) {
      std::fprintf(stderr, "integration-host: unknown %s '%s' (see --help)\n",
                   left.front().starts_with("-") ? "option" : "command", left.front().c_str());
    } else {
      std::fprintf(stderr, "integration-host: %s (see --help)\n", e.what());
    }
    return kUsageError;
  }
  Host host(json, shell, changes, force);
  try {
    action(host);
    if (printRecord) host.Out().Print(json);
    return 0;
  } catch (const CommandFailure& failure) {
    std::fprintf(stderr, "integration-host: %s\n", failure.reason.c_str());
    return failure.exitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "integration-host: %s\n", e.what());
    return kOperationFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The host's thread uses COM (on Windows the system's) as a
  // single-threaded apartment.
  platform::com::ApartmentScope apartment;
  InstallMessageBoxHandler();
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return RunWords(words, false);
}
