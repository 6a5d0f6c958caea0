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
// written as they are, escaped only where markup in them would change what
// the layout reads back, and the setup is written as it stands, refused when
// it would break the layout (support/ConfigurationFileText.h). The reader finds the elements
// of a device one after the other, the first from the entry's own start and
// each further one from where the previous element was found, so they must
// come in the order above (DllName, which it does not need, may stand
// anywhere).

#include <fmt/printf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "manager/ConfigurationFileHistory.h"
#include "manager/DeviceNodes.h"
#include "manager/IntegrationManager.h"
#include "manager/IntegrationRegistry.h"
#include "manager/KeptBuffer.h"
#include "manager/SetupAudit.h"
#include "platform/com/Bstr.h"
#include "platform/com/Com.h"
#include "platform/com/ComPtr.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/portkit/SerialPortList.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/BstrText.h"
#include "support/ConfigurationFileText.h"
#include "support/MapValues.h"
#include "support/TextScanner.h"
#include "support/XMLParser.h"

namespace {

using platform::com::Bstr;
using platform::com::ComError;
using configuration_text::AppendField;
using configuration_text::SetupKeepsStructure;
using configuration_text::UnescapeField;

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

// The elements the load searches for.
enum class Tag {
  kDevice,
  kType,
  kInstanceName,
  kDllName,
  kConnection,
  kDeckPosition,
  kSetupInfoRoot
};

constexpr std::string_view kTagNames[] = {"Device",     "Type",         "InstanceName", "DllName",
                                          "Connection", "DeckPosition", "SetupInfoRoot"};

std::string_view NameOf(Tag tag) { return kTagNames[static_cast<int>(tag)]; }

// The fields of an entry in the order the load reads them, each searched
// from the one before.
constexpr Tag kEntryFields[] = {Tag::kType, Tag::kInstanceName, Tag::kConnection,
                                Tag::kDeckPosition, Tag::kSetupInfoRoot};

// The scanner operations that the load performs on the joined file text. A
// failing call raises ComError with the scanner's result code (E_POINTER when
// there is no scanner), except TagElement, whose failure the load treats as
// missing data. An element is named by what FindTag answered for it.
class EntrySource {
 public:
  virtual ~EntrySource() = default;

  // The first element `tag` whose "<" lies at or after the start position;
  // a position of 0 when there is none. An element of the entry being read
  // (the last FindNextTag's) that lies beyond the next entry may be answered
  // as none: the load counts it as missing either way.
  virtual ScannedElement FindTag(Tag tag, std::int32_t start) = 0;
  // The next Device element after the one at `position`, 0 for none.
  virtual std::int32_t FindNextTag(std::int32_t position) = 0;
  // The content of `element` as 8-bit text, viewed in the file text or held
  // in `*storage`; empty for an unclosed element.
  virtual std::string_view TagText(const ScannedElement& element, std::string* storage) = 0;
  // Whether the element `tag` that FindTag found from `start` as `element`
  // holds any data (it is closed and its content is not empty).
  virtual bool HasData(Tag tag, std::int32_t start, const ScannedElement& element) = 0;
  // The element `tag` found from `start`, as XML text. False when the call
  // fails or finds no closed element.
  virtual bool TagElement(Tag tag, std::int32_t start, std::string* element) = 0;

 protected:
  [[noreturn]] static void Fail(HRESULT hr, const char* operation) {
    throw ComError(
        hr, fmt::sprintf("text scanner %s failed on the device configuration file", operation));
  }
  static void Check(HRESULT hr, const char* operation) {
    if (FAILED(hr)) Fail(hr, operation);
  }
};

// Through the scanner interface: the whole text as one UTF-16 BSTR, and a
// BSTR for every text the scanner answers. Any scanner registered under the
// program identifier offers these calls.
class BstrEntrySource final : public EntrySource {
 public:
  BstrEntrySource(ITextScanner* scanner, Bstr text) : scanner_(scanner), text_(std::move(text)) {
    for (std::size_t k = 0; k < std::size(kTagNames); ++k) {
      names_[k] = support::ToBstr(kTagNames[k]);
    }
  }

  ScannedElement FindTag(Tag tag, std::int32_t start) override {
    BSTR name = Name(tag);
    BSTR text = text_.get();
    ScannedElement found{};
    Check(Scanner().FindTag(&name, &text, &start, &found.position), "FindTag");
    return found;
  }

