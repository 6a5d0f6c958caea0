// CIntegrationManager::Discover: runs the catalogue updater, reads the
// component catalogue and registers one proxy per usable entry.
//
// The catalogue is positional: every child node of the document element is
// one entry, and an entry's fields are its child nodes in order, whatever
// their names: ProgId, IID, DllPath, AssemblyChangeProgId, AssemblyChangeIID,
// PreErrorActionSupported, PostErrorActionSupported,
// GetErrorResponseOptionsSupported. Values are the nodes' text content,
// trimmed at both ends.
//
// A missing field is told in a plain message box. From the fourth field on,
// the reading then takes the text of the missing node, which raises a COM
// failure; that failure, like any other raised while the catalogue is read,
// is told as "COM error processing file, ..." and ends the reading. What was
// registered up to that point stays registered.

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "manager/IntegrationManager.h"
#include "manager/IntegrationRegistry.h"
#include "platform/com/Com.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "platform/xmldom/XmlDom.h"
#include "support/ProcessStarter.h"

namespace {

using platform::xmldom::Node;

constexpr char kUpdaterBaseName[] = "UpdateIntegrationGUIDs";
// The updater's report of the modules it could not describe.
constexpr char kReportFileName[] = "IntegrationGUIDS.report.txt";

// Every box of discovery says that an integration could not be listed or
// the catalogue not read.
void Tell(const std::string& text) {
  platform::ui::MessageBoxRecord record;
  record.kind = platform::ui::MessageBoxKind::kDiscovery;
  platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain, text, record);
}

void TellMissingField(const char* field, const std::string& catalogue, const std::string& progId) {
  Tell(fmt::format("Missing {} entry in file, {}, for ProgId {}", field, catalogue, progId));
}

bool IsTrueFlag(const std::string& text) { return platform::text::EqualsIgnoreCase(text, "true"); }

// The catalogue's fields in their order, and what the reading does when an
// entry lacks one.
enum class WhenMissing {
  kEndReading,  // told; the reading ends, the entry is not used
  kRaise,       // told; the missing node's text is taken, which raises
  kNextEntry,   // the entry's two error actions are off; the next entry is read
};

struct CatalogueField {
  const char* name;
  WhenMissing whenMissing;
};

enum FieldIndex : std::size_t {
  kProgId,
  kIid,
  kDllPath,  // once read, the entry's proxy is built
  kAssemblyChangeProgId,
  kAssemblyChangeIid,  // once read, its assembly change interface is created
  kPreErrorAction,
  kPostErrorAction,
  kErrorResponseOptions,
  kFieldCount,
};

constexpr CatalogueField kCatalogueFields[kFieldCount] = {
    {"ProgId", WhenMissing::kEndReading},
    {"IID", WhenMissing::kEndReading},
    {"DllPath", WhenMissing::kEndReading},
    {"AssemblyChangeProgId", WhenMissing::kRaise},
    {"AssemblyChangeIID", WhenMissing::kRaise},
    {"PreErrorActionSupported", WhenMissing::kNextEntry},
    {"PostErrorActionSupported", WhenMissing::kRaise},
    {"GetErrorResponseOptionsSupported", WhenMissing::kRaise},
};

// How long the updater may run: INTEGRATIONS_UPDATER_TIME_LIMIT in seconds (a
// decimal fraction allowed), 60 when it is unset or not a positive number.
std::chrono::milliseconds UpdaterTimeLimit() {
  double seconds = 60;
  if (const auto value = platform::environment::Find("INTEGRATIONS_UPDATER_TIME_LIMIT");
      value && !value->empty()) {
    const char* text = value->c_str();
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end != text && *end == '\0' && parsed > 0 && parsed < 1e7) seconds = parsed;
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// The modules the updater found in the integration directory but could not
// describe, one plain message each ("MODULE: REASON" lines of the report it
// leaves beside the catalogue), so that the host names them, not only the
// updater's own output.
void TellUnlistedModules(const std::string& directory) {
  std::string report;
  if (platform::file::ReadRegularFile(platform::path::Join(directory, kReportFileName), 1 << 16,
                                      &report) != platform::file::ReadStatus::kRead) {
    return;
  }
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string_view line(report.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos && colon > 0) {
      Tell(fmt::format("The integration module {} is not listed: {}", line.substr(0, colon),
                       line.substr(colon + 2)));
    }
    start = end + 1;
  }
}

