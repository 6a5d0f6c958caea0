// The device configuration file "Integrations.xml" in the integration
// directory: CIntegrationManager::Load, Save, Cancel and GetFilePath.
//
// The library writes the file itself in one fixed layout and reads it back
// with the text scanner after joining its lines:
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
// Every line end reaches the disk as CR LF. The single-line fields are
// escaped and the setup is written as it stands, refused when it would break
// the layout (support/ConfigurationFileText.h). The reader finds the elements
// of a device one after the other, the first from the entry's own start and
// each further one from where the previous element was found, so they must
// come in the order above (DllName, which it does not need, may stand
// anywhere).

#include <fmt/printf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "manager/IntegrationManager.h"
#include "manager/ConfigurationFileHistory.h"
#include "support/ConfigurationFileText.h"
#include "manager/SetupAudit.h"
#include "platform/com/Bstr.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/portkit/SerialPortList.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/BstrText.h"
#include "support/MapValues.h"
#include "support/TextScanner.h"
#include "support/XMLParser.h"

namespace {

using platform::com::Bstr;
using platform::com::ComError;
using configuration_text::EscapeField;
using configuration_text::SetupKeepsStructure;
using configuration_text::UnescapeField;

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

// The bytes that EscapeField replaces.
struct EscapedBytes {
  bool table[256] = {};
  constexpr EscapedBytes() {
    for (const char c : {'&', '<', '>', '\r', '\n'}) table[static_cast<unsigned char>(c)] = true;
  }
};
constexpr EscapedBytes kEscapedBytes;

// Appends `value` escaped as EscapeField escapes it; a value with nothing to
// escape (nearly every one) is appended as it stands.
void AppendEscaped(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (kEscapedBytes.table[static_cast<unsigned char>(c)]) {
      out.append(EscapeField(value));
      return;
    }
  }
  out.append(value);
}

// Asks for the cache line at `address`, which the caller reads soon.
inline void Prefetch(const void* address) { __builtin_prefetch(address); }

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