  std::int32_t FindNextTag(std::int32_t position) override {
    BSTR text = text_.get();
    std::int32_t next = 0;
    Check(Scanner().FindNextTag(&position, &text, &next), "FindNextTag");
    return next;
  }

  std::string_view TagText(const ScannedElement& element, std::string* storage) override {
    BSTR text = text_.get();
    std::int32_t position = element.position;
    Bstr content;
    Check(Scanner().TagText(&position, &text, content.out()), "TagText");
    *storage = support::ToText(content);
    return *storage;
  }

  bool HasData(Tag tag, std::int32_t start, const ScannedElement&) override {
    BSTR text = text_.get();
    BSTR name = Name(tag);
    std::int32_t end = 0;
    Check(Scanner().FindTagEnd(&text, &name, &start, &end), "FindTagEnd");
    return end != start;
  }

  bool TagElement(Tag tag, std::int32_t start, std::string* element) override {
    BSTR text = text_.get();
    BSTR name = Name(tag);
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
  BSTR Name(Tag tag) const { return names_[static_cast<int>(tag)].get(); }

  ITextScanner* scanner_;
  Bstr text_;
  Bstr names_[std::size(kTagNames)];
};

// Through the text scanner's private entry interface, over the joined 8-bit
// text itself: one call reads an entry's next entry and its fields, and
// contents are views of the text. A text that is not plain ASCII has each
// value that holds other bytes converted to UTF-16 and back, as the scanner
// interface's path converts the whole text: the conversion cuts no
// character at an ASCII byte, so both give the same values.
class NarrowEntrySource final : public EntrySource {
 public:
  NarrowEntrySource(ITextScannerEntries* scanner, std::string_view text, bool plainAscii)
      : scanner_(scanner), text_(text), plainAscii_(plainAscii) {
    ScanName names[std::size(kEntryFields)];
    for (std::size_t k = 0; k < std::size(kEntryFields); ++k) {
      const std::string_view name = NameOf(kEntryFields[k]);
      names[k] = {name.data(), static_cast<std::uint32_t>(name.size())};
    }
    Check(scanner_->SetEntryNames(names, static_cast<std::uint32_t>(std::size(names))),
          "FindNextTag");
  }

  ScannedElement FindTag(Tag tag, std::int32_t start) override {
    // The fields of the entry read last, when asked for as the entry reads
    // them, come from that read.
    std::int32_t chainStart = entry_;
    for (std::size_t k = 0; entry_ != 0 && k < std::size(kEntryFields); ++k) {
      if (kEntryFields[k] == tag && start == chainStart) return Found(tag, fields_[k]);
      chainStart = fields_[k].position;
      if (chainStart == 0) break;
    }
    const std::string_view name = NameOf(tag);
    const ScanName scanName{name.data(), static_cast<std::uint32_t>(name.size())};
    ScannedElement found{};
    Check(scanner_->FindElement(text_.data(), Length(), &scanName, start, &found), "FindTag");
    return Found(tag, found);
  }

  std::int32_t FindNextTag(std::int32_t position) override {
    std::int32_t next = 0;
    entry_ = 0;
    Check(scanner_->ReadEntry(text_.data(), Length(), position, fields_, &next), "FindNextTag");
    entry_ = position;
    return next;
  }

  std::string_view TagText(const ScannedElement& element, std::string* storage) override {
    if (element.end == 0) return {};
    return Value(text_.substr(static_cast<std::size_t>(element.contentStart),
                              static_cast<std::size_t>(element.contentEnd - element.contentStart)),
                 storage);
  }

  bool HasData(Tag, std::int32_t, const ScannedElement& element) override {
    return element.end != 0 && element.contentEnd > element.contentStart;
  }

  bool TagElement(Tag tag, std::int32_t start, std::string* element) override {
    const std::string_view name = NameOf(tag);
    const ScanName scanName{name.data(), static_cast<std::uint32_t>(name.size())};
    ScannedElement found{};
    if (FAILED(scanner_->FindElement(text_.data(), Length(), &scanName, start, &found)) ||
        found.end == 0) {
      return false;
    }
    const auto open = static_cast<std::size_t>(found.position - 1);
    std::string storage;
    const std::string_view value =
        Value(text_.substr(open, static_cast<std::size_t>(found.end) - open), &storage);
    element->assign(value.data(), value.size());
    return true;
  }

