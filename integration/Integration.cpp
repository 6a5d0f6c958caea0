// CIntegration: construction, type information, icons, capability questions
// and the record's plain operations. The device operations, the assembly
// change operations and the bitmaps live in their own files.

#include "integration/Integration.h"

#include <fmt/printf.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "integration/ComponentCall.h"
#include "integration/IntegrationRegistry.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/portkit/SerialPortList.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/ReplyValues.h"
#include "support/SortStringArray.h"
#include "support/TextScanner.h"
#include "support/XMLParser.h"

using integration::CallComponent;
using integration::ReplyOut;

namespace {

void Alert(const std::string& text, const platform::ui::MessageBoxRecord& record = {}) {
  platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kAlert, text, record);
}

// Result codes appear in messages as lower-case hexadecimal of all 32 bits.
std::uint32_t Hex(HRESULT code) { return static_cast<std::uint32_t>(code); }

// The type information a component gave lacks `what` (one tag, or a choice
// of two): the integration, named by `integration`, cannot be used.
void AlertTypeInfoLacks(std::string_view what, const std::string& integration) {
  Alert(fmt::sprintf(
      "Integration DLL error: GetIntegrationTypeInfo() did not return a value for the %s for "
      "Integration '%s'",
      what, integration));
}

// Two integrations gave the same `tag`: `first` is the one registered before.
void AlertTypeInfoDuplicate(std::string_view tag, const std::string& first,
                            const std::string& second) {
  Alert(fmt::sprintf(
      "Integration DLL error: GetIntegrationTypeInfo() returned duplicate <%s> tags from "
      "integration dlls:\n%s and\n%s",
      tag, first, second));
}

bool HoldsSeparator(const std::string& name) {
  return name.find(platform::path::kSeparator) != std::string::npos;
}

// The file a component file name designates: a bare name lies in the
// integration directory, a name with a separator is used as it stands.
std::string ResolveComponentFile(IIntegrationRegistry& registry, const std::string& name) {
  if (HoldsSeparator(name)) return name;
  return registry.IntegrationDirectory() + platform::path::kSeparator + name;
}

// Every interface whose layout the library knows. A catalogue entry that
// gives the identifier of one of them where an integration (or assembly
// change) interface is meant would have the component called through that
// interface's slots, with other arguments, and corrupt memory; such an entry
// is refused as a component that lacks the wanted interface. Identifiers the
// library does not know are the catalogue's to choose.
constexpr IID kKnownInterfaces[] = {IUnknown::kIid,      IDispatch::kIid,
                                    IClassFactory::kIid, ITextScanner::kIid,
                                    IIntegration::kIid,  IAssemblyChange::kIid};

// True when `iidText` names a known interface other than `wanted`.
bool NamesOtherInterface(const std::string& iidText, const IID& wanted) {
  IID named{};
  if (!platform::com::ParseGuid(iidText, &named) || named == wanted) return false;
  for (const IID& known : kKnownInterfaces) {
    if (named == known) return true;
  }
  return false;
}

void AlertCreationFailed(IIntegrationRegistry& registry, const std::string& progId,
                         const std::string& iid, HRESULT hr) {
  Alert(fmt::sprintf(
      "CoCreateInstance failed for CLSID: %s, IID: %s; error in file, %s, dll for ProgId %s is "
      "not registered, or not installed in GAC (hr=%x).",
      progId, iid, registry.CatalogueFileName(), progId, Hex(hr)));
}

// One capability question: asks the component on every call and reads the
// Boolean reply value of the tag named after the method. Any failure shows
// one alert box and answers false.
bool AskCapability(IIntegration* component, HRESULT (COM_CALL IIntegration::*method)(BSTR*),
                   const char* name, const std::string& path) {
  std::string reply;
  const HRESULT code = CallComponent(component, method, ReplyOut(reply));
  platform::ui::MessageBoxRecord record;
  record.method = name;
  if (FAILED(code)) {
    record.kind = platform::ui::MessageBoxKind::kCallFailed;
    record.hasResultCode = true;
    record.resultCode = static_cast<std::int32_t>(code);
    Alert(fmt::sprintf(
        "Integration DLL error: Could not execute %s() \nfor Integration '%s'. Assuming false "
        "was returned.",
        name, path),
          record);
    return false;
  }
  CXMLParser parser;
  std::string value;
  parser.GetTagValue(reply, name, value);
  const std::string_view trimmed = platform::text::Trim(value);
  if (trimmed.empty()) {
    record.kind = platform::ui::MessageBoxKind::kReplyUnusable;
    Alert(fmt::sprintf(
        "Integration DLL error: %s() returned a string without the xml tag \"<%s>\" \nfor "
        "Integration '%s'. Assuming false was returned.",
        name, name, path),
          record);
    return false;
  }
  return IsTrueReplyValue(trimmed);
}

}  // namespace