// Lets the updater rewrite the catalogue. A failure is told, so is an updater
// that does not end within its time limit (it is ended); the catalogue left
// by an earlier run is read either way. Modules it could not describe are
// told after a run that succeeded.
void RefreshCatalogue(const std::string& directory) {
  ProcessStarter updater(
      platform::path::Join(directory, platform::path::ExecutableFileName(kUpdaterBaseName)));
  updater.AddArgument(directory);
  updater.SetWaitForExit(true);
  updater.HideWindow();
  updater.SetEnhancedSecurityMode(2);
  updater.SetTimeLimit(UpdaterTimeLimit());
  if (!updater.Run()) {
    Tell("Error discovering integration list: " + updater.GetMessageText());
    return;
  }
  TellUnlistedModules(directory);
}

}  // namespace

void CIntegrationManager::Discover() {
  const std::string directory = GetIntegrationDirectory();
  const std::string catalogue = GetIntegrationGuidFileName();

  RefreshCatalogue(directory);

  platform::xmldom::Document document;
  if (FAILED(document.Create())) {
    Tell(fmt::format("Failure creating MSXML2::IXMLDOMDocumentPtr to read file, {}.", catalogue));
    return;
  }

  // Builds the proxy of an entry and registers it under its type (`*type`).
  // A constructor that raises leaves nothing behind: the proxy is not
  // registered and the unique_ptr has nothing to free. A proxy rejected for
  // repeating the type of an earlier one takes that one with it: neither
  // stays registered. The earlier proxy may already be in the host's hands
  // (when the host runs discovery again), so it is retired rather than
  // destroyed at once. The registered proxy, or null.
  const auto RegisterProxy = [this](const std::string& progId, const std::string& iid,
                                    const std::string& dllPath,
                                    std::string* type) -> CIntegration* {
    bool success = false;
    auto created =
        std::make_unique<CIntegration>(progId, iid, dllPath, success, &ManagerRegistry());
    *type = created->GetType();
    if (success) {
      CIntegration* registered = created.release();
      StoreIntegration(*type, registered);
      return registered;
    }
    const auto earlier = m_maps.integrations.find(*type);
    if (earlier != m_maps.integrations.end()) {
      m_maps.retiredIntegrations.emplace_back(earlier->second);
      m_maps.integrations.erase(earlier);
    }
    return nullptr;
  };

  try {
    if (!document.Load(catalogue)) {
      Tell(fmt::format("Failure reading file, {}.", catalogue));
      return;
    }
    const Node root = document.DocumentElement();
    if (root.IsNull()) return;

    for (Node entry = root.FirstChild(); !entry.IsNull(); entry = entry.NextSibling()) {
      std::array<std::string, kFieldCount> text;
      std::string type;
      // The proxy that stays registered for this entry, if any; the flags
      // are set on it alone.
      CIntegration* registered = nullptr;
      Node node;
      for (std::size_t i = 0; i < kFieldCount; ++i) {
        const CatalogueField& field = kCatalogueFields[i];
        node = i == 0 ? entry.FirstChild() : node.NextSibling();
        if (node.IsNull()) {
          if (field.whenMissing == WhenMissing::kNextEntry) {
            if (registered != nullptr) {
              registered->EnablePreErrorAction(false);
              registered->EnablePostErrorAction(false);
            }
            break;
          }
          if (i == 0) {
            Tell(fmt::format("Missing ProgId entry in file, {}.", catalogue));
          } else {
            TellMissingField(field.name, catalogue, text[kProgId]);
          }
          if (field.whenMissing == WhenMissing::kEndReading) return;
          // kRaise: the text of the missing node is taken below, which raises.
        }
        text[i] = node.Text();
        switch (i) {
          case kDllPath:
            registered = RegisterProxy(text[kProgId], text[kIid], text[kDllPath], &type);
            break;
          case kAssemblyChangeIid:
            if (registered != nullptr &&
                !platform::text::EqualsIgnoreCase(text[kAssemblyChangeProgId], "none") &&
                !registered->CreateAssemblyChangeDeviceInterface(text[kAssemblyChangeProgId],
                                                                 text[kAssemblyChangeIid])) {
              // Registered in this very pass and never handed out: destroyed now.
              const auto it = m_maps.integrations.find(type);
              if (it != m_maps.integrations.end() && it->second == registered) {
                m_maps.integrations.erase(it);
              }
              delete registered;
              registered = nullptr;
            }
            break;
          case kPreErrorAction:
            if (registered != nullptr) registered->EnablePreErrorAction(IsTrueFlag(text[i]));
            break;
          case kPostErrorAction:
            if (registered != nullptr) registered->EnablePostErrorAction(IsTrueFlag(text[i]));
            break;
          case kErrorResponseOptions:
            if (registered != nullptr) {
              registered->SetSupportsGetErrorResponseOptions(IsTrueFlag(text[i]));
            }
            break;
          default:
            break;
        }
      }
    }
  } catch (const platform::com::ComError& error) {
    Tell(fmt::format("COM error processing file, {}, description: {}", catalogue,
                     error.Description()));
  }
}