 private:
  std::uint32_t Length() const { return static_cast<std::uint32_t>(text_.size()); }

  // A field that is never closed is not found, as the scanner interface's
  // FindTag answers it. A Device element that is never closed (a file cut
  // inside its last entry) is still read, so that the entry is reported
  // and kept among the dropped devices rather than lost without a word.
  static ScannedElement Found(Tag tag, const ScannedElement& element) {
    return tag == Tag::kDevice || element.end != 0 ? element : ScannedElement{};
  }

  std::string_view Value(std::string_view value, std::string* storage) const {
    if (plainAscii_ || support::IsPlainAscii(value)) return value;
    *storage = support::ToText(support::ToBstr(value));
    return *storage;
  }

  ITextScannerEntries* scanner_;
  std::string_view text_;
  bool plainAscii_;
  // The entry read last (0: none) and its fields.
  std::int32_t entry_ = 0;
  ScannedElement fields_[std::size(kEntryFields)] = {};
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

// How many bytes of its text a save builds before it hands them to the new
// file: large enough that each write is cheap, small enough that the disk
// starts early.
constexpr std::size_t kSaveWriteBytes = 1u << 20;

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
  EntryReader(EntrySource& source, std::int32_t position, std::int32_t next, int number,
              const std::string& path)
      : source_(source), position_(position), next_(next), number_(number), path_(path) {}

  // Finds the element `tag` from `*from`, moves `*from` to it and stores its
  // text (escapes decoded) in `*value`. False, with the entry's message, when
  // it is missing, or when it is empty and `refuseEmpty`.
  bool Field(Tag tag, const char* label, bool refuseEmpty, std::int32_t* from, std::string* value) {
    const ScannedElement found = source_.FindTag(tag, *from);
    *from = found.position;
    if (Missing(*from)) return Drop(fmt::sprintf("%s not found for device %d in file %s.", label,
                                                 number_, path_));
    UnescapeField(source_.TagText(found, &storage_), value);
    if (refuseEmpty && value->empty()) {
      return Drop(
          fmt::sprintf("%s data not found for device %d in file %s.", label, number_, path_));
    }
    return true;
  }

  // The setup element searched from `from` (the DeckPosition element): its
  // content, written as it stands. Refused when missing, empty, or when it
  // would not read back as the same content once saved.
  bool Setup(std::int32_t from, std::string* setup) {
    const ScannedElement found = source_.FindTag(Tag::kSetupInfoRoot, from);
    if (Missing(found.position)) {
      return Drop(fmt::sprintf("<SetupInfoRoot> not found for device %d in file %s.", number_,
                               path_));
    }
    if (!source_.HasData(Tag::kSetupInfoRoot, from, found)) {
      return Drop(fmt::sprintf("<SetupInfoRoot> data not found for device %d in file %s.",
                               number_, path_));
    }
    // The element's content exactly, between its own start and end tag.
    const std::string_view content = source_.TagText(found, &storage_);
    if (!SetupKeepsStructure(content)) {
      return Drop(fmt::sprintf(
          "<SetupInfoRoot> data closes an element it did not open or leaves one open for "
          "device %d in file %s.",
          number_, path_));
    }
    setup->assign(content.data(), content.size());
    return true;
  }

  // The text of the first element `tag` from the entry's start, not limited
  // to the entry; empty when there is none.
  std::string TextFromStart(Tag tag) {
    const ScannedElement found = source_.FindTag(tag, position_);
    std::string text;
    if (found.position > 0) UnescapeField(source_.TagText(found, &storage_), &text);
    return text;
  }

  // Records why the entry is dropped; always false.
  bool Drop(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }
  const std::string& Reason() const { return reason_; }

  // What is known of a dropped entry: the names it holds before the next
  // entry, and its text.
  CIntegrationManager::DroppedDevice Describe() {
    CIntegrationManager::DroppedDevice dropped;
    dropped.instanceName = TextWithin(Tag::kInstanceName);
    dropped.integrationType = TextWithin(Tag::kType);
    source_.TagElement(Tag::kDevice, position_, &dropped.entry);
    dropped.reason = reason_;
    return dropped;
  }

 private:
  bool Missing(std::int32_t found) const {
    return found <= 0 || found < position_ || (next_ != 0 && found > next_);
  }

  std::string TextWithin(Tag tag) {
    const ScannedElement found = source_.FindTag(tag, position_);
    std::string text;
    if (!Missing(found.position)) UnescapeField(source_.TagText(found, &storage_), &text);
    return text;
  }

