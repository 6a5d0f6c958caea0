#include "tools/host/Doctor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string_view>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "integration/ComponentCallIsolated.h"
#include "manager/IntegrationManager.h"
#include "platform/com/Com.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/path/Path.h"
#include "platform/ui/MessageBox.h"
#include "platform/xmldom/XmlDom.h"
#include "tools/HostOutput.h"
#include "tools/host/Client.h"
#include "tools/host/Commands.h"
#include "tools/host/Install.h"
#include "tools/host/Json.h"
#include "tools/host/Service.h"

namespace host {

namespace {

// Paths are compared only after both sides pass through here, so two spellings of one file should
// not count as different modules.
std::string Canonical(const std::string& path) { return platform::path::CanonicalPath(path); }

// Set in the doctor's probe process (RunDoctorProbe).
constexpr char kProbeVariable[] = "INTEGRATION_HOST_DOCTOR_PROBE";
// How long the probe may take: discovery (the updater has two minutes) and
// the configuration's load.
constexpr std::chrono::seconds kProbeTimeLimit{600};

// A path as a command line takes it, in double quotes.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The command that installs the module at `path` into this tree: copies it
// (unless it is there already), registers, catalogues and checks it.
std::string InstallCommand(const std::string& path) {
  return "integration-host --root " + Quoted(HostTreeRoot()) + " install " +
         (path == "MODULE" ? path : Quoted(path));
}

bool InsideTree(const std::string& path, const std::string& tree) {
  const std::string canonical = Canonical(path);
  return canonical.size() > tree.size() && canonical.starts_with(tree) &&
         (canonical[tree.size()] == '/' || canonical[tree.size()] == '\\');
}

// The module files (canonical paths) of the integrations a service running
// for this tree lists; nullopt when no service answers.
std::optional<std::set<std::string>> ServiceListedModules() {
  const std::optional<ServiceClient> client = ServiceClient::Connect(ServicePathsFor(HostTreeRoot()));
  if (!client) return std::nullopt;
  std::set<std::string> modules;
  http::Response reply;
  if (!client->Request("GET", "/api/v1/integrations", "", &reply) || reply.status != 200) return modules;
  const std::optional<json::Value> listing = json::Parse(reply.body);
  const json::Value* integrations = listing ? json::Find(*listing, "integrations") : nullptr;
  if (integrations == nullptr || !integrations->is_array()) return modules;
  for (const json::Value& integration : *integrations) {
    modules.insert(Canonical(json::String(integration, "path")));
  }
  return modules;
}

struct CatalogueEntry {
  std::string progId;
  std::string fileName;
};

// The first child element of `parent` named `name`, or the null node.
platform::xmldom::Node ChildNamed(const platform::xmldom::Node& parent, const std::string& name) {
  for (platform::xmldom::Node child = parent.FirstChild(); !child.IsNull();
       child = child.NextSibling()) {
    if (child.Name() == name) return child;
  }
  return {};
}

// An absent child and an empty one both give an empty string, so callers cannot tell them apart.
std::string ChildText(const platform::xmldom::Node& parent, const std::string& name) {
  const platform::xmldom::Node child = ChildNamed(parent, name);
  return child.IsNull() ? std::string() : child.Text();
}

// The catalogue's entries by module file name, read with the library's own
// XML DOM (the system's on Windows); `*readable` false when the file is
// missing or no well-formed catalogue.
std::multimap<std::string, CatalogueEntry> ReadCatalogue(const std::string& path, bool* readable) {
  std::multimap<std::string, CatalogueEntry> entries;
  platform::xmldom::Document document;
  *readable = SUCCEEDED(document.Create()) && document.Load(path);
  if (!*readable) return entries;
  const platform::xmldom::Node root = document.DocumentElement();
  if (root.IsNull() || root.Name() != "IntegrationGUIDs") return entries;
  for (platform::xmldom::Node entry = root.FirstChild(); !entry.IsNull();
       entry = entry.NextSibling()) {
    if (entry.Name() != "Integration") continue;
    CatalogueEntry e{ChildText(entry, "ProgId"), ChildText(entry, "DllPath")};
    entries.emplace(platform::path::FileNamePart(e.fileName), e);
  }
  return entries;
}

// The updater's report of the modules it found but could not describe
// ("MODULE: REASON" lines beside the catalogue), by module file name.
std::map<std::string, std::string> ReadUpdaterReport(const std::string& directory) {
  std::map<std::string, std::string> reasons;
  std::string report;
  if (platform::file::ReadRegularFile(platform::path::Join(directory, "IntegrationGUIDS.report.txt"),
                                      1 << 16, &report) != platform::file::ReadStatus::kRead) {
    return reasons;
  }
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos && colon > 0) reasons.emplace(line.substr(0, colon), line.substr(colon + 2));
    start = end + 1;
  }
  return reasons;
}