// The hash that tells whether the file still holds what the manager last
// read or wrote: 64 bits over every byte and the length, four lanes of
// multiply and rotate that run side by side (several bytes a cycle; the
// file is hashed at every load and save).
std::uint64_t ContentHash(std::string_view bytes) {
  constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
  const auto rotate = [](std::uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); };
  const auto word = [&bytes](std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  };
  const auto round = [&](std::uint64_t lane, std::uint64_t input) {
    return rotate(lane + input * kPrime2, 31) * kPrime1;
  };
  std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  std::size_t at = 0;
  for (; at + 32 <= bytes.size(); at += 32) {
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = round(lanes[lane], word(at + 8 * lane));
  }
  std::uint64_t hash = rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) +
                       rotate(lanes[3], 18) + bytes.size();
  for (; at + 8 <= bytes.size(); at += 8) hash = rotate(hash ^ round(0, word(at)), 27) * kPrime1 + kPrime3;
  for (; at < bytes.size(); ++at) {
    hash = rotate(hash ^ (static_cast<unsigned char>(bytes[at]) * kPrime3), 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

// How long a save waits for another process's configuration lock.
constexpr int kSaveLockWaitMilliseconds = 10000;

// Reads the configuration file: its bytes into `*bytes` and what it was into
// `*state`. For a file that cannot be read, the reason is in `*bytes`.
template <typename State>
void ReadConfiguration(const std::string& path, State* state, std::string* bytes) {
  using Kind = typename State::Kind;
  const platform::file::ReadStatus status =
      platform::file::ReadRegularFile(path, CIntegrationManager::kMaxConfigurationBytes, bytes);
  *state = State{};
  if (status == platform::file::ReadStatus::kRead) {
    state->kind = Kind::kRead;
    state->size = bytes->size();
    state->hash = static_cast<std::size_t>(ContentHash(*bytes));
  } else if (status == platform::file::ReadStatus::kMissing) {
    state->kind = Kind::kMissing;
  } else {
    state->kind = Kind::kUnreadable;
    *bytes = "the file is " + platform::file::Describe(status);
  }
}

constexpr bool kRefuseEmpty = true;
constexpr bool kAcceptEmpty = false;

// The reading of one device entry, which starts at the Device element at
// `position` and ends where the next one (at `next`, 0 for none) begins. An
// element found beyond `next` belongs to a later entry and counts as missing.
class EntryReader final {
 public:
  EntryReader(ConfigurationScanner& scanner, std::int32_t position, std::int32_t next,
              int number, const std::string& path)
      : scanner_(scanner), position_(position), next_(next), number_(number), path_(path) {}

  // Finds the element `tag` from `*from`, moves `*from` to it and stores its
  // text (escapes decoded) in `*value`. False, with the entry's message, when
  // it is missing, or when it is empty and `refuseEmpty`.
  bool Field(const Bstr& tag, const char* label, bool refuseEmpty, std::int32_t* from,
             std::string* value) {
    *from = scanner_.FindTag(tag, *from);
    if (Missing(*from)) return Drop(fmt::sprintf("%s not found for device %d in file %s.", label,
                                                 number_, path_));
    *value = UnescapeField(scanner_.TagText(*from));
    if (refuseEmpty && value->empty()) {
      return Drop(
          fmt::sprintf("%s data not found for device %d in file %s.", label, number_, path_));
    }
    return true;
  }

  // The setup element searched from `from` (the DeckPosition element): its
  // content, written as it stands. Refused when missing, empty, or when it
  // would not read back as the same content once saved.
  bool Setup(const Bstr& tag, std::int32_t from, std::string* setup) {
    const std::int32_t at = scanner_.FindTag(tag, from);
    if (Missing(at)) {
      return Drop(fmt::sprintf("<SetupInfoRoot> not found for device %d in file %s.", number_,
                               path_));
    }
    if (scanner_.FindTagEnd(tag, from) == from) {
      return Drop(fmt::sprintf("<SetupInfoRoot> data not found for device %d in file %s.",
                               number_, path_));
    }
    // The element's content exactly, between its own start and end tag.
    *setup = scanner_.TagText(at);
    if (!SetupKeepsStructure(*setup)) {
      return Drop(fmt::sprintf(
          "<SetupInfoRoot> data closes an element it did not open or leaves one open for "
          "device %d in file %s.",
          number_, path_));
    }
    return true;
  }

  // Records why the entry is dropped; always false.
  bool Drop(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }
  const std::string& Reason() const { return reason_; }

  // What is known of a dropped entry: the names it holds before the next
  // entry, and its text.
  CIntegrationManager::DroppedDevice Describe(const TagNames& tags) {
    CIntegrationManager::DroppedDevice dropped;
    dropped.instanceName = TextWithin(tags.instanceName);
    dropped.integrationType = TextWithin(tags.type);
    scanner_.TagElement(tags.device, position_, &dropped.entry);
    dropped.reason = reason_;
    return dropped;
  }

 private:
  bool Missing(std::int32_t found) const {
    return found <= 0 || found < position_ || (next_ != 0 && found > next_);
  }

  std::string TextWithin(const Bstr& tag) {
    const std::int32_t at = scanner_.FindTag(tag, position_);
    return Missing(at) ? std::string() : UnescapeField(scanner_.TagText(at));
  }

  ConfigurationScanner& scanner_;
  std::int32_t position_;
  std::int32_t next_;
  int number_;
  const std::string& path_;
  std::string reason_;
};

}  // namespace

std::string CIntegrationManager::GetFilePath() {
  return platform::path::Join(GetIntegrationDirectory(), "Integrations.xml");
}

bool CIntegrationManager::Save() {
  // The text is built as it reaches the disk (text mode: every line feed as
  // CR LF) in one buffer: the layout's own pieces are written in that form
  // already, an escaped field holds no line feed, and only a setup is
  // scanned for line feeds. Each run of devices of one type looks its
  // integration up once, and each integration's component path is escaped
  // once.
  setup_audit::SaveAudit audit(GetFilePath());
  const bool auditOn = audit.On();
  std::string text;
  text.reserve(64 + m_maps.devices.size() * 512);
  std::unordered_map<const CIntegration*, std::string> paths;
  // The devices in map order, so that each can be asked for some places
  // ahead of its turn: after a load or an edit little of them is in the
  // cache, and a save that waited for each device in turn would spend most
  // of its time waiting.
  std::vector<CIntegrationDevice*> devices;
  support::MapValuesInOrder(m_maps.devices, devices);
  constexpr std::size_t kAhead = 8;
  text.append("<Devices>\r\n");
  const std::string* lastType = nullptr;
  const std::string* dllName = nullptr;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i + kAhead < devices.size()) {
      const CIntegrationDevice* ahead = devices[i + kAhead];
      Prefetch(&ahead->m_instanceName);
      Prefetch(&ahead->m_deckPlate);
      Prefetch(&ahead->m_integrationType);
      Prefetch(&ahead->m_previousSetupInfo);
    }
    if (i + kAhead / 2 < devices.size()) Prefetch(devices[i + kAhead / 2]->m_setupInfo.data());
    CIntegrationDevice* device = devices[i];
    if (lastType == nullptr || *lastType != device->m_integrationType) {
      lastType = &device->m_integrationType;
      // A device whose integration is no longer registered (one added for an
      // integration outside the map) is written with an empty DllName.
      const CIntegration* integration = FindIntegration(device->m_integrationType);
      dllName = nullptr;
      if (integration != nullptr) {
        auto [it, added] = paths.try_emplace(integration);
        if (added) it->second = EscapeField(integration->GetPath());
        dllName = &it->second;
      }
    }
    text.append("\t<Device>\r\n\t\t<Type>");
    AppendEscaped(text, device->m_integrationType);
    text.append("</Type>\r\n\t\t<InstanceName>");
    AppendEscaped(text, device->m_instanceName);
    text.append("</InstanceName>\r\n\t\t<DllName>");
    if (dllName != nullptr) text.append(*dllName);
    text.append("</DllName>\r\n\t\t<Connection>");
    AppendEscaped(text, device->m_connection);
    text.append("</Connection>\r\n\t\t<DeckPosition>");
    AppendEscaped(text, device->GetDeckPlate());
    text.append("</DeckPosition>\r\n\t\t<SetupInfoRoot>");
    AppendTextMode(text, device->m_setupInfo);
    text.append("</SetupInfoRoot>\r\n\t</Device>\r\n");
    // Without enhanced security the audit records nothing.
    if (auditOn) {
      AuditSetup(auditOn, device->m_integrationType, device->m_instanceName,
                 device->m_previousSetupInfo, device->m_setupInfo);
    }
  }
  text.append("</Devices>");
  // The new text replaces the file only once it is completely on disk, so a
  // crash or a full disk during the save leaves the previous configuration
  // whole; a save that did not replace the file says so.
  const std::string path = GetFilePath();
  audit.Close(text, m_droppedDevices);
  std::string reason;
  const bool replaced = ReplaceFile(path, text, &reason);
  audit.Outcome(replaced, text);
  if (!replaced) {
    platform::ui::ShowMessageBox(
        platform::ui::MessageBoxStyle::kPlain,
        fmt::sprintf("The device configuration was not saved to %s: %s.", path, reason));
    return false;
  }
  return true;
}