  EntrySource& source_;
  std::int32_t position_;
  std::int32_t next_;
  int number_;
  const std::string& path_;
  std::string reason_;
  std::string storage_;  // a value that had to be converted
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
  const std::string path = GetFilePath();
  // The text goes to the new file's temporary in pieces as it is built, so
  // that the disk writes the first while the rest is made; the file is
  // replaced only once the whole text is there and checked (ReplaceFile). A
  // piece that cannot be written fails the replacement, and its commit says
  // why.
  platform::file::PendingReplacement replacement(path);
  std::size_t written = 0;
  std::string text;
  text.reserve(64 + m_maps.devices.size() * 512);
  std::unordered_map<const CIntegration*, std::string> paths;
  // The devices in map order, so that each can be asked for some places
  // ahead of its turn: after a load or an edit little of them is in the
  // cache, and a save that waited for each device in turn would spend most
  // of its time waiting.
  std::vector<CIntegrationDevice*> devices;
  support::MapValuesInOrder(m_maps.devices, devices);
  constexpr std::size_t kAhead = support::kPrefetchAhead;
  text.append("<Devices>\r\n");
  const std::string* lastType = nullptr;
  const std::string* dllName = nullptr;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i + kAhead < devices.size()) {
      const CIntegrationDevice* ahead = devices[i + kAhead];
      support::Prefetch(&ahead->m_instanceName);
      support::Prefetch(&ahead->m_deckPlate);
      support::Prefetch(&ahead->m_integrationType);
      support::Prefetch(&ahead->m_previousSetupInfo);
    }
    if (i + kAhead / 2 < devices.size()) {
      support::Prefetch(devices[i + kAhead / 2]->m_setupInfo.data());
    }
    CIntegrationDevice* device = devices[i];
    if (lastType == nullptr || *lastType != device->m_integrationType) {
      lastType = &device->m_integrationType;
      // A device whose integration is no longer registered (one added for an
      // integration outside the map) is written with an empty DllName.
      const CIntegration* integration = FindIntegration(device->m_integrationType);
      dllName = nullptr;
      if (integration != nullptr) {
        auto [it, added] = paths.try_emplace(integration);
        if (added) AppendField(it->second, integration->GetPath());
        dllName = &it->second;
      }
    }
    text.append("\t<Device>\r\n\t\t<Type>");
    AppendField(text, device->m_integrationType);
    text.append("</Type>\r\n\t\t<InstanceName>");
    AppendField(text, device->m_instanceName);
    text.append("</InstanceName>\r\n\t\t<DllName>");
    if (dllName != nullptr) text.append(*dllName);
    text.append("</DllName>\r\n\t\t<Connection>");
    AppendField(text, device->m_connection);
    text.append("</Connection>\r\n\t\t<DeckPosition>");
    AppendField(text, device->GetDeckPlate());
    text.append("</DeckPosition>\r\n\t\t<SetupInfoRoot>");
    AppendTextMode(text, device->m_setupInfo);
    text.append("</SetupInfoRoot>\r\n\t</Device>\r\n");
    if (text.size() - written >= kSaveWriteBytes) {
      replacement.Write(std::string_view(text).substr(written));
      written = text.size();
    }
    // Without enhanced security the audit records nothing.
    if (auditOn) {
      AuditSetup(auditOn, device->m_integrationType, device->m_instanceName,
                 device->m_previousSetupInfo, device->m_setupInfo);
    }
  }
  text.append("</Devices>");
  replacement.Write(std::string_view(text).substr(written));
  replacement.StartSync();
  // The new text replaces the file only once it is completely on disk, so a
  // crash or a full disk during the save leaves the previous configuration
  // whole; a save that did not replace the file says so.
  audit.Close(text, m_droppedDevices);
  std::string reason;
  std::string historyWarning;
  const bool replaced = ReplaceFile(path, text, replacement, &reason, &historyWarning);
  audit.Outcome(replaced, text);
  if (!replaced) {
    platform::ui::ShowMessageBox(
        platform::ui::MessageBoxStyle::kPlain,
        fmt::sprintf("The device configuration was not saved to %s: %s.", path, reason));
    return false;
  }
  // Told once the lock is let go, since a message box waits for the
  // operator.
  if (!historyWarning.empty()) {
    platform::ui::ShowMessageBox(
        platform::ui::MessageBoxStyle::kPlain,
        fmt::sprintf("The device configuration was saved to %s, but its previous version was "
                     "not kept: %s.",
                     path, historyWarning));
  }
  return true;
}