CIntegration::CIntegration(const std::string& progId, const std::string& iid,
                           const std::string& dllPath, bool& success)
    : CIntegration(progId, iid, dllPath, success, nullptr) {}

CIntegration::CIntegration(const std::string& progId, const std::string& iid,
                           const std::string& dllPath, bool& success,
                           IIntegrationRegistry* registry)
    : m_registry(registry) {
  // Every field already holds its initial value (empty, 0, null, false).
  success = false;
  try {
    if (!platform::file::Exists(ResolveComponentFile(Registry(), dllPath))) return;
    if (NamesOtherInterface(iid, IIntegration::kIid)) {
      AlertCreationFailed(Registry(), progId, iid, E_NOINTERFACE);
      return;
    }
    if (!CoCreateInstance(progId, iid, false, reinterpret_cast<IUnknown**>(m_integration.Out()))) {
      return;
    }
    SetPath(dllPath);
    if (GetTypeInfo() == 1) return;
    GetIcons();
    success = true;
  } catch (...) {
    // Only memory can run out here; the integration is then unusable.
    success = false;
  }
}

CIntegration::~CIntegration() {
  m_integration.Reset();
  m_assemblyChange.Reset();
}

IIntegrationRegistry& CIntegration::Registry() const {
  return m_registry != nullptr ? *m_registry : integration_registry::Default();
}

std::string CIntegration::GetPath() const {
  return ResolveComponentFile(Registry(), m_componentFileName);
}

void CIntegration::GetConnectionList(CStringArray& connections) const {
  connections = m_connectionList;
}

bool CIntegration::CoCreateInstance(const std::string& progId, const std::string& iid,
                                    bool assemblyChange, IUnknown** place) {
  *place = nullptr;
  const std::u16string wideProgId = platform::text::Utf8ToUtf16(progId);
  const std::u16string wideIid = platform::text::Utf8ToUtf16(iid);
  const std::string catalogue = Registry().CatalogueFileName();

  CLSID clsid{};
  HRESULT hr = ::CLSIDFromProgID(wideProgId.c_str(), &clsid);
  if (FAILED(hr)) {
    Alert(fmt::sprintf(
        "CLSIDFromProgId(%s) failed; error in file, %s, or dll for ProgId %s is not registered "
        "(hr=%x).",
        progId, catalogue, progId, Hex(hr)));
    return false;
  }
  IID interfaceId{};
  hr = ::IIDFromString(wideIid.c_str(), &interfaceId);
  if (FAILED(hr)) {
    Alert(fmt::sprintf("IIDFromString(%s) failed; error in file, %s (hr=%x).", iid, catalogue,
                       Hex(hr)));
    return false;
  }
  hr = integration::CreateComponent(clsid, interfaceId, assemblyChange,
                                    reinterpret_cast<void**>(place));
  if (FAILED(hr)) {
    *place = nullptr;
    AlertCreationFailed(Registry(), progId, iid, hr);
    return false;
  }
  return true;
}

bool CIntegration::CreateAssemblyChangeDeviceInterface(const std::string& progId,
                                                       const std::string& iid) {
  try {
    if (NamesOtherInterface(iid, IAssemblyChange::kIid)) {
      m_assemblyChange.Reset();
      AlertCreationFailed(Registry(), progId, iid, E_NOINTERFACE);
      return false;
    }
    return CoCreateInstance(progId, iid, true,
                            reinterpret_cast<IUnknown**>(m_assemblyChange.Out()));
  } catch (...) {
    m_assemblyChange.Reset();
    return false;
  }
}