// The modules that the catalogue updater cannot describe now, by file name,
// with its reason: the updater run again on the directory (it writes the
// catalogue only when that changes, and discovery has just renewed it). A
// module whose earlier entry it keeps is named here, and only here.
std::map<std::string, std::string> UndescribedNow(const std::string& updater, const std::string& directory) {
  std::map<std::string, std::string> reasons;
  const install::ToolRun run = install::RunTool(updater, {directory}, std::chrono::seconds(120));
  std::string module;
  std::size_t start = 0;
  constexpr std::string_view kReading = "reading ";
  constexpr std::string_view kNotCatalogued = "  not catalogued: ";
  while (start < run.output.size()) {
    std::size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    std::string line = run.output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(kReading)) module = line.substr(kReading.size());
    if (line.starts_with(kNotCatalogued) && !module.empty()) {
      reasons.emplace(module, line.substr(kNotCatalogued.size()));
    }
    start = end + 1;
  }
  return reasons;
}

// One check: its name, whether it passed, and what it found.
void Check(HostOutput& out, int* problems, const char* name, bool ok, const std::string& detail) {
  // Each check is one object inside an array, so the caller must have opened the array already. A
  // failed check adds exactly one to `*problems`.
  out.BeginObject();
  out.Field("check", name);
  out.Flag("ok", ok);
  out.Field("detail", detail);
  out.EndObject();
  if (!ok) ++*problems;
}

// Makes up to two checks: registration first, then actual creation. An unregistered scanner
// returns early and so counts as one problem, not two.
void CheckTextScanner(HostOutput& out, int* problems) {
  platform::com::ClassRegistration registration;
  if (!platform::com::FindClassByProgId("Tarsk.Parse", &registration)) {
    Check(out, problems, "text scanner registered", false,
          "Tarsk.Parse is not in the class registry " + platform::com::RegistryDirectory() +
              "; without it no configuration can be read (the library then shows "
              "\"Can not create xml m_TarskParserr\"); register text_scanner with RegisterComponent");
    return;
  }
  Check(out, problems, "text scanner registered", true, registration.modulePath);
  CLSID clsid{};
  platform::com::ComPtr<IUnknown> object;
  // `hr` keeps the first failure, whether from the identifier lookup or from creation, and that
  // code appears in the detail. The created object is only a probe, and ComPtr releases it on
  // return.
  HRESULT hr = ::CLSIDFromProgID(u"Tarsk.Parse", &clsid);
  if (SUCCEEDED(hr)) {
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::kIid,
                                         object.OutVoid());
  }
  Check(out, problems, "text scanner creatable", SUCCEEDED(hr) && object,
        SUCCEEDED(hr) ? std::string("created") : "creation failed with result code " + ResultCodeText(hr));
}

