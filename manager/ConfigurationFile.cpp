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
#include <string_view>
#include <unordered_map>

#include "manager/IntegrationManager.h"
#include "manager/SetupAudit.h"
#include "platform/com/Bstr.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/portkit/SerialPortList.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/BstrText.h"
#include "support/TextScanner.h"
#include "support/XMLParser.h"

namespace {

using platform::com::Bstr;
using platform::com::ComError;

// Calls `piece` with each part of the file that the load keeps, in order:
// the text between line feeds, each piece without the carriage returns at
// its end, so that the pieces joined are the file's lines without their line
// ends. A CR LF inside a value reached the disk as CR CR LF, so every CR
// right before the line feed belongs to the line end and a setup's line
// breaks are dropped whole.
template <typename Piece>
void ForEachLine(std::string_view bytes, Piece piece) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::size_t length = end - start;
    while (length > 0 && bytes[start + length - 1] == '\r') --length;
    if (length > 0) piece(bytes.substr(start, length));
    start = end + 1;
  }
}

// The file's lines joined as the scanner's text, and whether that text is
// empty. A plain ASCII file (nearly every one) is widened line by line
// straight into the text; any other goes through 8-bit text first.
Bstr JoinLines(std::string_view bytes, bool* empty) {
  std::size_t length = 0;
  unsigned char bits = 0;
  ForEachLine(bytes, [&](std::string_view line) {
    length += line.size();
    for (const char c : line) bits |= static_cast<unsigned char>(c);
  });
  *empty = length == 0;
  if (bits >= 0x80) {
    std::string text;
    text.reserve(length);
    ForEachLine(bytes, [&](std::string_view line) { text.append(line); });
    return Bstr::FromUtf8(text);
  }
  Bstr text = Bstr::Attach(SysAllocStringLen(nullptr, static_cast<std::uint32_t>(length)));
  if (text.IsNull()) return text;
  char16_t* to = text.get();
  ForEachLine(bytes, [&](std::string_view line) {
    const auto* __restrict from = reinterpret_cast<const unsigned char*>(line.data());
    char16_t* __restrict out = to;
    for (std::size_t i = 0; i < line.size(); ++i) out[i] = from[i];
    to += line.size();
  });
  return text;
}

// Appends `value` to a text that is written as it stands, with every line
// feed as CR LF, as text-mode writing puts it.
void AppendTextMode(std::string& out, std::string_view value) {
  std::size_t start = 0;
  while (true) {
    const std::size_t lineFeed = value.find('\n', start);
    if (lineFeed == std::string_view::npos) {
      out.append(value.data() + start, value.size() - start);
      return;
    }
    out.append(value.data() + start, lineFeed - start);
    out += "\r\n";
    start = lineFeed + 1;
  }
}

