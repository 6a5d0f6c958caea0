#include "tools/integration-check/Probe.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "integration/ComponentCall.h"
#include "integration/ComponentCallBridge.h"
#include "integration/ComponentCallIsolated.h"
#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/Registry.h"
#include "platform/com/TypeLibrary.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/process/ProcessGroup.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/ComponentDescription.h"
#include "tools/integration-check/InterfaceDriver.h"
#include "tools/integration-check/ProbeSession.h"

namespace integration_check {
namespace {

using namespace probe;

// What Collect gathers during one describe call. nullEntries counts null pointers and also entries
// whose copying threw, so neither goes unreported.
struct Collected {
  std::vector<CatalogueEntry> entries;
  int nullEntries = 0;
};

// The module calls this once for an entry, with the Collected that DescribeCatalogue passed as
// context. The strings are copied here, so the module need not keep them after the callback. No
// exception may leave: it would run into the module's frames, and noexcept would end the process.
void Collect(void* context, const IntegrationCatalogueEntry* entry) noexcept {
  auto* collected = static_cast<Collected*>(context);
  try {
    if (entry == nullptr) {
      ++collected->nullEntries;
      return;
    }
    CatalogueEntry e;
    e.size = entry->size;
    // A module built with a shorter entry structure reports a smaller size, and reading past it
    // would touch memory that is not the entry's. An 8-byte field at offset 16, for instance, is
    // read only when size is at least 24. A field that is not covered is treated like a null one.
    const auto covers = [&](std::size_t offset, std::size_t size) {
      return entry->size >= offset + size;
    };
    if (covers(offsetof(IntegrationCatalogueEntry, progId), sizeof(const char*)) && entry->progId) {
      e.progId = entry->progId;
    }
    if (covers(offsetof(IntegrationCatalogueEntry, iid), sizeof(const char*)) && entry->iid) {
      e.iid = entry->iid;
    }
    if (covers(offsetof(IntegrationCatalogueEntry, assemblyChangeProgId), sizeof(const char*)) &&
        entry->assemblyChangeProgId) {
      e.assemblyChangeProgId = entry->assemblyChangeProgId;
    }
    if (covers(offsetof(IntegrationCatalogueEntry, assemblyChangeIid), sizeof(const char*)) &&
        entry->assemblyChangeIid) {
      e.assemblyChangeIid = entry->assemblyChangeIid;
    }
    if (covers(offsetof(IntegrationCatalogueEntry, getErrorResponseOptionsSupported),
               sizeof(std::int32_t))) {
      e.errorResponseOptions = entry->getErrorResponseOptionsSupported != 0;
    }
    collected->entries.push_back(std::move(e));
  } catch (...) {
    ++collected->nullEntries;
  }
}
// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  // Compares the file's identity, not the path text, so "./a.so" and "a.so" match. Both must
  // exist, as the stamps of two missing files say nothing about sameness.
  const platform::file::FileStamp first = platform::file::StampOf(a);
  const platform::file::FileStamp second = platform::file::StampOf(b);
  return first.exists && second.exists && first.device == second.device &&
         first.node == second.node;
}

class Probe final {
 public:
  Probe(const ProbeOptions& options, platform::process::Handle channel)
      : options_(options), session_(options.timeoutSeconds, std::move(channel)) {}

  int Run() {
    session_.StartWatchdog();
    if (!SetUp()) return 2;
    // A module of the other Windows machine cannot be loaded here: it is
    // registered by that machine's tool and described by its description
    // file, the command line or its type library.
    foreign_ = integration::bridge::ForeignMachine(options_.module).has_value();
    if (!foreign_ && !LoadModule()) return Stopped();
    // The entries as the command line, the module's catalogue function or
    // the description file beside it give them; without any of these, the
    // classes the module registers, as the updater finds them.
    std::vector<CatalogueEntry> entries;
    bool described = true;
    if (options_.given) {
      entries = {*options_.given};
    } else if (describe_ != nullptr) {
      entries = DescribeCatalogue();
      if (entries.empty()) return Stopped();
    } else if (!ReadDescriptionFile(&entries, &described)) {
      return Stopped();
    }
    if (!RegisterModule()) return Stopped();
    if (!described) entries = FromRegistry();
    entries = Registered(entries);
    std::set<std::string> types, baseNames;
    for (const CatalogueEntry& entry : entries) CheckEntry(entry, &types, &baseNames);
    UnregisterModule(entries);
    return session_.Finish();
  }