std::string CIntegrationManager::GetConfigurationLockPath() {
  return platform::path::Join(GetIntegrationDirectory(), "Integrations.xml.lock");
}

bool CIntegrationManager::ReplaceFile(const std::string& path, const std::string& text,
                                      std::string* reason) {
  // Between the comparison and the replacement no other process that
  // follows the lock can change the file.
  const platform::file::FileLock lock(GetConfigurationLockPath(), kSaveLockWaitMilliseconds);
  if (!lock.Held()) {
    *reason = "the configuration lock " + GetConfigurationLockPath() + " is " + lock.Error();
    return false;
  }
  configuration_history::RemoveLeftovers(path + ".history");
  FileState current;
  std::string bytes;
  ReadConfiguration(path, &current, &bytes);
  if (current.kind == FileState::Kind::kUnreadable) {
    *reason = bytes;
    return false;
  }
  if (!(current == m_file)) {
    *reason =
        "the file was changed by another program since it was read; load it again (cancel) "
        "and repeat the change";
    return false;
  }
  const bool unchanged = current.kind == FileState::Kind::kRead && bytes == text;
  if (current.kind == FileState::Kind::kRead && !unchanged &&
      !configuration_history::Keep(path + ".history", bytes, configuration_history::Limit(),
                                   reason)) {
    return false;
  }
  // A save that changes nothing (the bytes were just compared) knows the
  // hash of its text already.
  if (!platform::file::ReplaceAtomically(path, text, reason)) return false;
  m_file.kind = FileState::Kind::kRead;
  m_file.size = text.size();
  m_file.hash = unchanged ? current.hash : static_cast<std::size_t>(ContentHash(text));
  return true;
}