HRESULT CIntegration::GetTypeInfo() {
  try {
    std::string reply;
    const HRESULT code =
        CallComponent(m_integration.Get(), &IIntegration::GetIntegrationTypeInfo, ReplyOut(reply));
    if (FAILED(code)) {
      std::string errorText;
      const HRESULT lastError = CallComponent(m_integration.Get(), &IIntegration::GetLastError,
                                              std::string(), ReplyOut(errorText));
      if (FAILED(lastError)) {
        Alert(fmt::sprintf("In CIntegration::GetTypeInfo, GetLastError returned error %x.",
                           Hex(lastError)));
      } else {
        Alert(errorText);
      }
      return 1;
    }

    CXMLParser parser;
    parser.GetTagList(reply, "ConnectionList", "Connection", m_connectionList);
    std::string connectionType;
    parser.GetTagValue(reply, "ConnectionType", connectionType);
    m_connectionType = std::string(platform::text::Trim(connectionType));
    if (m_connectionList.empty() && m_connectionType.empty()) {
      AlertTypeInfoLacks("<ConnectionType> tag or for the <ConnectionList> tag", GetPath());
      return 1;
    }
    if (platform::text::EqualsIgnoreCase(m_connectionType, "Serial")) {
      // The machine's ports replace whatever the reply listed.
      m_connectionList.clear();
      {
        const CSerialPortList ports;
        for (const std::string& port : ports) m_connectionList.push_back(port);
      }
      CSortStringArray sorted;
      sorted.assign(m_connectionList.begin(), m_connectionList.end());
      sorted.Sort();
      m_connectionList.clear();
      m_connectionList.assign(sorted.begin(), sorted.end());
    }

    parser.GetTagValue(reply, "Type", m_type);
    if (m_type.empty()) {
      AlertTypeInfoLacks("<Type> tag", GetPath());
      return 1;
    }
    // A registered proxy that asks again finds itself, which is no duplicate.
    const CIntegration* sameType = Registry().FindIntegration(m_type);
    if (sameType != nullptr && sameType != this) {
      AlertTypeInfoDuplicate("Type", sameType->GetPath(), GetPath());
      return 1;
    }

    parser.GetTagValue(reply, "BaseName", m_baseName);
    if (m_baseName.empty()) {
      // Named by its type here, which it has given by now.
      AlertTypeInfoLacks("<BaseName> tag", GetName());
      return 1;
    }
    const CIntegration* sameBaseName = Registry().FindIntegrationByBaseName(m_baseName);
    if (sameBaseName != nullptr && sameBaseName != this) {
      AlertTypeInfoDuplicate("BaseName", sameBaseName->GetPath(), GetPath());
      return 1;
    }

    parser.GetTagValue(reply, "ShortDisplayName", m_shortDisplayName);
    if (m_shortDisplayName.empty()) m_shortDisplayName = m_baseName;
    parser.GetTagValue(reply, "LongDisplayName", m_longDisplayName);
    if (m_longDisplayName.empty()) m_longDisplayName = m_type;
    return code;
  } catch (...) {
    // Memory ran out, or the manager could not be built to check for
    // duplicates: the type information cannot be trusted.
    return 1;
  }
}

HRESULT CIntegration::GetIcons() {
  try {
    std::string reply;
    const HRESULT code = CallComponent(m_integration.Get(), &IIntegration::GetIcons, ReplyOut(reply));
    platform::ui::MessageBoxRecord record;
    record.method = "GetIcons";
    record.integrationType = GetName();
    if (FAILED(code)) {
      record.kind = platform::ui::MessageBoxKind::kCallFailed;
      record.hasResultCode = true;
      record.resultCode = static_cast<std::int32_t>(code);
      Alert(fmt::sprintf("Integration dll error, GetIcons() returned error: %x for integration %s.",
                         Hex(code), GetName()),
            record);
      return 1;
    }
    record.kind = platform::ui::MessageBoxKind::kReplyUnusable;

    CXMLParser parser;
    const auto readNumber = [&](const char* tag, std::int32_t* number) {
      std::string value;
      if (!parser.GetTagValue(reply, tag, value)) {
        Alert(fmt::sprintf(
            "Integration DLL error: GetIcons() returned invalid data:\n('%s')\nfor Integration "
            "'%s'",
            reply, GetPath()),
              record);
        return false;
      }
      if (!ReadNumberReplyValue(value, number)) {
        Alert(fmt::sprintf(
            "Integration DLL error: GetIcons() returned invalid (non-numeric) data for the <%s> "
            "tag for Integration '%s'",
            tag, GetPath()),
              record);
        return false;
      }
      return true;
    };
    std::int32_t small = 0;
    std::int32_t large = 0;
    if (!readNumber("Small", &small) || !readNumber("Large", &large)) return 1;
    m_smallBitmapNumber = small;
    m_largeBitmapNumber = large;

    m_smallBitmap = GetBitmapHandle(SmallBitmap);
    if (!m_smallBitmap) {
      Alert(fmt::sprintf(
          "Integration DLL error: GetIcons() returned a value for the <Small> tag that failed to "
          "load for Integration '%s'",
          GetPath()),
            record);
      return 1;
    }
    m_largeBitmap = GetBitmapHandle(LargeBitmap);
    if (!m_largeBitmap) {
      Alert(fmt::sprintf(
          "Integration DLL error: GetIcons() returned a value for the <Large> tag that failed to "
          "load for Integration '%s'",
          GetPath()),
            record);
      return 1;
    }
    return code;
  } catch (...) {
    return 1;
  }
}

bool CIntegration::HasSystemSetupDialog() {
  try {
    return AskCapability(m_integration.Get(), &IIntegration::HasSystemSetupDialog,
                         "HasSystemSetupDialog", GetPath());
  } catch (...) {
    return false;
  }
}

bool CIntegration::HasSingleDeckLocation() {
  try {
    return AskCapability(m_integration.Get(), &IIntegration::HasSingleDeckLocation,
                         "HasSingleDeckLocation", GetPath());
  } catch (...) {
    return false;
  }
}

bool CIntegration::SupportsAssemblyChange() {
  if (!m_assemblyChange) return false;
  return HasSingleDeckLocation();
}