 private:  // --- Set-up ----------------------------------------------------------------------
  bool SetUp() {
    // Message boxes of the reply parser go to standard error, away from the
    // records.
    platform::ui::SetMessageBoxHandler([](platform::ui::MessageBoxStyle, const std::string& text) {
      std::fprintf(stderr, "%s\n", text.c_str());
    });
    if (!platform::environment::Set("INTEGRATIONS_COM_REGISTRY", options_.registry)) {
      std::fprintf(stderr, "integration-check: cannot use the registry %s\n",
                   options_.registry.c_str());
      return false;
    }
    // The probe's folder is the component's temporary folder, current
    // directory and (for a component built on the SDK) the place of its
    // devices' state files, so that what it writes there is its own.
    std::error_code ec;
    std::filesystem::current_path(options_.work, ec);
    bool placed = !ec;
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "INTEGRATION_STATE_DIRECTORY"}) {
      placed = platform::environment::Set(name, options_.work) && placed;
    }
    if (platform::environment::Find("PWD")) {
      placed = platform::environment::Set("PWD", options_.work) && placed;
    }
    if (!placed) {
      std::fprintf(stderr, "integration-check: cannot work in %s\n", options_.work.c_str());
      return false;
    }
    const HRESULT hr = platform::com::RegisterModule(options_.textScanner);
    if (FAILED(hr)) {
      std::fprintf(stderr, "integration-check: the text scanner %s cannot be registered (%s) %s\n",
                   options_.textScanner.c_str(), Hex(hr).c_str(),
                   platform::com::LastModuleLoadError().c_str());
      return false;
    }
    return !options_.isolated || SetUpIsolation();
  }

  // The module is isolated whatever its description says; a call may take
  // less than the watchdog's time, so that the library ends a component
  // process that hangs and the probe reports it; every failure of the
  // process is the finding of the call under way.
  bool SetUpIsolation() {
    const int limit = options_.timeoutSeconds > 1 ? options_.timeoutSeconds - 1 : 1;
    if (!platform::environment::Set(integration::isolation::kIsolatedVariable, options_.module) ||
        !platform::environment::Set(integration::isolation::kCallLimitVariable,
                                    std::to_string(limit))) {
      std::fprintf(stderr, "integration-check: cannot isolate %s\n", options_.module.c_str());
      return false;
    }
    integration::isolation::SetEventHandler([this](const std::string& text) {
      session_.Error("component-process", session_.LastMethod(), session_.LastSent(), text,
                     "the component's process failed during the call");
      session_.Stop();
    });
    return true;
  }

  // For a module of the other Windows machine: RegisterComponent beside the
  // checker, which hands the module to that machine's build of it (the
  // class registry is the system's, shared with this probe); its exit code
  // as a result code.
  HRESULT RunRegistration(bool unregister) {
    const std::string tool = platform::path::Join(
        platform::path::CutAfterLastSeparator(platform::path::HostExecutablePath()),
        platform::path::ExecutableFileName("RegisterComponent"));
    std::vector<std::string> arguments;
    if (unregister) arguments.push_back("--unregister");
    arguments.insert(arguments.end(), {"--", options_.module});
    // What the tool says goes to the probe's output (its standard output is
    // set aside for the records by now).
    const int code = integration::bridge::RunTool(tool, arguments);
    if (code == -1) return CO_E_DLLNOTFOUND;
    return code == 0 ? S_OK : E_FAIL;
  }

  bool LoadModule() {
    const std::string sent = Quote(options_.module);
    std::string error;
    void* found = nullptr;
    session_.Calling("load", sent, [&] {
      found = platform::com::FindModuleExport(options_.module, "DllGetClassObject", &error);
      return S_OK;
    });
    if (found == nullptr && error != options_.module + " does not export DllGetClassObject") {
      session_.Error("module-load", "load", sent, error, "the file cannot be loaded as a module");
      return false;
    }
    // The entry points every component has; the catalogue function is our
    // kit's and optional, since the updater also describes a module by its
    // description file or its registered classes.
    bool complete = true;
    for (const char* name : {"DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}) {
      void* symbol = platform::com::FindModuleExport(options_.module, name, nullptr);
      if (symbol == nullptr) {
        session_.Error("entry-point", name, sent, "not exported",
                       std::string("a component module exports ") + name);
        complete = false;
      } else {
        session_.Pass(name);
      }
    }
    describe_ = reinterpret_cast<DescribeIntegrationCatalogueFunction>(
        platform::com::FindModuleExport(options_.module, INTEGRATION_CATALOGUE_FUNCTION, nullptr));
    return complete;
  }

  int Stopped() {
    session_.Stop();
    return session_.Finish();
  }

  // --- The catalogue description --------------------------------------------------

  std::vector<CatalogueEntry> DescribeCatalogue() {
    const std::string method = INTEGRATION_CATALOGUE_FUNCTION;
    Collected collected;
    std::int32_t result = 0;
    session_.Calling(method, "a callback", [&] {
      result = describe_(&Collect, &collected);
      return S_OK;
    });
    const std::string got = "returned " + std::to_string(result) + " after describing " +
                            std::to_string(collected.entries.size()) + " entries";
    if (result < 0) {
      session_.Error("catalogue", method, "a callback", got,
                     "the module cannot describe itself, so the updater skips it");
      return {};
    }
    if (collected.nullEntries != 0) {
      session_.Error("catalogue", method, "a callback", got, "the callback was given a null entry");
    }
    if (collected.entries.empty()) {
      session_.Error("catalogue", method, "a callback", got,
                     "the module describes no integration, so the updater skips it");
    } else if (static_cast<std::size_t>(result) != collected.entries.size()) {
      session_.Error("catalogue", method, "a callback", got,
                     "the result is the number of entries described");
    }
    std::vector<CatalogueEntry> usable;
    std::set<std::string> progIds;
    for (const CatalogueEntry& e : collected.entries) {
      const std::string what = "entry " + Quote(e.progId);
      bool ok = true;
      const auto bad = [&](const std::string& message) {
        session_.Error("catalogue", method, "a callback", what, message);
        ok = false;
      };
      if (e.size < offsetof(IntegrationCatalogueEntry, iid) + sizeof(const char*)) {
        bad("the entry's size (" + std::to_string(e.size) +
            ") does not cover its program and interface identifiers");
      } else if (e.size < sizeof(IntegrationCatalogueEntry)) {
        session_.Warn(
            "catalogue", method, "a callback", what,
            "the entry's size (" + std::to_string(e.size) +
                ") is that of an older entry; the fields it does not cover read as absent");
      }
      if (e.progId.empty()) bad("the program identifier is required");
      if (HoldsControlCharacter(e.progId) ||
          HoldsControlCharacter(e.assemblyChangeProgId.value_or(""))) {
        bad("a program identifier holds a control character");
      }
      GUID guid{};
      if (!platform::com::ParseGuid(e.iid, &guid)) {
        bad("the interface identifier " + Quote(e.iid) + " is not of the form {8-4-4-4-12}");
      }
      if (e.assemblyChangeProgId) {
        if (e.assemblyChangeProgId->empty()) {
          bad("the assembly change program identifier is empty; leave it null for none");
        } else if (!platform::com::ParseGuid(e.assemblyChangeIid, &guid)) {
          bad("the assembly change interface identifier " + Quote(e.assemblyChangeIid) +
              " is not of the form {8-4-4-4-12}");
        }
      }
      if (!e.progId.empty() && !progIds.insert(e.progId).second) {
        bad("the program identifier is described twice");
      }
      if (ok) {
        session_.Pass(method);
        usable.push_back(e);
      } else {
        session_.Stop();
      }
    }
    return usable;
  }

  // --- Registration ------------------------------------------------------------------

  std::vector<std::string> ProgIds(const std::vector<CatalogueEntry>& entries) {
    // Lists both kinds of identifier, as the module has to register its assembly change classes as
    // well as its integrations.
    std::vector<std::string> ids;
    for (const CatalogueEntry& e : entries) {
      ids.push_back(e.progId);
      if (e.assemblyChangeProgId) ids.push_back(*e.assemblyChangeProgId);
    }
    return ids;
  }

  bool RegisterModule() {
    const HRESULT hr = session_.Calling("DllRegisterServer", "no arguments", [&] {
      return foreign_ ? RunRegistration(false) : platform::com::RegisterModule(options_.module);
    });
    if (FAILED(hr)) {
      session_.Error("registration", "DllRegisterServer", "no arguments", Got(hr),
                     "registering the module failed");
      return false;
    }
    return true;
  }

  // The entries whose program identifiers the module registered as its own;
  // the others are named and cannot be created.
  std::vector<CatalogueEntry> Registered(const std::vector<CatalogueEntry>& entries) {
    std::vector<CatalogueEntry> registered;
    for (const CatalogueEntry& entry : entries) {
      bool ok = true;
      for (const std::string& progId : ProgIds({entry})) {
        platform::com::ClassRegistration found;
        if (!platform::com::FindClassByProgId(progId, &found)) {
          session_.Error("registration", "DllRegisterServer", "no arguments", "S_OK",
                         "the program identifier " + Quote(progId) + " was not registered");
          ok = false;
        } else if (!SameFile(found.modulePath, options_.module)) {
          session_.Error("registration", "DllRegisterServer", "no arguments",
                         "registered with the module " + Quote(found.modulePath),
                         "the program identifier " + Quote(progId) + " names another module");
          ok = false;
        } else {
          session_.Pass("DllRegisterServer");
        }
      }
      if (ok) {
        registered.push_back(entry);
      } else {
        session_.Stop();
      }
    }
    return registered;
  }

  // The description file beside the module: true with its entries, or with
  // `*described` false when there is none; false when it is invalid.
  bool ReadDescriptionFile(std::vector<CatalogueEntry>* entries, bool* described) {
    const std::string path = component_description::PathBeside(options_.module);
    component_description::Description description;
    std::string error;
    const component_description::ReadStatus status =
        component_description::Read(path, &description, &error);
    if (status == component_description::ReadStatus::kMissing) {
      *described = false;
      return true;
    }
    if (status == component_description::ReadStatus::kInvalid) {
      session_.Error("description", "description file", Quote(path), error,
                     "the description file is invalid, so the updater cannot catalogue the module");
      return false;
    }
    for (const component_description::Entry& e : description.entries) {
      CatalogueEntry entry;
      entry.progId = e.progId;
      entry.iid = e.iid;
      if (!platform::text::EqualsIgnoreCase(e.assemblyChangeProgId, "none")) {
        entry.assemblyChangeProgId = e.assemblyChangeProgId;
        entry.assemblyChangeIid = e.assemblyChangeIid;
      }
      entry.preErrorAction = e.preErrorActionSupported;
      entry.postErrorAction = e.postErrorActionSupported;
      entry.errorResponseOptions = e.getErrorResponseOptionsSupported;
      entries->push_back(std::move(entry));
    }
    session_.Pass("description file");
    return true;
  }

  // The entries of a module that describes itself in no other way: the
  // classes it registers, each with the interfaces of its type library that
  // match the two interfaces' slot tables (the assembly change interface
  // then served by the same class), as the updater finds them.
  std::vector<CatalogueEntry> FromRegistry() {
    std::vector<platform::com::ClassRegistration> classes;
    for (const platform::com::ClassRegistration& c : platform::com::ListClasses()) {
      if (!c.progId.empty() && SameFile(c.modulePath, options_.module)) classes.push_back(c);
    }
    const std::string method = "DllRegisterServer";
    if (classes.empty()) {
      session_.Error("catalogue", method, "no arguments", "no class registered with this module",
                     "the module neither describes itself nor registers a class, so the updater "
                     "cannot catalogue it");
      session_.Stop();
      return {};
    }
    std::vector<CatalogueEntry> entries;
    std::vector<std::pair<std::string, std::string>> undescribed;
    for (const platform::com::ClassRegistration& c : classes) {
      platform::com::TypeLibraryInterfaces found;
      std::string error;
      bool matched = false;
      session_.Calling("type library", "the class " + Quote(c.progId), [&] {
        matched = platform::com::FindIntegrationInterfaces(options_.module, c.clsid, &found, &error);
        return S_OK;
      });
      if (!matched) {
        undescribed.emplace_back(c.progId, error);
        continue;
      }
      CatalogueEntry entry;
      entry.progId = c.progId;
      entry.iid = found.integrationIid;
      if (!found.assemblyChangeIid.empty()) {
        entry.assemblyChangeProgId = c.progId;
        entry.assemblyChangeIid = found.assemblyChangeIid;
      }
      session_.Pass("type library");
      entries.push_back(std::move(entry));
    }
    // Like the updater, a class that nothing describes matters only when no
    // class of the module is described.
    if (entries.empty()) {
      for (const auto& [progId, why] : undescribed) {
        session_.Error("catalogue", method, "no arguments", "the class " + Quote(progId) + ": " + why,
                       "nothing names the class's interface identifier (no catalogue function, "
                       "description file or type library), so the updater cannot catalogue it: "
                       "name it with --progid and --iid");
      }
      session_.Stop();
    }
    return entries;
  }

  void UnregisterModule(const std::vector<CatalogueEntry>& entries) {
    const HRESULT hr = session_.Calling("DllUnregisterServer", "no arguments", [&] {
      return foreign_ ? RunRegistration(true) : platform::com::UnregisterModule(options_.module);
    });
    if (FAILED(hr)) {
      session_.Error("registration", "DllUnregisterServer", "no arguments", Got(hr),
                     "unregistering the module failed");
      return;
    }
    for (const std::string& progId : ProgIds(entries)) {
      platform::com::ClassRegistration found;
      if (platform::com::FindClassByProgId(progId, &found)) {
        session_.Error("registration", "DllUnregisterServer", "no arguments", Got(hr),
                       "the program identifier " + Quote(progId) + " is still registered");
      } else {
        session_.Pass("DllUnregisterServer");
      }
    }
  }

  // --- Creation --------------------------------------------------------------------------

  template <typename Interface>
  ComPtr<Interface> Create(const std::string& progId, const std::string& iidText) {
    const std::string sent = "program identifier " + Quote(progId) + ", interface " + iidText;
    CLSID clsid{};
    IID iid{};
    ComPtr<Interface> object;
    const std::u16string wideProgId = platform::text::Utf8ToUtf16(progId);
    const std::u16string wideIid = platform::text::Utf8ToUtf16(iidText);
    HRESULT hr = CLSIDFromProgID(wideProgId.c_str(), &clsid);
    if (SUCCEEDED(hr)) hr = IIDFromString(wideIid.c_str(), &iid);
    if (SUCCEEDED(hr)) {
      hr = session_.Calling("CoCreateInstance", sent, [&] {
        if (options_.isolated) {
          return integration::CreateComponent(
              clsid, iid, std::is_same_v<Interface, IAssemblyChange>, object.OutVoid());
        }
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.OutVoid());
      });
    }
    if (FAILED(hr) || !object) {
      session_.Error("creation", "CoCreateInstance", sent, Got(hr),
                     "the component cannot be created");
      return {};
    }
    session_.Pass("CoCreateInstance");
    CheckQueryInterface(object.Get(), sent);
    return object;
  }

  void CheckQueryInterface(IUnknown* object, const std::string& created) {
    void* unknown = nullptr;
    HRESULT hr = session_.Calling("QueryInterface", "IUnknown",
                                  [&] { return object->QueryInterface(IUnknown::kIid, &unknown); });
    if (FAILED(hr) || unknown == nullptr) {
      session_.Error("query-interface", "QueryInterface", "IUnknown of " + created, Got(hr),
                     "every object answers IUnknown");
    } else {
      static_cast<IUnknown*>(unknown)->Release();
      session_.Pass("QueryInterface");
    }
    constexpr IID kStranger = {
        0x0BADF00D, 0x1234, 0x4321, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}};
    void* stranger = reinterpret_cast<void*>(1);
    hr = session_.Calling("QueryInterface", "an unknown interface",
                          [&] { return object->QueryInterface(kStranger, &stranger); });
    if (SUCCEEDED(hr)) {
      session_.Error("query-interface", "QueryInterface",
                     "an interface identifier the object cannot know", Got(hr),
                     "an object answers E_NOINTERFACE for an interface it does not implement");
      if (stranger != nullptr && stranger != reinterpret_cast<void*>(1)) {
        static_cast<IUnknown*>(stranger)->Release();
      }
    } else if (stranger != nullptr) {
      session_.Error("query-interface", "QueryInterface",
                     "an interface identifier the object cannot know", Got(hr),
                     "a refused QueryInterface leaves null in the out-argument");
    } else {
      session_.Pass("QueryInterface");
    }
  }
  void CheckEntry(const CatalogueEntry& entry, std::set<std::string>* types,
                  std::set<std::string>* baseNames) {
    ComPtr<IIntegration> component = Create<IIntegration>(entry.progId, entry.iid);
    if (!component) {
      session_.Stop();
      return;
    }
    InterfaceDriver driver(session_, options_.module);
    Identity identity;
    if (!driver.CheckTypeInfo(component.Get(), &identity)) {
      session_.Stop();
      session_.Release(component, "the integration object");
      return;
    }
    if (!types->insert(identity.type).second) {
      session_.Error(
          "duplicate", "GetIntegrationTypeInfo", "no arguments", "type " + Quote(identity.type),
          "two integrations of the module report the same type; the library rejects both");
    }
    if (!baseNames->insert(identity.baseName).second) {
      session_.Error(
          "duplicate", "GetIntegrationTypeInfo", "no arguments",
          "base name " + Quote(identity.baseName),
          "two integrations of the module report the same base name; the library rejects the "
          "second");
    }
    driver.CheckIcons(component.Get());
    driver.CheckCapability(component.Get(), &IIntegration::HasSystemSetupDialog,
                           "HasSystemSetupDialog");
    driver.CheckCapability(component.Get(), &IIntegration::HasSingleDeckLocation,
                           "HasSingleDeckLocation");
    const Arg device = Plain(identity.baseName + "_1");
    driver.DriveDevice(component.Get(), entry, identity, device);
    for (const Arg& name : HostileNames()) driver.DriveHostileName(component.Get(), entry, name);
    driver.DriveHostileTexts(component.Get(), identity, device);

    if (entry.assemblyChangeProgId) {
      ComPtr<IAssemblyChange> assemblyChange =
          Create<IAssemblyChange>(*entry.assemblyChangeProgId, entry.assemblyChangeIid);
      if (assemblyChange) {
        driver.DriveAssemblyChange(assemblyChange.Get(), component.Get(), device);
        session_.Release(assemblyChange, "the assembly change object");
      } else {
        session_.Stop();
      }
    }
    session_.Release(component, "the integration object");
  }

  const ProbeOptions& options_;
  Session session_;
  bool foreign_ = false;  // a module of the other Windows machine
  DescribeIntegrationCatalogueFunction describe_ = nullptr;
};

}  // namespace

int RunProbe(const ProbeOptions& options) {
  EndProcessOnCrash();
  // The records' channel: the standard output as the checker gave it. What
  // the component (or anything else in the process) prints from now on goes
  // to the standard error.
  platform::process::Handle channel = platform::process::SetStandardOutputAside();
  if (!channel.IsValid()) {
    std::fprintf(stderr, "integration-check: the probe cannot set its standard output aside\n");
    std::_Exit(2);
  }
  // A checker that is ended takes its probe, and what the component
  // started, with it.
  platform::process::EndGroupWithParent();
  // The probe object lives for the rest of the process: the watchdog thread
  // reads it until the process ends.
  static Probe* probe = new Probe(options, std::move(channel));
  const int code = probe->Run();
  // Ends without running the component's static destructors, which could
  // hang or crash after the last record.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace integration_check