bool CIntegrationManager::Load() {
  // Devices the host may still hold are retired, not destroyed.
  for (auto& [key, device] : m_maps.devices) m_maps.retiredDevices.emplace_back(device);
  m_maps.devices.clear();
  ForgetSuffixes();
  m_droppedDevices.clear();

  const std::string path = GetFilePath();
  bool empty = true;
  Bstr text;
  {
    std::string bytes;
    ReadConfiguration(path, &m_file, &bytes);
    if (m_file.kind == FileState::Kind::kRead) text = JoinLines(bytes, &empty);
  }

  CXMLParser parser;
  if (empty) return true;

  ConfigurationScanner scanner(parser.GetScanner(), std::move(text));
  const TagNames tags;

  std::string lastType;  // the type of the entry read before, and its integration
  CIntegration* lastIntegration = nullptr;
  int number = 0;
  std::int32_t position = scanner.FindTag(tags.device, 0);  // the Device element being read
  while (position > 0) {
    auto device = std::make_unique<CIntegrationDevice>();
    const std::int32_t next = scanner.FindNextTag(position);
    ++number;
    EntryReader entry(scanner, position, next, number, path);
    // Reads the entry into `device`; false when it is dropped, with the
    // reason in entry.Reason().
    const auto read = [&]() -> CIntegration* {
      // Every search of an entry starts at the entry's own start, so
      // elements inside the previous entry's setup are never taken for
      // this entry's.
      std::int32_t field = position;
      std::string type;
      if (!entry.Field(tags.type, "<Type>", kRefuseEmpty, &field, &type)) return nullptr;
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
        const std::string fileName = at > 0 ? UnescapeField(scanner.TagText(at)) : std::string();
        at = scanner.FindTag(tags.instanceName, position);
        const std::string instanceName =
            at > 0 ? UnescapeField(scanner.TagText(at)) : std::string();
        entry.Drop(
            fmt::sprintf("For the integration named '%s', of type '%s',\nthe file '%s' is "
                         "missing, or the integration's COM CoClass could not be created.",
                         instanceName, type, fileName));
        return nullptr;
      }
      std::string instanceName;
      if (!entry.Field(tags.instanceName, "<InstanceName>", kRefuseEmpty, &field, &instanceName)) {
        return nullptr;
      }
      device->SetInstanceName(instanceName);
      if (!entry.Field(tags.connection, "<Connection>", kRefuseEmpty, &field,
                       &device->m_connection) ||
          !entry.Field(tags.deckPosition, "<DeckPosition>", kAcceptEmpty, &field,
                       &device->m_deckPlate)) {
        return nullptr;
      }
      // What SetSetupInfo does to a new device whatever the enhanced-security
      // mode: it would copy the (empty) setup into the (empty) previous setup
      // while the mode is on. Asking the mode for each of thousands of
      // devices costs more than the rest of their reading.
      if (!entry.Setup(tags.setupInfoRoot, field, &device->m_setupInfo)) return nullptr;
      return integration;
    };
    if (CIntegration* integration = read()) {
      CIntegrationDevice* registered = device.release();
      const std::string& instanceName = registered->m_instanceName;
      // A file that Save wrote lists its devices in the map's order: each is
      // then placed at the map's end at once.
      if (m_maps.devices.empty() || m_maps.devices.rbegin()->first < instanceName) {
        m_maps.devices.emplace_hint(m_maps.devices.end(), instanceName, registered);
      } else {
        StoreDevice(instanceName, registered);
      }
      registered->m_name = integration->m_type;  // its GetName()
    } else {
      platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain, entry.Reason());
      m_droppedDevices.push_back(entry.Describe(tags));
    }
    // The next Device element is the one found for `next`: the scanner's
    // answer depends on the position and the text alone.
    position = next;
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
