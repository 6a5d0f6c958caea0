// The device configuration file "Integrations.xml" in the integration
// directory: CIntegrationManager::Load, Save, Cancel and GetFilePath.
//
// The library writes the file itself in one fixed layout, without escaping,
// and reads it back with the text scanner after joining its lines:
//
//   <Devices>
//   \t<Device>
//   \t\t<Type>...</Type>
//   \t\t<InstanceName>...</InstanceName>
//   \t\t<DllName>...</DllName>
//   \t\t<Connection>...</Connection>
//   \t\t<DeckPosition>...</DeckPosition>
//   \t\t<SetupInfoRoot>...</SetupInfoRoot>
//   \t</Device>
//   </Devices>                      (no line end after the last line)
//
// Every line end reaches the disk as CR LF. The reader finds the elements of
// a device one after the other, each search starting where the previous
// element was found, so they must come in the order above (DllName, which it
// does not need, may stand anywhere).

#include <fmt/printf.h>

#include <memory>
#include <string>
#include <vector>

#include "manager/IntegrationManager.h"
#include "platform/com/Bstr.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/portkit/SerialPortList.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/TextScanner.h"
#include "support/XMLParser.h"

namespace {

using platform::com::Bstr;
using platform::com::ComError;

// The whole file text and the scanner operations that the load performs on
// it. A failing call raises ComError with the scanner's result code (E_POINTER
// when there is no scanner), except TagElement, whose failure the load treats
// as missing data.
class ConfigurationScanner final {
 public:
  ConfigurationScanner(ITextScanner* scanner, const std::string& text)
      : scanner_(scanner), text_(Bstr::FromUtf8(text)) {}

  std::int32_t FindTag(const Bstr& tagName, std::int32_t start) {
    BSTR name = tagName.get();
    BSTR text = text_.get();
    std::int32_t position = 0;
    Check(Scanner().FindTag(&name, &text, &start, &position), "FindTag");
    return position;
  }

  std::int32_t FindNextTag(std::int32_t position) {
    BSTR text = text_.get();
    std::int32_t next = 0;
    Check(Scanner().FindNextTag(&position, &text, &next), "FindNextTag");
    return next;
  }

  std::string TagText(std::int32_t position) {
    BSTR text = text_.get();
    Bstr content;
    Check(Scanner().TagText(&position, &text, content.out()), "TagText");
    return content.ToUtf8();
  }

  std::int32_t FindTagEnd(const Bstr& tagName, std::int32_t start) {
    BSTR text = text_.get();
    BSTR name = tagName.get();
    std::int32_t end = 0;
    Check(Scanner().FindTagEnd(&text, &name, &start, &end), "FindTagEnd");
    return end;
  }

  // False when the call fails or hands back no element.
  bool TagElement(const Bstr& tagName, std::int32_t start, std::string* element) {
    BSTR text = text_.get();
    BSTR name = tagName.get();
    Bstr result;
    if (FAILED(Scanner().TagElement(&text, &name, start, result.out())) || result.IsNull()) {
      return false;
    }
    *element = result.ToUtf8();
    return true;
  }

 private:
  ITextScanner& Scanner() {
    if (scanner_ == nullptr) {
      throw ComError(E_POINTER, "no text scanner to read the device configuration file");
    }
    return *scanner_;
  }

  static void Check(HRESULT hr, const char* operation) {
    if (FAILED(hr)) {
      throw ComError(
          hr, fmt::sprintf("text scanner %s failed on the device configuration file", operation));
    }
  }

  ITextScanner* scanner_;
  Bstr text_;
};

// The tag names the load searches for, as the scanner takes them.
struct TagNames {
  Bstr device = Bstr::FromUtf8("Device");
  Bstr type = Bstr::FromUtf8("Type");
  Bstr instanceName = Bstr::FromUtf8("InstanceName");
  Bstr dllName = Bstr::FromUtf8("DllName");
  Bstr connection = Bstr::FromUtf8("Connection");
  Bstr deckPosition = Bstr::FromUtf8("DeckPosition");
  Bstr setupInfoRoot = Bstr::FromUtf8("SetupInfoRoot");
};

// Removes the first occurrence of `part`, if any.
void EraseFirst(std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  if (at != std::string::npos) text.erase(at, part.size());
}

}  // namespace

std::string CIntegrationManager::GetFilePath() {
  return platform::path::Join(GetIntegrationDirectory(), "Integrations.xml");
}

bool CIntegrationManager::Save() {
  std::string text = "<Devices>\n";
  for (const auto& [key, device] : m_maps.devices) {
    // A device whose integration is no longer registered (one added for an
    // integration outside the map) is written with an empty DllName.
    const CIntegration* integration = FindIntegration(device->GetIntegrationType());
    text += "\t<Device>\n\t\t";
    text += "<Type>" + device->GetIntegrationType() + "</Type>\n\t\t";
    text += "<InstanceName>" + device->GetInstanceName() + "</InstanceName>\n\t\t";
    text += "<DllName>" + (integration != nullptr ? integration->GetPath() : std::string()) +
            "</DllName>\n\t\t";
    text += "<Connection>" + device->GetConnection() + "</Connection>\n\t\t";
    text += "<DeckPosition>" + device->GetDeckPlate() + "</DeckPosition>\n\t\t";
    text += "<SetupInfoRoot>" + device->GetSetupInfo() + "</SetupInfoRoot>\n";
    text += "\t</Device>\n";
    Audit(device->GetIntegrationType(), device->GetInstanceName(), device->m_previousSetupInfo,
          device->GetSetupInfo());
  }
  text += "</Devices>";
  // The new text replaces the file only once it is completely on disk, so a
  // crash or a full disk during the save leaves the previous configuration
  // whole. A save that cannot be completed is silent, as one that cannot
  // open the file.
  platform::file::ReplaceTextAtomically(GetFilePath(), text);
  return true;
}