std::string CIntegrationManager::GetConfigurationLockPath() {
  return platform::path::Join(GetIntegrationDirectory(), "Integrations.xml.lock");
}

bool CIntegrationManager::ReplaceFile(const std::string& path, const std::string& text,
                                      platform::file::PendingReplacement& replacement,
                                      std::string* reason, std::string* historyWarning) {
  // Between the comparison and the replacement no other process that
  // follows the lock can change the file.
  const platform::file::FileLock lock(GetConfigurationLockPath(), kSaveLockWaitMilliseconds);
  if (!lock.Held()) {
    *reason = "the configuration lock " + GetConfigurationLockPath() + " is " + lock.Error();
    return false;
  }
  configuration_history::RemoveLeftovers(path + ".history");
  // The disk goes on writing the new text while the file in place is read
  // back and compared; the replacement takes effect only at the commit
  // below, and is discarded otherwise. What the check and the history find
  // is reported before a replacement that could not be written, as when the
  // steps ran one after the other.
  FileState current;
  std::string bytes;
  ReadConfiguration(path, &current, &bytes);
  if (current.kind == FileState::Kind::kUnreadable) {
    *reason = bytes;
    return false;
  }
  // Only what this manager read or wrote at this very path tells whether
  // another program changed it.
  if (const auto known = m_fileStates.find(path);
      known != m_fileStates.end() && !(current == known->second)) {
    *reason =
        "the file was changed by another program since it was read; load it again (cancel) "
        "and repeat the change";
    return false;
  }
  const bool unchanged = current.kind == FileState::Kind::kRead && bytes == text;
  std::string historyFailure;
  if (current.kind == FileState::Kind::kRead && !unchanged &&
      !configuration_history::Keep(path + ".history", path, bytes,
                                   configuration_history::FromEnvironment(), &historyFailure)) {
    // The file in place is then the only copy of what it holds. That is
    // no loss while every device it holds is in the new text; devices the
    // load dropped are not, and the save is refused.
    if (!m_droppedDevices.empty()) {
      *reason = historyFailure;
      return false;
    }
    *historyWarning = historyFailure;
  }
  if (!replacement.Commit()) {
    *reason = replacement.Error();
    return false;
  }
  // A save that changes nothing (the bytes were just compared) knows the
  // hash of its text already.
  m_file.kind = FileState::Kind::kRead;
  m_file.size = text.size();
  m_file.hash = unchanged ? current.hash : static_cast<std::size_t>(ContentHash(text));
  m_fileStates[path] = m_file;
  return true;
}