// The class registrations the host relies on: on POSIX every record of the
// tree's own registry, on Windows those of the catalogue's program
// identifiers and the text scanner (the system's registry holds every other
// program's classes too). A server file that is missing, or that lies
// outside the host tree, is a problem.
void CheckRegistrations(const std::multimap<std::string, CatalogueEntry>& catalogue, HostOutput& out,
                        int* problems) {
  std::map<std::string, platform::com::ClassRegistration> relevant;
  if (kRegistryIsTheTreesOwn) {
    for (platform::com::ClassRegistration& registration : platform::com::ListClasses()) {
      relevant.emplace(registration.progId, std::move(registration));
    }
  } else {
    std::vector<std::string> progIds = {"Tarsk.Parse"};
    for (const auto& [fileName, entry] : catalogue) progIds.push_back(entry.progId);
    for (const std::string& progId : progIds) {
      platform::com::ClassRegistration registration;
      if (platform::com::FindClassByProgId(progId, &registration)) relevant.emplace(progId, registration);
    }
  }
  const std::string tree = Canonical(HostTreeRoot());
  const std::string directory = CIntegrationManager::GetIntegrationDirectory();
  out.BeginArray("registrations");
  for (const auto& [progId, registration] : relevant) {
    const std::string server = registration.modulePath;
    std::string detail;
    if (!platform::file::Exists(server)) {
      detail = "its server file " + server + " is missing: install the module again, or remove "
               "the registration (RegisterComponent /u)";
    } else if (!InsideTree(server, tree)) {
      // A tree copied with registrations of absolute paths runs the
      // original's modules: installing the tree's own copy registers that
      // (init for the text scanner, which is no integration).
      const bool scanner = progId == "Tarsk.Parse";
      const std::string own =
          platform::path::Join(scanner ? platform::path::Join(tree, "Components") : directory,
                               platform::path::FileNamePart(server));
      const bool hasOwn = platform::file::StampOf(own).regular;
      const std::string mend = scanner ? "integration-host --root " + Quoted(tree) + " init"
                                       : InstallCommand(hasOwn ? own : server);
      detail = "its server file " + server + " lies outside the host tree " + tree +
               (hasOwn ? ", so the host runs that file and not the tree's own " + own +
                             ": register the tree's with " + mend
                       : ": " + std::string(scanner ? "make the tree's own with " : "install the module into the tree with ") + mend);
    }
    out.BeginObject();
    out.Field("progId", progId);
    out.Field("server", server);
    out.Flag("ok", detail.empty());
    if (!detail.empty()) {
      out.Field("detail", detail);
      ++*problems;
    }
    out.EndObject();
  }
  out.EndArray();
}

}  // namespace

bool CatalogueNamesModule(const std::string& fileName) {
  bool readable = false;
  return ReadCatalogue(CIntegrationManager::GetIntegrationGuidFileName(), &readable).count(fileName) != 0;
}

std::optional<DoctorProbe> RunDoctorProbe(bool json) {
  if (platform::environment::Find(kProbeVariable)) return std::nullopt;
  std::vector<std::string> arguments = {"--root", HostTreeRoot()};
  if (json) arguments.push_back("--json");
  arguments.push_back("doctor");
  platform::environment::Set(kProbeVariable, "1");
  const install::ToolRun run = install::RunTool(
      platform::com::ModulePathOf(reinterpret_cast<const void*>(&RunDoctorProbe)), arguments, kProbeTimeLimit);
  platform::environment::Set(kProbeVariable, std::nullopt);
  // The probe wrote in text mode (CR LF on Windows), as this process will
  // write what it passes on: its line ends are read back as LF first. No
  // value holds a bare CR (the output escapes control characters).
  const auto fromTextMode = [](std::string text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lines += text[i];
    }
    return lines;
  };
  DoctorProbe probe;
  probe.exitCode = static_cast<int>(run.exitCode);
  probe.output = fromTextMode(run.output);
  probe.errors = fromTextMode(run.errors);
  // The report's last field is the count of problems.
  const bool reported = json ? run.output.find("\"problems\":") != std::string::npos
                             : run.output.find("problems: ") != std::string::npos;
  probe.finished = run.started && !run.timedOut && reported &&
                   (run.exitCode == 0 || run.exitCode == static_cast<std::uint32_t>(kOperationFailed));
  if (!probe.finished) {
    char code[16];
    std::snprintf(code, sizeof code, run.exitCode > 0xFFFF ? "0x%08X" : "%u", run.exitCode);
    probe.ended = !run.started   ? "could not be started"
                  : run.timedOut ? "did not finish within " + std::to_string(kProbeTimeLimit.count()) +
                                       " s and was ended"
                                 : std::string("ended with exit code ") + code +
                                       (reported ? "" : " before it printed its report");
  }
  return probe;
}