bool CIntegrationManager::Load() {
  // Devices the host may still hold are retired, not destroyed.
  for (auto& [key, device] : m_maps.devices) m_maps.retiredDevices.emplace_back(device);
  m_maps.devices.clear();

  const std::string path = GetFilePath();
  std::string text;
  {
    std::vector<std::string> lines;
    if (platform::file::ReadTextLines(path, &lines)) {
      // A CR LF inside a value reached the disk as CR CR LF; every CR right
      // before the line feed belongs to the line end, so a setup's line
      // breaks are dropped whole.
      for (const std::string& line : lines) {
        std::size_t length = line.size();
        while (length > 0 && line[length - 1] == '\r') --length;
        text.append(line, 0, length);
      }
    }
  }

  CXMLParser parser;
  if (text.empty()) return true;

  ConfigurationScanner scanner(parser.GetScanner(), text);
  const TagNames tags;
  const auto tell = [](const std::string& message) {
    platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain, message);
  };
  // An element found at `found` belongs to the device read now unless it
  // lies beyond the start of the next device.
  const auto missing = [](std::int32_t found, std::int32_t next) {
    return found <= 0 || (next != 0 && found > next);
  };

  std::int32_t position = 0;  // the Device element being read
  std::int32_t field = 0;     // where the search for the next element starts
  int number = 0;
  position = scanner.FindTag(tags.device, position);
  while (position > 0) {
    auto device = std::make_unique<CIntegrationDevice>();
    const std::int32_t next = scanner.FindNextTag(position);
    ++number;
    // Reads the entry; false when it is dropped (its message shown).
    const auto read = [&]() -> bool {
      field = scanner.FindTag(tags.type, field);
      if (missing(field, next)) {
        tell(fmt::sprintf("<Type> not found for device %d in file %s.", number, path));
        return false;
      }
      const std::string type = scanner.TagText(field);
      if (type.empty()) {
        tell(fmt::sprintf("<Type> data not found for device %d in file %s.", number, path));
        return false;
      }
      device->SetIntegrationType(type);
      CIntegration* integration = FindIntegration(type);
      if (integration == nullptr) {
        std::int32_t at = scanner.FindTag(tags.dllName, position);
        const std::string fileName = at > 0 ? scanner.TagText(at) : std::string();
        at = scanner.FindTag(tags.instanceName, position);
        const std::string instanceName = at > 0 ? scanner.TagText(at) : std::string();
        tell(
            fmt::sprintf("For the integration named '%s', of type '%s',\nthe file '%s' is "
                         "missing, or the integration's COM CoClass could not be created.",
                         instanceName, type, fileName));
        return false;
      }

      field = scanner.FindTag(tags.instanceName, field);
      if (missing(field, next)) {
        tell(fmt::sprintf("<InstanceName> not found for device %d in file %s.", number, path));
        return false;
      }
      const std::string instanceName = scanner.TagText(field);
      if (instanceName.empty()) {
        tell(fmt::sprintf("<InstanceName> data not found for device %d in file %s.", number, path));
        return false;
      }
      device->SetInstanceName(instanceName);

      field = scanner.FindTag(tags.connection, field);
      if (missing(field, next)) {
        tell(fmt::sprintf("<Connection> not found for device %d in file %s.", number, path));
        return false;
      }
      const std::string connection = scanner.TagText(field);
      if (connection.empty()) {
        tell(fmt::sprintf("<Connection> data not found for device %d in file %s.", number, path));
        return false;
      }
      device->SetConnection(connection);

      field = scanner.FindTag(tags.deckPosition, field);
      if (missing(field, next)) {
        tell(fmt::sprintf("<DeckPosition> not found for device %d in file %s.", number, path));
        return false;
      }
      device->SetDeckPlate(scanner.TagText(field));

      // The search for the setup starts at the DeckPosition element, which
      // stays the starting point of the next device's search.
      const std::int32_t setup = scanner.FindTag(tags.setupInfoRoot, field);
      if (missing(setup, next)) {
        tell(fmt::sprintf("<SetupInfoRoot> not found for device %d in file %s.", number, path));
        return false;
      }
      std::string setupInfo;
      if (scanner.FindTagEnd(tags.setupInfoRoot, field) == field ||
          !scanner.TagElement(tags.setupInfoRoot, field, &setupInfo)) {
        tell(
            fmt::sprintf("<SetupInfoRoot> data not found for device %d in file %s.", number, path));
        return false;
      }
      EraseFirst(setupInfo, "<SetupInfoRoot>");
      EraseFirst(setupInfo, "</SetupInfoRoot>");
      device->SetSetupInfo(setupInfo);

      CIntegrationDevice* registered = device.release();
      StoreDevice(instanceName, registered);
      registered->SetName(integration->GetName());
      return true;
    };
    if (read()) {
      position = scanner.FindNextTag(position);
    } else {
      device.reset();
      position = field = scanner.FindNextTag(position);
    }
  }

  // The serial integrations' connection lists follow the machine's ports
  // again, in the port list's own order.
  for (auto& [type, integration] : m_maps.integrations) {
    if (!platform::text::EqualsIgnoreCase(integration->GetConnectionType(), "Serial")) continue;
    const CSerialPortList ports;
    integration->m_connectionList.clear();
    for (const std::string& port : ports) integration->m_connectionList.push_back(port);
  }
  return true;
}

void CIntegrationManager::Cancel() {
  DestroyDevices();
  Load();
}