bool CIntegrationManager::Load() {
  // The map's nodes are reused for the devices this load registers; the
  // devices they held are retired, not destroyed (the host may still hold
  // them).
  SpareDeviceNodes<CIntegrationDevice> spareNodes(m_maps.devices, m_maps.retiredDevices);
  ForgetSuffixes();
  m_droppedDevices.clear();

  const std::string path = GetFilePath();
  // The file's bytes, joined in place: what the load reads. The devices'
  // values are taken from it as they are read, so that at no time the file
  // is held twice (in particular not as a UTF-16 copy beside its bytes) when
  // the scanner offers its entry interface.
  KeptBufferLease room(m_loadText, kKeptLoadTextBytes);
  std::string& text = room.Get();
  ReadConfiguration(path, &m_file, &text);
  m_fileStates[path] = m_file;
  bool plainAscii = true;
  if (m_file.kind == FileState::Kind::kRead) {
    // The file's lines joined in place. A CR LF inside a value reached the
    // disk as CR CR LF: every CR right before a line feed belongs to the
    // line end, and a setup's line breaks are dropped whole.
    plainAscii = configuration_text::JoinLinesInPlace(&text);
  } else {
    text.clear();
  }

  CXMLParser parser;
  if (text.empty()) return true;

  platform::com::ComPtr<ITextScannerEntries> entries;
  std::unique_ptr<EntrySource> source;
  if (ITextScanner* scanner = parser.GetScanner();
      scanner != nullptr &&
      SUCCEEDED(scanner->QueryInterface(ITextScannerEntries::kIid, entries.OutVoid())) && entries) {
    source = std::make_unique<NarrowEntrySource>(entries.Get(), text, plainAscii);
  } else {
    source = std::make_unique<BstrEntrySource>(
        parser.GetScanner(), plainAscii ? support::WidenAscii(text) : Bstr::FromUtf8(text));
    std::string().swap(text);
  }

  std::string lastType;  // the type of the entry read before, and its integration
  CIntegration* lastIntegration = nullptr;
  int number = 0;
  std::int32_t position =
      source->FindTag(Tag::kDevice, 0).position;  // the Device element being read
  while (position > 0) {
    auto device = std::make_unique<CIntegrationDevice>();
    device->SetIntegrationRegistry(&ManagerRegistry());
    const std::int32_t next = source->FindNextTag(position);
    ++number;
    EntryReader entry(*source, position, next, number, path);
    // Reads the entry into `device`; false when it is dropped, with the
    // reason in entry.Reason().
    const auto read = [&]() -> CIntegration* {
      // Every search of an entry starts at the entry's own start, so
      // elements inside the previous entry's setup are never taken for
      // this entry's.
      std::int32_t field = position;
      const std::string& type = device->m_integrationType;
      if (!entry.Field(Tag::kType, "<Type>", kRefuseEmpty, &field, &device->m_integrationType)) {
        return nullptr;
      }
      // Entries come in instance name order, so one integration's devices
      // mostly follow each other.
      if (type != lastType) {
        lastType = type;
        lastIntegration = FindIntegration(type);
      }
      CIntegration* integration = lastIntegration;
      if (integration == nullptr) {
        const std::string fileName = entry.TextFromStart(Tag::kDllName);
        const std::string instanceName = entry.TextFromStart(Tag::kInstanceName);
        entry.Drop(
            fmt::sprintf("For the integration named '%s', of type '%s',\nthe file '%s' is "
                         "missing, or the integration's COM CoClass could not be created.",
                         instanceName, type, fileName));
        return nullptr;
      }
      if (!entry.Field(Tag::kInstanceName, "<InstanceName>", kRefuseEmpty, &field,
                       &device->m_instanceName)) {
        return nullptr;
      }
      if (!entry.Field(Tag::kConnection, "<Connection>", kRefuseEmpty, &field,
                       &device->m_connection) ||
          !entry.Field(Tag::kDeckPosition, "<DeckPosition>", kAcceptEmpty, &field,
                       &device->m_deckPlate)) {
        return nullptr;
      }
      // What SetSetupInfo does to a new device whatever the enhanced-security
      // mode: it would copy the (empty) setup into the (empty) previous setup
      // while the mode is on. Asking the mode for each of thousands of
      // devices costs more than the rest of their reading.
      if (!entry.Setup(field, &device->m_setupInfo)) return nullptr;
      return integration;
    };
    if (CIntegration* integration = read()) {
      CIntegrationDevice* registered = device.release();
      registered->m_loadPosition = position;
      registered->m_loadEntry = number;
      const std::string& instanceName = registered->m_instanceName;
      // A file that Save wrote lists its devices in the map's order: each is
      // then placed at the map's end at once.
      if (m_maps.devices.empty() || m_maps.devices.rbegin()->first < instanceName) {
        spareNodes.PlaceLast(m_maps.devices, instanceName, registered);
      } else {
        // An earlier entry of the same instance name is displaced, as the
        // map holds one device per name; it is told about and kept among
        // the dropped devices, so that no save removes it unnoticed.
        if (const auto it = m_maps.devices.find(instanceName); it != m_maps.devices.end()) {
          const CIntegrationDevice& earlier = *it->second;
          CIntegrationManager::DroppedDevice shadowed;
          shadowed.instanceName = earlier.m_instanceName;
          shadowed.integrationType = earlier.m_integrationType;
          source->TagElement(Tag::kDevice, earlier.m_loadPosition, &shadowed.entry);
          shadowed.reason = fmt::sprintf(
              "<InstanceName> '%s' is given again by device %d, which replaces this entry, for "
              "device %d in file %s.",
              instanceName, number, earlier.m_loadEntry, path);
          shadowed.shadowed = true;
          platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain, shadowed.reason);
          m_droppedDevices.push_back(std::move(shadowed));
        }
        StoreDevice(instanceName, registered);
      }
      registered->m_name = integration->m_type;  // its GetName()
    } else {
      platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain, entry.Reason());
      m_droppedDevices.push_back(entry.Describe());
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
