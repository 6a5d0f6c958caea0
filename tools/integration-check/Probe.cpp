#include "tools/integration-check/Probe.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "integration/BitmapSources.h"
#include "integration/CatalogueDescription.h"
#include "integration/ComponentCall.h"
#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/Registry.h"
#include "platform/gdi/Bitmap.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/ReplyValues.h"
#include "support/XMLParser.h"
#include "tools/integration-check/Environment.h"
#include "tools/integration-check/Protocol.h"
#include "tools/integration-check/Report.h"

namespace integration_check {
namespace {

using integration::CallComponent;
using integration::NumberOut;
using integration::ReplyOut;
using platform::com::ComPtr;
using platform::text::Trim;

constexpr std::size_t kMaxCommandLength = 49;
constexpr std::size_t kShownLength = 200;

// One text argument: what it is called in the report and what is sent
// (null: a null BSTR).
struct Arg {
  std::string label;
  std::optional<std::string> value;

  const char* Pointer() const { return value ? value->c_str() : nullptr; }
  std::string Describe() const { return label; }
};

std::string Quote(const std::string& text) {
  if (text.size() <= kShownLength) return "\"" + text + "\"";
  return "\"" + text.substr(0, kShownLength) + "...\" (" + std::to_string(text.size()) +
         " characters)";
}

Arg Plain(const std::string& text) { return {Quote(text), text}; }

// The hostile texts every text argument gets besides its ordinary one.
std::vector<Arg> HostileTexts() {
  return {{"an empty text", std::string()},
          {"a null text", std::nullopt},
          {"a text of 100000 characters", std::string(100000, 'x')},
          {"the non-ASCII text \"Ger\xC3\xA4t \xCE\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\"",
           "Ger\xC3\xA4t \xCE\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
          {"the markup \"<Type>x</Type>&amp;\"", "<Type>x</Type>&amp;"}};
}

// The hostile instance names: the hostile texts and a name no device has.
std::vector<Arg> HostileNames() {
  std::vector<Arg> names = HostileTexts();
  names.push_back({"the unknown instance name \"NoSuchDevice_42\"", "NoSuchDevice_42"});
  return names;
}

std::string Hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

// The result code, and the text out when the method gave one.
std::string Got(HRESULT hr, const std::string* reply = nullptr) {
  std::string text = "result " + Hex(hr);
  if (reply != nullptr && !reply->empty()) text += ", reply " + Quote(*reply);
  return text;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

bool HoldsControlCharacter(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// A Boolean value as the library reads it, and whether it is one of the
// forms that say what they mean.
bool IsPlainBoolean(const std::string& value) {
  const std::string_view v = Trim(value);
  for (const char* form : {"true", "yes", "1", "false", "no", "0"}) {
    if (platform::text::EqualsIgnoreCase(v, form)) return true;
  }
  return false;
}

struct CatalogueEntry {
  std::string progId;
  std::string iid;
  std::optional<std::string> assemblyChangeProgId;
  std::string assemblyChangeIid;
  bool errorResponseOptions = false;
  std::uint32_t size = 0;
};

struct Collected {
  std::vector<CatalogueEntry> entries;
  int nullEntries = 0;
};

void Collect(void* context, const IntegrationCatalogueEntry* entry) noexcept {
  auto* collected = static_cast<Collected*>(context);
  try {
    if (entry == nullptr) {
      ++collected->nullEntries;
      return;
    }
    CatalogueEntry e;
    e.size = entry->size;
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

class Probe final {
 public:
  explicit Probe(const ProbeOptions& options) : options_(options) {}

  int Run() {
    StartWatchdog();
    if (!SetUp()) return 2;
    if (!LoadModule()) return Finish();
    std::vector<CatalogueEntry> entries = DescribeCatalogue();
    const bool registered = RegisterModule(entries);
    std::set<std::string> types, baseNames;
    for (const CatalogueEntry& entry : entries) {
      if (registered) CheckEntry(entry, &types, &baseNames);
    }
    if (registered) UnregisterModule(entries);
    return Finish();
  }

 private:
  // --- Records -----------------------------------------------------------------

  void Emit(const std::vector<std::string>& fields) {
    const std::string line = RecordLine(fields);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    lastProgress_.store(Clock::now().time_since_epoch().count());
  }

  void Find(Severity severity, const std::string& rule, const std::string& method,
            const std::string& sent, const std::string& got, const std::string& message) {
    Emit({"finding", severity == Severity::kError ? "error" : "warning", rule, method, sent, got,
          message});
  }
  void Error(const std::string& rule, const std::string& method, const std::string& sent,
             const std::string& got, const std::string& message) {
    Find(Severity::kError, rule, method, sent, got, message);
  }
  void Warn(const std::string& rule, const std::string& method, const std::string& sent,
            const std::string& got, const std::string& message) {
    Find(Severity::kWarning, rule, method, sent, got, message);
  }
  void Pass(const std::string& method) { Emit({"pass", method}); }

  int Finish() {
    Emit({"done"});
    return 0;
  }

  // --- The watchdog: a call that does not return in time ends the probe ------
  //
  // Every record counts as progress, and every call into the component is
  // announced by one, so a probe that writes nothing for the timeout is stuck
  // in the component: in a method, a release, its loading or its static
  // initialisation.

  using Clock = std::chrono::steady_clock;

  void StartWatchdog() {
    lastProgress_.store(Clock::now().time_since_epoch().count());
    std::thread([this] {
      const auto limit =
          std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(options_.timeoutSeconds))
              .count();
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Clock::now().time_since_epoch().count() - lastProgress_.load() > limit) {
          const std::string line = RecordLine({"timeout", std::to_string(options_.timeoutSeconds)});
          std::fwrite(line.data(), 1, line.size(), stdout);
          std::fflush(stdout);
          std::_Exit(124);
        }
      }
    }).detach();
  }

  // Says which call is about to be made; the watchdog times it.
  template <typename Body>
  HRESULT Calling(const std::string& method, const std::string& sent, Body body) {
    Emit({"call", method, sent});
    return body();
  }

  // Releases an interface reference as a call of its own.
  template <typename Interface>
  void Release(ComPtr<Interface>& object, const std::string& what) {
    Calling("Release", what, [&] {
      object.Reset();
      return S_OK;
    });
  }

  // --- Set-up ----------------------------------------------------------------------

  bool SetUp() {
    // Message boxes of the reply parser go to standard error, away from the
    // records.
    platform::ui::SetMessageBoxHandler([](platform::ui::MessageBoxStyle, const std::string& text) {
      std::fprintf(stderr, "%s\n", text.c_str());
    });
    if (!SetEnvironmentVariable("INTEGRATIONS_COM_REGISTRY", options_.registry)) {
      std::fprintf(stderr, "integration-check: cannot use the registry %s\n",
                   options_.registry.c_str());
      return false;
    }
    const HRESULT hr = platform::com::RegisterModule(options_.textScanner);
    if (FAILED(hr)) {
      std::fprintf(stderr, "integration-check: the text scanner %s cannot be registered (%s) %s\n",
                   options_.textScanner.c_str(), Hex(hr).c_str(),
                   platform::com::LastModuleLoadError().c_str());
      return false;
    }
    return true;
  }

  bool LoadModule() {
    const std::string sent = Quote(options_.module);
    std::string error;
    void* found = nullptr;
    Calling("load", sent, [&] {
      found = platform::com::FindModuleExport(options_.module, "DllGetClassObject", &error);
      return S_OK;
    });
    if (found == nullptr && error != options_.module + " does not export DllGetClassObject") {
      Error("module-load", "load", sent, error, "the file cannot be loaded as a module");
      return false;
    }
    bool complete = true;
    for (const char* name : {"DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
                             INTEGRATION_CATALOGUE_FUNCTION}) {
      void* symbol = platform::com::FindModuleExport(options_.module, name, nullptr);
      if (symbol == nullptr) {
        Error("entry-point", name, sent, "not exported",
              std::string("a component module exports ") + name);
        complete = false;
      } else {
        Pass(name);
      }
    }
    describe_ = reinterpret_cast<DescribeIntegrationCatalogueFunction>(
        platform::com::FindModuleExport(options_.module, INTEGRATION_CATALOGUE_FUNCTION, nullptr));
    return complete;
  }

  // --- The catalogue description --------------------------------------------------

  std::vector<CatalogueEntry> DescribeCatalogue() {
    const std::string method = INTEGRATION_CATALOGUE_FUNCTION;
    Collected collected;
    std::int32_t result = 0;
    Calling(method, "a callback", [&] {
      result = describe_(&Collect, &collected);
      return S_OK;
    });
    const std::string got = "returned " + std::to_string(result) + " after describing " +
                            std::to_string(collected.entries.size()) + " entries";
    if (result < 0) {
      Error("catalogue", method, "a callback", got,
            "the module cannot describe itself, so the updater skips it");
      return {};
    }
    if (collected.nullEntries != 0) {
      Error("catalogue", method, "a callback", got, "the callback was given a null entry");
    }
    if (collected.entries.empty()) {
      Error("catalogue", method, "a callback", got,
            "the module describes no integration, so the updater skips it");
    } else if (static_cast<std::size_t>(result) != collected.entries.size()) {
      Error("catalogue", method, "a callback", got,
            "the result is the number of entries described");
    }
    std::vector<CatalogueEntry> usable;
    std::set<std::string> progIds;
    for (const CatalogueEntry& e : collected.entries) {
      const std::string what = "entry " + Quote(e.progId);
      bool ok = true;
      const auto bad = [&](const std::string& message) {
        Error("catalogue", method, "a callback", what, message);
        ok = false;
      };
      if (e.size < offsetof(IntegrationCatalogueEntry, iid) + sizeof(const char*)) {
        bad("the entry's size (" + std::to_string(e.size) +
            ") does not cover its program and interface identifiers");
      } else if (e.size < sizeof(IntegrationCatalogueEntry)) {
        Warn("catalogue", method, "a callback", what,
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
        Pass(method);
        usable.push_back(e);
      }
    }
    return usable;
  }

  // --- Registration ------------------------------------------------------------------

  std::vector<std::string> ProgIds(const std::vector<CatalogueEntry>& entries) {
    std::vector<std::string> ids;
    for (const CatalogueEntry& e : entries) {
      ids.push_back(e.progId);
      if (e.assemblyChangeProgId) ids.push_back(*e.assemblyChangeProgId);
    }
    return ids;
  }

  bool RegisterModule(const std::vector<CatalogueEntry>& entries) {
    if (entries.empty()) return false;
    const HRESULT hr = Calling("DllRegisterServer", "no arguments",
                               [&] { return platform::com::RegisterModule(options_.module); });
    if (FAILED(hr)) {
      Error("registration", "DllRegisterServer", "no arguments", Got(hr),
            "registering the module failed");
      return false;
    }
    bool ok = true;
    for (const std::string& progId : ProgIds(entries)) {
      platform::com::ClassRegistration found;
      std::error_code ec;
      if (!platform::com::FindClassByProgId(progId, &found)) {
        Error("registration", "DllRegisterServer", "no arguments", Got(hr),
              "the described program identifier " + Quote(progId) + " was not registered");
        ok = false;
      } else if (!std::filesystem::equivalent(found.modulePath, options_.module, ec)) {
        Error("registration", "DllRegisterServer", "no arguments",
              "registered with the module " + Quote(found.modulePath),
              "the program identifier " + Quote(progId) + " names another module");
        ok = false;
      } else {
        Pass("DllRegisterServer");
      }
    }
    return ok;
  }

  void UnregisterModule(const std::vector<CatalogueEntry>& entries) {
    const HRESULT hr = Calling("DllUnregisterServer", "no arguments",
                               [&] { return platform::com::UnregisterModule(options_.module); });
    if (FAILED(hr)) {
      Error("registration", "DllUnregisterServer", "no arguments", Got(hr),
            "unregistering the module failed");
      return;
    }
    for (const std::string& progId : ProgIds(entries)) {
      platform::com::ClassRegistration found;
      if (platform::com::FindClassByProgId(progId, &found)) {
        Error("registration", "DllUnregisterServer", "no arguments", Got(hr),
              "the program identifier " + Quote(progId) + " is still registered");
      } else {
        Pass("DllUnregisterServer");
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
      hr = Calling("CoCreateInstance", sent, [&] {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.OutVoid());
      });
    }
    if (FAILED(hr) || !object) {
      Error("creation", "CoCreateInstance", sent, Got(hr), "the component cannot be created");
      return {};
    }
    Pass("CoCreateInstance");
    CheckQueryInterface(object.Get(), sent);
    return object;
  }

  void CheckQueryInterface(IUnknown* object, const std::string& created) {
    void* unknown = nullptr;
    HRESULT hr = Calling("QueryInterface", "IUnknown",
                         [&] { return object->QueryInterface(IUnknown::kIid, &unknown); });
    if (FAILED(hr) || unknown == nullptr) {
      Error("query-interface", "QueryInterface", "IUnknown of " + created, Got(hr),
            "every object answers IUnknown");
    } else {
      static_cast<IUnknown*>(unknown)->Release();
      Pass("QueryInterface");
    }
    constexpr IID kStranger = {
        0x0BADF00D, 0x1234, 0x4321, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}};
    void* stranger = reinterpret_cast<void*>(1);
    hr = Calling("QueryInterface", "an unknown interface",
                 [&] { return object->QueryInterface(kStranger, &stranger); });
    if (SUCCEEDED(hr)) {
      Error("query-interface", "QueryInterface", "an interface identifier the object cannot know",
            Got(hr), "an object answers E_NOINTERFACE for an interface it does not implement");
      if (stranger != nullptr && stranger != reinterpret_cast<void*>(1)) {
        static_cast<IUnknown*>(stranger)->Release();
      }
    } else if (stranger != nullptr) {
      Error("query-interface", "QueryInterface", "an interface identifier the object cannot know",
            Got(hr), "a refused QueryInterface leaves null in the out-argument");
    } else {
      Pass("QueryInterface");
    }
  }

  // --- Reply reading ------------------------------------------------------------------

  struct Exchange {
    std::string method;
    std::string sent;
    HRESULT hr = S_OK;
    std::string reply;
    bool ordinaryInput = true;  // false: a hostile text went in, so anything may come back
    std::string Got() const { return Probe::GotText(hr, reply); }
  };
  static std::string GotText(HRESULT hr, const std::string& reply) { return Got(hr, &reply); }

  // A required tag with a value; returns it (empty when it breaks the rule).
  std::optional<std::string> RequireValue(const Exchange& x, const std::string& tag) {
    CXMLParser parser;
    std::string value;
    if (!parser.GetTagValue(x.reply, tag, value)) {
      Error("missing-tag", x.method, x.sent, x.Got(), "the reply holds no <" + tag + "> element");
      return std::nullopt;
    }
    if (value.empty()) {
      Error("empty-value", x.method, x.sent, x.Got(), "the <" + tag + "> element is empty");
      return std::nullopt;
    }
    if (value.find('<') != std::string::npos || value.find('>') != std::string::npos) {
      Warn("markup-in-value", x.method, x.sent, x.Got(),
           "the value of <" + tag + "> holds markup; the library takes it as text");
    }
    Pass(x.method);
    return value;
  }

  void CheckBoolean(const Exchange& x, const std::string& tag) {
    const std::optional<std::string> value = RequireValue(x, tag);
    if (!value) return;
    if (Trim(*value).empty()) {
      Error("empty-value", x.method, x.sent, x.Got(),
            "the <" + tag + "> element holds only blanks, which reads as false");
    } else if (!IsPlainBoolean(*value)) {
      Warn("boolean-value", x.method, x.sent, x.Got(),
           "the Boolean " + Quote(*value) + " reads as " +
               (IsTrueReplyValue(*value) ? "true" : "false") +
               "; only true, yes and 1 (any case) read as true");
    }
  }

  std::optional<std::int32_t> CheckNumber(const Exchange& x, const std::string& tag) {
    const std::optional<std::string> value = RequireValue(x, tag);
    if (!value) return std::nullopt;
    std::int32_t number = 0;
    if (!ReadNumberReplyValue(Trim(*value), &number)) {
      Error("number-value", x.method, x.sent, x.Got(),
            "the value of <" + tag + "> is not a number: a decimal integer with an optional sign");
      return std::nullopt;
    }
    const std::string_view trimmed = Trim(*value);
    const std::string canonical = std::to_string(number);
    if (trimmed != canonical && trimmed != "+" + canonical) {
      Warn("number-value", x.method, x.sent, x.Got(),
           "the value of <" + tag + "> reads as " + canonical + ", not as it is written");
    }
    return number;
  }

  std::vector<std::string> ReadList(const std::string& reply, const std::string& list,
                                    const std::string& item) {
    CXMLParser parser;
    CStringArray items;
    parser.GetTagList(reply, list, item, items);
    return items;
  }

  // After a failed call: the component's error text should say why.
  void CheckLastError(IIntegration* component, const Exchange& x, const Arg& name) {
    if (!name.value || name.value->size() > 1000) return;
    std::string text;
    const HRESULT hr = Calling("GetLastError", "instance " + name.Describe(), [&] {
      return CallComponent(component, &IIntegration::GetLastError, *name.value, ReplyOut(text));
    });
    if (SUCCEEDED(hr) && Trim(text).empty()) {
      Warn("last-error", x.method, x.sent, x.Got(),
           "the call failed and GetLastError then answered no text for the operator");
    } else if (SUCCEEDED(hr)) {
      Pass(x.method);
    }
  }

  // --- The integration interface ------------------------------------------------------

  struct Identity {
    std::string type;
    std::string baseName;
    std::vector<std::string> connections;
  };

  void CheckEntry(const CatalogueEntry& entry, std::set<std::string>* types,
                  std::set<std::string>* baseNames) {
    ComPtr<IIntegration> component = Create<IIntegration>(entry.progId, entry.iid);
    if (!component) return;
    Identity identity;
    if (!CheckTypeInfo(component.Get(), &identity)) {
      Release(component, "the integration object");
      return;
    }
    if (!types->insert(identity.type).second) {
      Error("duplicate", "GetIntegrationTypeInfo", "no arguments", "type " + Quote(identity.type),
            "two integrations of the module report the same type; the library rejects both");
    }
    if (!baseNames->insert(identity.baseName).second) {
      Error("duplicate", "GetIntegrationTypeInfo", "no arguments",
            "base name " + Quote(identity.baseName),
            "two integrations of the module report the same base name; the library rejects the "
            "second");
    }
    CheckIcons(component.Get());
    CheckCapability(component.Get(), &IIntegration::HasSystemSetupDialog, "HasSystemSetupDialog");
    CheckCapability(component.Get(), &IIntegration::HasSingleDeckLocation, "HasSingleDeckLocation");
    const Arg device = Plain(identity.baseName + "_1");
    DriveDevice(component.Get(), entry, identity, device);
    for (const Arg& name : HostileNames()) DriveHostileName(component.Get(), entry, name);
    DriveHostileTexts(component.Get(), identity, device);

    if (entry.assemblyChangeProgId) {
      ComPtr<IAssemblyChange> assemblyChange =
          Create<IAssemblyChange>(*entry.assemblyChangeProgId, entry.assemblyChangeIid);
      if (assemblyChange) {
        DriveAssemblyChange(assemblyChange.Get(), component.Get(), device);
        Release(assemblyChange, "the assembly change object");
      }
    }
    Release(component, "the integration object");
  }

  bool CheckTypeInfo(IIntegration* component, Identity* identity) {
    Exchange x{"GetIntegrationTypeInfo", "no arguments"};
    x.hr = Calling(x.method, x.sent, [&] {
      return CallComponent(component, &IIntegration::GetIntegrationTypeInfo, ReplyOut(x.reply));
    });
    if (FAILED(x.hr)) {
      Error("result-code", x.method, x.sent, x.Got(),
            "the type query fails, so the integration is never usable");
      CheckLastError(component, x, Plain(""));
      return false;
    }
    if (x.hr == 1) {
      Error("result-one", x.method, x.sent, x.Got(),
            "the result 1 is the library's own failure code: the integration is rejected even "
            "with a complete reply");
    }
    const std::optional<std::string> type = RequireValue(x, "Type");
    const std::optional<std::string> baseName = RequireValue(x, "BaseName");
    CXMLParser parser;
    std::string connectionType;
    parser.GetTagValue(x.reply, "ConnectionType", connectionType);
    identity->connections = ReadList(x.reply, "ConnectionList", "Connection");
    if (Trim(connectionType).empty() && identity->connections.empty()) {
      Error("connection", x.method, x.sent, x.Got(),
            "the reply needs a <ConnectionType> with a value or a <ConnectionList> with at least "
            "one non-empty <Connection>");
    } else {
      Pass(x.method);
    }
    if (platform::text::EqualsIgnoreCase(Trim(connectionType), "Serial")) {
      identity->connections = {"COM1"};
    }
    if (!type || !baseName) return false;
    if (*type != std::string(Trim(*type)) || *baseName != std::string(Trim(*baseName))) {
      Warn("blank-in-value", x.method, x.sent, x.Got(),
           "the type and base name are used untrimmed, so blanks around them become part of "
           "the key");
    }
    identity->type = *type;
    identity->baseName = *baseName;
    if (identity->connections.empty()) identity->connections = {std::string(Trim(connectionType))};
    return x.hr != 1;
  }

  void CheckIcons(IIntegration* component) {
    Exchange x{"GetIcons", "no arguments"};
    x.hr = Calling(x.method, x.sent, [&] {
      return CallComponent(component, &IIntegration::GetIcons, ReplyOut(x.reply));
    });
    if (FAILED(x.hr)) {
      Error("result-code", x.method, x.sent, x.Got(), "the integration gets no bitmaps");
      return;
    }
    const std::optional<std::int32_t> small = CheckNumber(x, "Small");
    const std::optional<std::int32_t> large = CheckNumber(x, "Large");
    if (small) CheckBitmap(x, *small, integration_bitmaps::kSmallEnding, 16, 16, false);
    if (large) CheckBitmap(x, *large, integration_bitmaps::kLargeEnding, 32, 30, true);
  }

  void CheckBitmap(const Exchange& x, std::int32_t number, std::string_view ending, int width,
                   int height, bool toolbar) {
    const std::string which = toolbar ? "large" : "small";
    const std::string source =
        number != 0
            ? "bitmap resource " + std::to_string(number) + " of the module"
            : "the bitmap file " + integration_bitmaps::BitmapFileName(options_.module, ending);
    platform::gdi::BitmapHandle bitmap;
    Calling("bitmap", source, [&] {
      bitmap = integration_bitmaps::LoadComponentBitmap(options_.module, number, ending);
      return S_OK;
    });
    if (!bitmap) {
      Error("bitmap", x.method, x.sent, x.Got(),
            "the " + which + " bitmap, " + source + ", cannot be loaded");
      return;
    }
    if (bitmap->Width() != width || bitmap->Height() != height) {
      const std::string size =
          std::to_string(bitmap->Width()) + " x " + std::to_string(bitmap->Height());
      const std::string wanted = std::to_string(width) + " x " + std::to_string(height);
      if (toolbar) {
        Error("bitmap-size", x.method, x.sent, x.Got(),
              "the large bitmap is " + size + "; the toolbar's images are " + wanted);
      } else {
        Warn("bitmap-size", x.method, x.sent, x.Got(),
             "the small bitmap is " + size + "; lists show " + wanted);
      }
      return;
    }
    Pass(x.method);
  }

  void CheckCapability(IIntegration* component, HRESULT (COM_CALL IIntegration::*method)(BSTR*),
                       const std::string& name) {
    Exchange x{name, "no arguments"};
    x.hr =
        Calling(name, x.sent, [&] { return CallComponent(component, method, ReplyOut(x.reply)); });
    if (FAILED(x.hr)) {
      Error("result-code", name, x.sent, x.Got(),
            "the capability question fails; the library shows a message and assumes false");
      return;
    }
    CheckBoolean(x, name);
  }

  // Checks a per-device reply of the integration interface. `mustSucceed`:
  // the call is one an ordinary device always answers.
  void CheckDeviceReply(IIntegration* component, Exchange& x, const Arg& name, bool mustSucceed) {
    if (FAILED(x.hr)) {
      if (mustSucceed) {
        Error("result-code", x.method, x.sent, x.Got(), "the call fails for an ordinary device");
      }
      CheckLastError(component, x, name);
      return;
    }
    if (x.method == "GetFunctionList") {
      if (ReadList(x.reply, "FunctionList", "Function").empty()) {
        Warn("function-list", x.method, x.sent, x.Got(),
             "no function names: the library reports a missing function list to the operator");
      } else {
        Pass(x.method);
      }
    } else if (x.method == "GetActiveXControl") {
      RequireValue(x, "ControlName");
    } else if (x.method == "IsControlDataValid") {
      CheckBoolean(x, "Valid");
    } else if (x.method == "GetErrorAction") {
      CheckNumber(x, "Action");
    } else if (x.method == "EditSystemSetup" && x.ordinaryInput) {
      if (Trim(x.reply).empty()) {
        Warn("setup-text", x.method, x.sent, x.Got(),
             "a successful edit with an empty text empties the device's setup");
      } else if (!Trim(x.reply).starts_with("<SystemData") ||
                 !Trim(x.reply).ends_with("SystemData>")) {
        Warn("setup-text", x.method, x.sent, x.Got(),
             "a setup text is a <SystemData> element, which the setup audit reads");
      } else {
        Pass(x.method);
      }
    }
  }

  // One call of a per-device method with a reply or none.
  template <typename... Args>
  Exchange CallDevice(IIntegration* component, HRESULT (COM_CALL IIntegration::*method)(Args...),
                      const std::string& methodName, const std::string& sent, const auto&... args) {
    Exchange x{methodName, sent};
    x.hr = Calling(methodName, sent, [&] { return CallComponent(component, method, args...); });
    return x;
  }

  void DriveDevice(IIntegration* c, const CatalogueEntry& entry, const Identity& identity,
                   const Arg& device) {
    const std::string who = "instance " + device.Describe();
    const std::string name = *device.value;
    {
      const std::string connection = identity.connections.front();
      Exchange x = CallDevice(c, &IIntegration::Startup, "Startup",
                              who + ", connection " + Quote(connection), name, std::string(),
                              connection, std::string());
      CheckDeviceReply(c, x, device, false);
    }
    std::string reply;
    Exchange list = CallDevice(c, &IIntegration::GetFunctionList, "GetFunctionList", who, name,
                               ReplyOut(reply));
    list.reply = reply;
    CheckDeviceReply(c, list, device, true);
    std::vector<std::string> functions = ReadList(reply, "FunctionList", "Function");
    if (functions.size() > 10) functions.resize(10);
    for (const std::string& function : functions) {
      std::string data;
      Exchange get =
          CallDevice(c, &IIntegration::GetControlData, "GetControlData",
                     who + ", function " + Quote(function), name, function, ReplyOut(data));
      get.reply = data;
      CheckDeviceReply(c, get, device, false);
      Exchange set = CallDevice(c, &IIntegration::SetControlData, "SetControlData",
                                who + ", function " + Quote(function) + ", data " + Quote(data),
                                name, function, data);
      CheckDeviceReply(c, set, device, false);
      std::string valid;
      Exchange check = CallDevice(c, &IIntegration::IsControlDataValid, "IsControlDataValid",
                                  who + ", data " + Quote(data), name, data, ReplyOut(valid));
      check.reply = valid;
      CheckDeviceReply(c, check, device, true);
    }
    std::string control;
    Exchange activeX = CallDevice(c, &IIntegration::GetActiveXControl, "GetActiveXControl", who,
                                  name, ReplyOut(control));
    activeX.reply = control;
    CheckDeviceReply(c, activeX, device, true);
    std::string setup;
    Exchange edit = CallDevice(c, &IIntegration::EditSystemSetup, "EditSystemSetup",
                               who + ", setup \"\"", name, std::string(), ReplyOut(setup));
    edit.reply = setup;
    CheckDeviceReply(c, edit, device, false);
    Exchange run = CallDevice(c, &IIntegration::RunCommand, "RunCommand",
                              who + ", command a null text, argument a null text", name,
                              static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    CheckDeviceReply(c, run, device, false);
    std::string action;
    Exchange errorAction =
        CallDevice(c, &IIntegration::GetErrorAction, "GetErrorAction", who, name, ReplyOut(action));
    errorAction.reply = action;
    CheckDeviceReply(c, errorAction, device, true);
    if (entry.errorResponseOptions) {
      std::int32_t options = 0;
      CallDevice(c, &IIntegration::GetErrorResponseOptions, "GetErrorResponseOptions", who, name,
                 NumberOut(options));
      Pass("GetErrorResponseOptions");
    }
    std::string lastError;
    Exchange last =
        CallDevice(c, &IIntegration::GetLastError, "GetLastError", who, name, ReplyOut(lastError));
    if (FAILED(last.hr)) {
      Error("result-code", "GetLastError", who, last.Got(),
            "GetLastError fails for an ordinary device");
    } else {
      Pass("GetLastError");
    }
    Exchange stop = CallDevice(c, &IIntegration::Shutdown, "Shutdown", who, name);
    CheckDeviceReply(c, stop, device, false);
  }

  // Every per-device method once with a hostile instance name.
  void DriveHostileName(IIntegration* c, const CatalogueEntry& entry, const Arg& device) {
    const std::string who = "instance " + device.Describe();
    const char* name = device.Pointer();
    const auto withReply = [&](auto method, const char* methodName, const auto&... args) {
      std::string reply;
      Exchange x = CallDevice(c, method, methodName, who, name, args..., ReplyOut(reply));
      x.reply = reply;
      CheckDeviceReply(c, x, device, false);
    };
    const auto plain = [&](auto method, const char* methodName, const auto&... args) {
      Exchange x = CallDevice(c, method, methodName, who, name, args...);
      CheckDeviceReply(c, x, device, false);
    };
    withReply(&IIntegration::EditSystemSetup, "EditSystemSetup", "");
    withReply(&IIntegration::GetFunctionList, "GetFunctionList");
    withReply(&IIntegration::GetActiveXControl, "GetActiveXControl");
    plain(&IIntegration::SetControlData, "SetControlData", "Speed", "1");
    withReply(&IIntegration::GetControlData, "GetControlData", "Speed");
    plain(&IIntegration::Startup, "Startup", "", "COM1", "");
    plain(&IIntegration::RunCommand, "RunCommand", "Initialize", "");
    withReply(&IIntegration::GetLastError, "GetLastError");
    withReply(&IIntegration::IsControlDataValid, "IsControlDataValid", "1");
    withReply(&IIntegration::GetErrorAction, "GetErrorAction");
    if (entry.errorResponseOptions) {
      std::int32_t options = 0;
      CallDevice(c, &IIntegration::GetErrorResponseOptions, "GetErrorResponseOptions", who, name,
                 NumberOut(options));
    }
    plain(&IIntegration::Shutdown, "Shutdown");
  }

  // Every text argument of the per-device methods once with each hostile
  // text, for the ordinary device.
  void DriveHostileTexts(IIntegration* c, const Identity& identity, const Arg& device) {
    const std::string name = *device.value;
    const std::string who = "instance " + device.Describe();
    const std::string connection = identity.connections.front();
    for (const Arg& text : HostileTexts()) {
      const char* t = text.Pointer();
      const std::string as = text.Describe();
      std::string reply;
      Exchange x = CallDevice(c, &IIntegration::EditSystemSetup, "EditSystemSetup",
                              who + ", setup " + as, name, t, ReplyOut(reply));
      x.reply = reply;
      x.ordinaryInput = false;
      CheckDeviceReply(c, x, device, false);
      x = CallDevice(c, &IIntegration::SetControlData, "SetControlData", who + ", function " + as,
                     name, t, "1");
      CheckDeviceReply(c, x, device, false);
      x = CallDevice(c, &IIntegration::SetControlData, "SetControlData", who + ", data " + as, name,
                     "SetupEdit", t);
      CheckDeviceReply(c, x, device, false);
      x = CallDevice(c, &IIntegration::GetControlData, "GetControlData", who + ", function " + as,
                     name, t, ReplyOut(reply));
      CheckDeviceReply(c, x, device, false);
      x = CallDevice(c, &IIntegration::IsControlDataValid, "IsControlDataValid",
                     who + ", data " + as, name, t, ReplyOut(reply));
      x.reply = reply;
      CheckDeviceReply(c, x, device, false);
      for (int position = 0; position < 3; ++position) {
        const char* texts[3] = {"", connection.c_str(), ""};
        texts[position] = t;
        x = CallDevice(c, &IIntegration::Startup, "Startup",
                       who + ", start text " + std::to_string(position + 1) + " " + as, name,
                       texts[0], texts[1], texts[2]);
        CheckDeviceReply(c, x, device, false);
      }
      x = CallDevice(c, &IIntegration::RunCommand, "RunCommand", who + ", command " + as, name, t,
                     "");
      CheckDeviceReply(c, x, device, false);
      x = CallDevice(c, &IIntegration::RunCommand, "RunCommand", who + ", argument " + as, name,
                     "Initialize", t);
      CheckDeviceReply(c, x, device, false);
    }
    Exchange stop = CallDevice(c, &IIntegration::Shutdown, "Shutdown", who, name);
    CheckDeviceReply(c, stop, device, false);
  }

  // --- The assembly change interface -------------------------------------------------

  Exchange CallChange(IAssemblyChange* a, HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR),
                      const char* methodName, const Arg& device, const Arg& argument) {
    Exchange x{methodName, "device " + device.Describe() + ", argument " + argument.Describe()};
    x.hr = Calling(methodName, x.sent,
                   [&] { return CallComponent(a, method, device.Pointer(), argument.Pointer()); });
    return x;
  }
  Exchange CallChangeReply(IAssemblyChange* a,
                           HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR, BSTR*),
                           const char* methodName, const Arg& device, const Arg& argument) {
    Exchange x{methodName, "device " + device.Describe() + ", argument " + argument.Describe()};
    x.hr = Calling(methodName, x.sent, [&] {
      return CallComponent(a, method, device.Pointer(), argument.Pointer(), ReplyOut(x.reply));
    });
    return x;
  }
  Exchange CallChangeList(IAssemblyChange* a,
                          HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR*),
                          const char* methodName, const Arg& device) {
    Exchange x{methodName, "device " + device.Describe()};
    x.hr = Calling(methodName, x.sent,
                   [&] { return CallComponent(a, method, device.Pointer(), ReplyOut(x.reply)); });
    return x;
  }

  void CheckCommandList(IIntegration* c, Exchange& x, const Arg& device, bool mustSucceed) {
    if (FAILED(x.hr)) {
      if (mustSucceed)
        Error("result-code", x.method, x.sent, x.Got(), "the call fails for an ordinary device");
      CheckLastError(c, x, device);
      return;
    }
    const std::vector<std::string> commands = ReadList(x.reply, "CommandList", "Command");
    if (commands.empty()) {
      Error("command-list", x.method, x.sent, x.Got(),
            "the reply needs a <CommandList> with at least one non-empty <Command>");
      return;
    }
    bool ok = true;
    for (const std::string& command : commands) {
      if (command.size() > kMaxCommandLength) {
        Error("command-length", x.method, x.sent, x.Got(),
              "the command " + Quote(command) + " is " + std::to_string(command.size()) +
                  " characters long; a command holds at most " + std::to_string(kMaxCommandLength));
        ok = false;
      }
    }
    if (ok) Pass(x.method);
  }

  void CheckChangeReply(IIntegration* c, Exchange& x, const Arg& device, const char* tag) {
    if (FAILED(x.hr)) {
      CheckLastError(c, x, device);
      return;
    }
    if (tag == nullptr) return;
    if (std::string_view(tag) == "BarcodeId") {
      RequireValue(x, tag);
    } else {
      CheckBoolean(x, tag);
    }
  }

  void DriveChange(IAssemblyChange* a, IIntegration* c, const Arg& device, const Arg& argument) {
    using A = IAssemblyChange;
    struct Plain {
      HRESULT (COM_CALL A::*method)(BSTR, BSTR);
      const char* name;
    };
    struct WithReply {
      HRESULT (COM_CALL A::*method)(BSTR, BSTR, BSTR*);
      const char* name;
      const char* tag;
    };
    for (const WithReply& m : {WithReply{&A::IsEmpty, "IsEmpty", "IsEmpty"},
                               WithReply{&A::IsFull, "IsFull", "IsFull"}}) {
      Exchange x = CallChangeReply(a, m.method, m.name, device, argument);
      CheckChangeReply(c, x, device, m.tag);
    }
    for (const Plain& m :
         {Plain{&A::LoadFromDevice, "LoadFromDevice"},
          Plain{&A::PrepareToUnload, "PrepareToUnload"},
          Plain{&A::UnloadToDevice, "UnloadToDevice"}, Plain{&A::SetNotEmpty, "SetNotEmpty"},
          Plain{&A::EnableBarcode, "EnableBarcode"}}) {
      Exchange x = CallChange(a, m.method, m.name, device, argument);
      CheckChangeReply(c, x, device, nullptr);
    }
    Exchange barcode = CallChangeReply(a, &A::GetBarcode, "GetBarcode", device, argument);
    CheckChangeReply(c, barcode, device, "BarcodeId");
    Exchange empty = CallChange(a, &A::SetEmpty, "SetEmpty", device, argument);
    CheckChangeReply(c, empty, device, nullptr);
  }

  void DriveAssemblyChange(IAssemblyChange* a, IIntegration* c, const Arg& device) {
    using A = IAssemblyChange;
    for (const auto& [method, name] :
         {std::pair{&A::GetLoadCommandList, "GetLoadCommandList"},
          std::pair{&A::GetUnloadCommandList, "GetUnloadCommandList"}}) {
      Exchange x = CallChangeList(a, method, name, device);
      CheckCommandList(c, x, device, true);
      for (const Arg& hostile : HostileNames()) {
        Exchange h = CallChangeList(a, method, name, hostile);
        CheckCommandList(c, h, hostile, false);
      }
    }
    Exchange reader = CallChangeList(a, &A::HasBarcodeReader, "HasBarcodeReader", device);
    if (FAILED(reader.hr)) {
      Error("result-code", reader.method, reader.sent, reader.Got(),
            "the call fails for an ordinary device");
    } else {
      CheckBoolean(reader, "HasBarcodeReader");
    }
    const Arg position = Plain("1");
    DriveChange(a, c, device, position);
    for (const Arg& hostile : HostileNames()) {
      DriveChange(a, c, hostile, position);
      Exchange r = CallChangeList(a, &A::HasBarcodeReader, "HasBarcodeReader", hostile);
      CheckChangeReply(c, r, hostile, "HasBarcodeReader");
    }
    for (const Arg& hostile : HostileTexts()) DriveChange(a, c, device, hostile);
  }

  const ProbeOptions& options_;
  DescribeIntegrationCatalogueFunction describe_ = nullptr;
  std::atomic<std::int64_t> lastProgress_{0};
};

}  // namespace

int RunProbe(const ProbeOptions& options) {
  // The probe object lives for the rest of the process: the watchdog thread
  // reads it until the process ends.
  static Probe* probe = new Probe(options);
  const int code = probe->Run();
  // Ends without running the component's static destructors, which could
  // hang or crash after the last record.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace integration_check