int RunDoctor(const std::function<CIntegrationManager*(std::string* error)>& build, HostOutput& out,
              const std::string& probeEnded) {
  int problems = 0;
  out.BeginArray("environment");
  if (!probeEnded.empty()) {
    // Every component in a process of its own: the one that ended the probe
    // now fails a call, and its alert names it.
    platform::environment::Set(integration::isolation::kIsolatedVariable, "*");
    Check(out, &problems, "components probed", false,
          "the doctor's probe process " + probeEnded +
              " while the library discovered the components and loaded the configuration: a "
              "component ended it; each was asked again in a process of its own (see modules)");
  }
  CheckTextScanner(out, &problems);
  // A directory of records on POSIX, the system's HKEY_CLASSES_ROOT on
  // Windows: usable when the directory exists or the registry lists classes.
  const std::string registry = platform::com::RegistryDirectory();
  const std::size_t classes = platform::com::ListClasses().size();
  Check(out, &problems, "class registry",
        platform::file::StampOf(registry).directory || classes > 0,
        registry + " (" + std::to_string(classes) + " classes)");
  const std::optional<std::string> settings = platform::environment::Find("ORQEXTAPP_SETTINGS");
  const std::string settingsPath =
      settings && !settings->empty()
          ? *settings
          : platform::path::CutAfterLastSeparator(platform::path::HostExecutablePath()) +
                "../Security/EnhancedSecurity.ini";
  char settingsProblems[4096] = {};
  OrqDescribeEnhancedSecurityProblems(settingsProblems, sizeof settingsProblems);
  Check(out, &problems, "enhanced-security settings", settingsProblems[0] == '\0',
        settingsProblems[0] != '\0'              ? std::string(settingsProblems)
        : platform::file::Exists(settingsPath) ? settingsPath
                                               : settingsPath + " is missing: enhanced security is off");
  char database[4096] = {};
  OrqGetAuditDatabasePath(database, sizeof database);
  OrqAuditVerification report{};
  const std::int32_t verified = OrqVerifyAuditTrailReport(&report);
  if (verified == kOrqNoAuditTrail) {
    Check(out, &problems, "audit database", true, std::string(database) + " not written yet");
  } else {
    const bool intact = verified == kOrqOk && report.sound;
    Check(out, &problems, "audit database", intact,
          std::string(database) +
              (intact ? ": chain intact" : ": fails verification (see integration-host audit --verify)"));
  }
  const std::string directory = CIntegrationManager::GetIntegrationDirectory();
  const std::string directoryRefusal = platform::com::DirectoryLoadRefusal(directory);
  Check(out, &problems, "integration directory", directoryRefusal.empty(),
        directoryRefusal.empty() ? directory
                                 : directoryRefusal + ": no module is loaded from it until only "
                                                      "its owner can write it");
  const std::string updater =
      platform::path::Join(directory, platform::path::ExecutableFileName("UpdateIntegrationGUIDs"));
  const bool hasUpdater = platform::file::Exists(updater);
  Check(out, &problems, "catalogue updater", hasUpdater,
        hasUpdater ? updater
                   : updater + " is missing: discovery cannot renew the catalogue, so no "
                               "component installed or removed since it last ran is seen; "
                               "reinstall the host");
  // The manager runs discovery and loads the configuration; the checks go on
  // without it when it cannot be built.
  // The library's message boxes while it builds, passed on as they come:
  // a module that is not listed is explained by the one that names it.
  std::vector<std::string> alerts;
  platform::ui::MessageBoxHandler shown;
  shown = platform::ui::SetMessageBoxHandler(
      [&](platform::ui::MessageBoxStyle style, const std::string& text) {
        alerts.push_back(text);
        if (shown) {
          shown(style, text);
        } else {
          std::fprintf(stderr, "%s\n", text.c_str());
        }
      });
  std::string buildError;
  CIntegrationManager* manager = build(&buildError);
  platform::ui::SetMessageBoxHandler(shown);
  const std::optional<std::set<std::string>> serviceListed = ServiceListedModules();
  if (serviceListed) {
    Check(out, &problems, "service", true,
          "a service runs for this tree; it discovered the components when it started, so it "
          "lists a module installed or mended since only once it is restarted");
  }
  std::vector<CIntegrationManager::DroppedDevice> dropped;
  if (manager == nullptr) {
    Check(out, &problems, "configuration", false,
          "the library could not load the configuration: " + buildError);
  } else {
    dropped = manager->GetDroppedDevices();
    std::list<CIntegrationDevice*> devices;
    manager->GetDeviceList(devices);
    Check(out, &problems, "configuration", dropped.empty(),
          std::to_string(devices.size()) + " device(s) loaded" +
              (dropped.empty() ? std::string()
                               : ", " + std::to_string(dropped.size()) +
                                     " dropped (see dropped); a save would remove them unless "
                                     "they are mended first"));
  }
  out.EndArray();

  // Each device the load could not read, with the library's reason.
  out.BeginArray("dropped");
  for (const CIntegrationManager::DroppedDevice& device : dropped) {
    out.BeginObject();
    out.Field("device", device.instanceName);
    out.Field("type", device.integrationType);
    out.Field("reason", device.reason);
    const bool served = manager != nullptr && manager->FindIntegration(device.integrationType) != nullptr;
    out.Field("fix", served ? "its integration is installed, so its entry in the configuration file "
                              "could not be read: mend the entry in " +
                                  CIntegrationManager::GetIntegrationDirectory() + "/Integrations.xml"
                            : "no installed module serves type '" + device.integrationType +
                                  "': install its module again (" + InstallCommand("MODULE") +
                                  ") before anything saves the configuration, or save with --force "
                                  "to give the device up");
    out.EndObject();
    ++problems;
  }
  out.EndArray();

  bool catalogueReadable = false;
  const std::multimap<std::string, CatalogueEntry> catalogue =
      ReadCatalogue(CIntegrationManager::GetIntegrationGuidFileName(), &catalogueReadable);
  std::map<std::string, CIntegration*> listed;
  if (manager != nullptr) {
    std::list<CIntegration*> integrations;
    manager->GetIntegrationList(integrations);
    for (CIntegration* integration : integrations) listed[Canonical(integration->GetPath())] = integration;
  }

  const std::map<std::string, std::string> updaterReport = ReadUpdaterReport(directory);
  const std::map<std::string, std::string> undescribed =
      hasUpdater ? UndescribedNow(updater, directory) : std::map<std::string, std::string>();
  std::vector<std::string> modules;
  std::vector<std::string> names;
  platform::file::ListDirectory(directory, &names);
  const std::string_view suffix = platform::com::kModuleSuffix;
  for (const std::string& name : names) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) modules.push_back(name);
  }
  std::sort(modules.begin(), modules.end());
  out.BeginArray("modules");
  for (const std::string& module : modules) {
    const std::string path = platform::path::Join(directory, module);
    out.BeginObject();
    out.Field("module", module);
    const auto found = listed.find(Canonical(path));
    std::string reason;
    if (found != listed.end()) {
      CIntegration& integration = *found->second;
      out.Field("type", integration.GetType());
      const bool small = static_cast<bool>(integration.GetBitmapHandle(CIntegration::SmallBitmap));
      const bool large = static_cast<bool>(integration.GetBitmapHandle(CIntegration::LargeBitmap));
      reason = std::string("listed; icons: small ") + (small ? "valid" : "missing") + ", large " +
               (large ? "valid" : "missing");
      out.Flag("listed", true);
      out.Field("reason", reason);
      out.Flag("isolated", integration.IsIsolated());
      // Listed, and still wrong: what the host runs is not this file, or
      // not what the module now is, or the service does not list it.
      std::string problem;
      const auto [first, last] = catalogue.equal_range(module);
      for (auto entry = first; entry != last && problem.empty(); ++entry) {
        platform::com::ClassRegistration registration;
        if (platform::com::FindClassByProgId(entry->second.progId, &registration) &&
            Canonical(registration.modulePath) != Canonical(path)) {
          problem = "its program identifier " + entry->second.progId + " is registered for " +
                    registration.modulePath + ", so the host runs that file and not this one: " +
                    "register this one with " + InstallCommand(path);
        }
      }
      if (const auto stale = undescribed.find(module); problem.empty() && stale != undescribed.end()) {
        problem = "it is listed from an earlier catalogue entry, but the catalogue updater can no "
                  "longer describe it: " + stale->second +
                  " (the entry is kept while the module is installed; mend the module or its "
                  "description file, or uninstall it)";
      }
      if (problem.empty() && serviceListed && serviceListed->count(Canonical(path)) == 0) {
        problem = "the running service does not list it: the service discovers the components "
                  "only when it starts; restart it (stop it, then integration-host serve)";
      }
      if (!problem.empty()) {
        out.Field("problem", problem);
        ++problems;
      }
      out.EndObject();
      continue;
    }
    out.Flag("listed", false);
    // Neither a module others can write nor one of another machine is
    // loaded here: each is named by the rule or the sentence that keeps it out.
    const std::string refusal = platform::com::ModuleLoadRefusal(path);
    const std::string mismatch = refusal.empty() ? platform::com::ModuleMachineMismatch(path) : "";
    if (!refusal.empty() || !mismatch.empty()) {
      ++problems;
      out.Field("reason", !refusal.empty() ? refusal + " (let only its owner write it)" : mismatch);
      out.EndObject();
      continue;
    }
    std::string error;
    const auto entry = catalogue.find(module);
    const auto undescribed = updaterReport.find(module);
    platform::com::ClassRegistration registration;
    const bool hasCatalogue =
        platform::com::FindModuleExport(path, INTEGRATION_CATALOGUE_FUNCTION, &error) != nullptr;
    std::string classError;
    if (!hasCatalogue && error.find("does not export") != std::string::npos &&
        platform::com::FindModuleExport(path, "DllGetClassObject", &classError) == nullptr) {
      // A library that loads but serves no classes is no component: on
      // Windows the platform runtime sits beside the updater, which needs it.
      out.Field("reason", std::string("not a component module: it exports neither ") +
                              INTEGRATION_CATALOGUE_FUNCTION +
                              " nor DllGetClassObject, and the catalogue updater skips it");
      out.EndObject();
      continue;
    }
    ++problems;
    if (!hasCatalogue && error.find("does not export") == std::string::npos) {
      // The loader says "does not export" when the module loaded but lacks
      // the function; anything else kept the module from loading.
      reason = "the module cannot be loaded: " + error;
    } else if (entry == catalogue.end() && undescribed != updaterReport.end()) {
      reason = "the catalogue updater could not describe it: " + undescribed->second;
    } else if (!hasCatalogue && entry == catalogue.end()) {
      reason = std::string("the module exports no ") + INTEGRATION_CATALOGUE_FUNCTION +
               ", has no description file beside it and no registered class the updater could "
               "describe, so it is not catalogued: " + error;
    } else if (!catalogueReadable) {
      reason = "the catalogue " + CIntegrationManager::GetIntegrationGuidFileName() +
               " is missing or unreadable (the updater failed; run it by hand to see why)";
    } else if (entry == catalogue.end()) {
      reason = "the catalogue has no entry for it: its catalogue description failed or was "
               "refused (run UpdateIntegrationGUIDs by hand to see its warnings)";
    } else if (!platform::com::FindClassByProgId(entry->second.progId, &registration)) {
      const std::optional<std::string> other = ServerInOtherRegistryView(entry->second.progId);
      reason = other ? "its program identifier " + entry->second.progId + " is registered only in " +
                           OtherRegistryViewName() + " (for " + *other + "), which this host does "
                           "not read: register it with the RegisterComponent of this host's "
                           "architecture"
                     : "its program identifier " + entry->second.progId +
                           " is not registered (register it with RegisterComponent " + path +
                           ", or install it with " + InstallCommand(path) + ")";
    } else if (Canonical(registration.modulePath) != Canonical(path)) {
      reason = "its program identifier " + entry->second.progId + " is registered for " +
               registration.modulePath + ", not for this file";
    } else {
      const auto named = std::find_if(alerts.begin(), alerts.end(), [&](const std::string& text) {
        return text.find(module) != std::string::npos;
      });
      reason = named != alerts.end()
                   ? "its component failed when the library asked it: " + *named
                   : "its component could not be created or its type information or icons were "
                     "refused (see the alerts above)";
    }
    if (serviceListed) {
      reason += "; the running service discovered the components when it started: restart it "
                "once the module is mended";
    }
    out.Field("reason", reason);
    out.EndObject();
  }
  // Entries of the catalogue whose module file is not in the directory.
  for (const auto& [fileName, entry] : catalogue) {
    if (std::binary_search(modules.begin(), modules.end(), fileName)) continue;
    const std::string path = entry.fileName.find_first_of("/\\") == std::string::npos
                                 ? platform::path::Join(directory, entry.fileName)
                                 : entry.fileName;
    if (platform::file::Exists(path)) continue;
    out.BeginObject();
    out.Field("module", fileName);
    out.Flag("listed", false);
    out.Field("reason", "the catalogue names it (program identifier " + entry.progId +
                            "), but its module file " + path +
                            " is missing: install the module again, or uninstall it");
    out.EndObject();
    ++problems;
  }
  out.EndArray();

  CheckRegistrations(catalogue, out, &problems);
  out.Number("problems", problems);
  return problems;
}

}  // namespace host