// The whole file text and the scanner operations that the load performs on
// it. A failing call raises ComError with the scanner's result code (E_POINTER
// when there is no scanner), except TagElement, whose failure the load treats
// as missing data.
class ConfigurationScanner final {
 public:
  ConfigurationScanner(ITextScanner* scanner, Bstr text)
      : scanner_(scanner), text_(std::move(text)) {}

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
    return support::ToText(content);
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
    *element = support::ToText(result);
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
  // The text is built as it reaches the disk (text mode: every line feed as
  // CR LF) in one buffer, and each integration's component path is made once.
  setup_audit::SaveAudit audit(GetFilePath());
  std::string text;
  text.reserve(64 + m_maps.devices.size() * 512);
  std::unordered_map<const CIntegration*, std::string> paths;
  const auto put = [&text](std::string_view piece) { AppendTextMode(text, piece); };
  put("<Devices>\n");
  for (const auto& [key, device] : m_maps.devices) {
    // A device whose integration is no longer registered (one added for an
    // integration outside the map) is written with an empty DllName.
    const CIntegration* integration = FindIntegration(device->GetIntegrationType());
    std::string* path = nullptr;
    if (integration != nullptr) {
      auto [it, added] = paths.try_emplace(integration);
      if (added) it->second = integration->GetPath();
      path = &it->second;
    }
    put("\t<Device>\n\t\t<Type>");
    put(device->m_integrationType);
    put("</Type>\n\t\t<InstanceName>");
    put(device->m_instanceName);
    put("</InstanceName>\n\t\t<DllName>");
    if (path != nullptr) put(*path);
    put("</DllName>\n\t\t<Connection>");
    put(device->m_connection);
    put("</Connection>\n\t\t<DeckPosition>");
    put(device->GetDeckPlate());
    put("</DeckPosition>\n\t\t<SetupInfoRoot>");
    put(device->m_setupInfo);
    put("</SetupInfoRoot>\n\t</Device>\n");
    Audit(device->m_integrationType, device->m_instanceName, device->m_previousSetupInfo,
          device->m_setupInfo);
  }
  put("</Devices>");
  // The new text replaces the file only once it is completely on disk, so a
  // crash or a full disk during the save leaves the previous configuration
  // whole. A save that cannot be completed is silent, as one that cannot
  // open the file.
  audit.Close(text);
  audit.Outcome(platform::file::ReplaceAtomically(GetFilePath(), text), text);
  return true;
}

bool CIntegrationManager::Load() {
  // Devices the host may still hold are retired, not destroyed.
  for (auto& [key, device] : m_maps.devices) m_maps.retiredDevices.emplace_back(device);
  m_maps.devices.clear();

  const std::string path = GetFilePath();
  bool empty = true;
  Bstr text;
  {
    std::string bytes;
    if (platform::file::ReadBytes(path, &bytes)) text = JoinLines(bytes, &empty);
  }

  CXMLParser parser;
  if (empty) return true;

  ConfigurationScanner scanner(parser.GetScanner(), std::move(text));
  const TagNames tags;
  const auto tell = [](const std::string& message) {
    platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain, message);
  };
  // An element found at `found` belongs to the device read now unless it
  // lies beyond the start of the next device.
  const auto missing = [](std::int32_t found, std::int32_t next) {
    return found <= 0 || (next != 0 && found > next);
  };

  std::string lastType;  // the type of the entry read before, and its integration
  CIntegration* lastIntegration = nullptr;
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
      // Entries come in instance name order, so one integration's devices
      // mostly follow each other.
      if (type != lastType) {
        lastType = type;
        lastIntegration = FindIntegration(type);
      }
      CIntegration* integration = lastIntegration;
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
      std::string connection = scanner.TagText(field);
      if (connection.empty()) {
        tell(fmt::sprintf("<Connection> data not found for device %d in file %s.", number, path));
        return false;
      }
      device->m_connection = std::move(connection);

      field = scanner.FindTag(tags.deckPosition, field);
      if (missing(field, next)) {
        tell(fmt::sprintf("<DeckPosition> not found for device %d in file %s.", number, path));
        return false;
      }
      device->m_deckPlate = scanner.TagText(field);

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
      // What SetSetupInfo does to a new device whatever the enhanced-security
      // mode: it would copy the (empty) setup into the (empty) previous setup
      // while the mode is on. Asking the mode for each of thousands of
      // devices costs more than the rest of their reading.
      device->m_setupInfo = std::move(setupInfo);

      CIntegrationDevice* registered = device.release();
      // A file that Save wrote lists its devices in the map's order: each is
      // then placed at the map's end at once.
      if (m_maps.devices.empty() || m_maps.devices.rbegin()->first < instanceName) {
        m_maps.devices.emplace_hint(m_maps.devices.end(), instanceName, registered);
      } else {
        StoreDevice(instanceName, registered);
      }
      registered->m_name = integration->m_type;  // its GetName()
      return true;
    };
    // The next Device element is the one found for `next`: the scanner's
    // answer depends on the position and the text alone.
    if (read()) {
      position = next;
    } else {
      device.reset();
      position = field = next;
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
