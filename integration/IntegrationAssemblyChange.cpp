// The assembly change operations of CIntegration: each calls the assembly
// change interface method of the same name with the device name first,
// checks the result code and the reply, tells the operator about failures in
// alert boxes and hands a plain result back. None throws; every BSTR made or
// received is freed before the operation returns. Without the assembly change
// interface nothing is called: E_POINTER or false.

#include "integration/Integration.h"

#include <fmt/printf.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "integration/ComponentCall.h"
#include "platform/ui/MessageBox.h"
#include "support/ReplyValues.h"
#include "support/XMLParser.h"

namespace {

using integration::CallComponent;
using integration::ReplyOut;

// A command of more characters than this draws a warning.
constexpr std::size_t kCommandLengthLimit = 49;

void Alert(const std::string& text, const platform::ui::MessageBoxRecord& record) {
  platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kAlert, text, record);
}

// The record of a box about a reply of `method` that could not be used.
platform::ui::MessageBoxRecord UnusableReplyRecord(const char* method, const std::string& type,
                                                   const std::string& deviceName) {
  platform::ui::MessageBoxRecord record;
  record.kind = platform::ui::MessageBoxKind::kReplyUnusable;
  record.method = method;
  record.integrationType = type;
  record.instanceName = deviceName;
  return record;
}

void AlertCallFailed(const char* method, HRESULT hr, const std::string& type,
                     const std::string& deviceName) {
  platform::ui::MessageBoxRecord record;
  record.kind = platform::ui::MessageBoxKind::kCallFailed;
  record.hasResultCode = true;
  record.resultCode = static_cast<std::int32_t>(hr);
  record.method = method;
  record.integrationType = type;
  record.instanceName = deviceName;
  Alert(fmt::sprintf("Integration dll error, %s() returned error: %x for integration %s.", method,
                     static_cast<std::uint32_t>(hr), type),
        record);
}

// Reads a command list reply into `commands`. E_FAIL after one message when
// it holds no command, leaving `commands` empty; otherwise `hr`, after one
// message per command that is too long (such commands stay in the list).
HRESULT ReadCommandList(const std::string& reply, const char* request, const std::string& type,
                        const std::string& path, const std::string& deviceName, HRESULT hr,
                        CStringArray& commands) {
  if (!CXMLParser().GetTagList(reply, "CommandList", "Command", commands)) {
    // A read that failed part way keeps what it collected; a caller told
    // E_FAIL gets no half list.
    commands.clear();
    Alert(fmt::sprintf(
        "Integration DLL error:  for device '%s';\ndll: '%s';\n<Command> key or <CommandList> key "
        "is missing from response to %s request.",
        type, path, request),
          UnusableReplyRecord(request, type, deviceName));
    return E_FAIL;
  }
  for (const std::string& command : commands) {
    if (command.size() <= kCommandLengthLimit) continue;
    Alert(fmt::sprintf(
        "Integration DLL error: Load Command '%s' length(%d) exceeds character limit(%d) for "
        "integration: '%s';\ndll: '%s'.",
        command, command.size(), kCommandLengthLimit, type, path),
          UnusableReplyRecord(request, type, deviceName));
  }
  return hr;
}

// The texts shown about an unusable Boolean reply; their two %s are the
// device name and the component's path.
struct BooleanReplyMessages {
  const char* missing;
  const char* empty;
};

constexpr BooleanReplyMessages kHasBarcodeReaderMessages = {
    "Integration DLL error:  for device '%s';\ndll: '%s';\n<HasBarcodeReader> key is missing from "
    "response to HasBarcodeReader request; assuming false.",
    "Integration DLL error:  for device '%s';\ndll: '%s';\nHasBarcodeReader returned an empty "
    "string for the <HasBarcodeReader> key; assuming false."};
constexpr BooleanReplyMessages kIsEmptyMessages = {
    "Integration DLL error:  for device '%s';\ndll: '%s';\n<IsEmpty> key is missing from response "
    "to IsEmpty request; assuming false.",
    "Integration DLL error:  for device '%s';\ndll: '%s';\nIsEmpty returned an empty string for "
    "the <IsEmpty> key; assuming false."};
constexpr BooleanReplyMessages kIsFullMessages = {
    "Integration DLL error:  for device '%s';\ndll: '%s';\n<IsFull> key is missing from response "
    "to IsFull request; assuming false.",
    "Integration DLL error:  for device '%s';\ndll: '%s';\nIsFull returned an empty string for "
    "the <IsFull> key; assuming false."};

// Reads the Boolean reply tag `tag`. False after a message when the tag is
// missing or holds no character at all; otherwise the Boolean reply value, so
// a value of blanks alone is false without a message.
bool ReadBooleanReply(const std::string& reply, const char* tag,
                      const BooleanReplyMessages& messages, const std::string& deviceName,
                      const std::string& path, const std::string& type) {
  std::string value;
  if (!CXMLParser().GetTagValue(reply, tag, value)) {
    Alert(fmt::sprintf(messages.missing, deviceName, path), UnusableReplyRecord(tag, type, deviceName));
    return false;
  }
  if (value.empty()) {
    Alert(fmt::sprintf(messages.empty, deviceName, path), UnusableReplyRecord(tag, type, deviceName));
    return false;
  }
  return IsTrueReplyValue(value);
}

// Calls a method that answers with its result code alone. `reported` names
// the method in the failure message; null reports nothing.
HRESULT CallCodeOnly(IAssemblyChange* component,
                     HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR),
                     const std::string& deviceName, const std::string& argument,
                     const char* reported, const std::string& type) {
  if (component == nullptr) return E_POINTER;
  const HRESULT hr = CallComponent(component, method, deviceName, argument);
  if (FAILED(hr) && reported != nullptr) AlertCallFailed(reported, hr, type, deviceName);
  return hr;
}

}  // namespace

HRESULT CIntegration::GetLoadCommandList(const std::string& deviceName, CStringArray& commands) {
  if (!m_assemblyChange) return E_POINTER;
  std::string reply;
  const HRESULT hr = CallComponent(m_assemblyChange.Get(), &IAssemblyChange::GetLoadCommandList,
                                   deviceName, ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("GetLoadCommandList", hr, GetName(), deviceName);
    return hr;
  }
  return ReadCommandList(reply, "GetLoadCommandList", GetType(), GetPath(), deviceName, hr,
                         commands);
}

HRESULT CIntegration::GetUnloadCommandList(const std::string& deviceName,
                                           CStringArray& commands) {
  if (!m_assemblyChange) return E_POINTER;
  std::string reply;
  const HRESULT hr = CallComponent(m_assemblyChange.Get(),
                                   &IAssemblyChange::GetUnloadCommandList, deviceName,
                                   ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("GetUnloadCommandList", hr, GetName(), deviceName);
    return hr;
  }
  return ReadCommandList(reply, "GetUnloadCommandList", GetType(), GetPath(), deviceName, hr,
                         commands);
}

bool CIntegration::HasBarcodeReader(const std::string& deviceName) {
  if (!m_assemblyChange) return false;
  std::string reply;
  const HRESULT hr = CallComponent(m_assemblyChange.Get(), &IAssemblyChange::HasBarcodeReader,
                                   deviceName, ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("HasBarcodeReader", hr, GetName(), deviceName);
    return false;
  }
  return ReadBooleanReply(reply, "HasBarcodeReader", kHasBarcodeReaderMessages, deviceName,
                          GetPath(), GetName());
}

bool CIntegration::IsEmpty(const std::string& deviceName, const std::string& argument) {
  if (!m_assemblyChange) return false;
  std::string reply;
  const HRESULT hr = CallComponent(m_assemblyChange.Get(), &IAssemblyChange::IsEmpty, deviceName,
                                   argument, ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("IsEmpty", hr, GetName(), deviceName);
    return false;
  }
  return ReadBooleanReply(reply, "IsEmpty", kIsEmptyMessages, deviceName, GetPath(), GetName());
}

bool CIntegration::IsFull(const std::string& deviceName, const std::string& argument) {
  if (!m_assemblyChange) return false;
  std::string reply;
  const HRESULT hr = CallComponent(m_assemblyChange.Get(), &IAssemblyChange::IsFull, deviceName,
                                   argument, ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("IsFull", hr, GetName(), deviceName);
    return false;
  }
  return ReadBooleanReply(reply, "IsFull", kIsFullMessages, deviceName, GetPath(), GetName());
}

HRESULT CIntegration::GetBarcode(const std::string& deviceName, const std::string& argument,
                                 std::string& barcode) {
  if (!m_assemblyChange) return E_POINTER;
  std::string reply;
  const HRESULT hr = CallComponent(m_assemblyChange.Get(), &IAssemblyChange::GetBarcode,
                                   deviceName, argument, ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("GetBarcode", hr, GetName(), deviceName);
    return hr;
  }
  // The barcode goes back as the reply gave it, blanks included.
  if (!CXMLParser().GetTagValue(reply, "BarcodeId", barcode)) {
    Alert(fmt::sprintf(
        "Integration DLL error:  for device '%s';\ndll: '%s';\n<BarcodeId> key is missing from "
        "response to GetBarcode request.",
        deviceName, GetPath()),
          UnusableReplyRecord("GetBarcode", GetName(), deviceName));
    return E_FAIL;
  }
  if (barcode.empty()) {
    Alert(fmt::sprintf(
        "Integration DLL error:  for device '%s';\ndll: '%s';\nGetBarcode returned an empty string "
        "for the <BarcodeId> key.",
        deviceName, GetPath()),
          UnusableReplyRecord("GetBarcode", GetName(), deviceName));
    return E_FAIL;
  }
  return hr;
}

HRESULT CIntegration::LoadFromDevice(const std::string& deviceName, const std::string& argument) {
  return CallCodeOnly(m_assemblyChange.Get(), &IAssemblyChange::LoadFromDevice, deviceName,
                      argument, nullptr, GetName());
}

HRESULT CIntegration::UnloadToDevice(const std::string& deviceName, const std::string& argument) {
  return CallCodeOnly(m_assemblyChange.Get(), &IAssemblyChange::UnloadToDevice, deviceName,
                      argument, nullptr, GetName());
}

HRESULT CIntegration::PrepareToUnload(const std::string& deviceName,
                                      const std::string& argument) {
  return CallCodeOnly(m_assemblyChange.Get(), &IAssemblyChange::PrepareToUnload, deviceName,
                      argument, nullptr, GetName());
}

HRESULT CIntegration::EnableBarcode(const std::string& deviceName, const std::string& argument) {
  return CallCodeOnly(m_assemblyChange.Get(), &IAssemblyChange::EnableBarcode, deviceName,
                      argument, "EnableBarcode", GetName());
}

HRESULT CIntegration::SetEmpty(const std::string& deviceName, const std::string& argument) {
  return CallCodeOnly(m_assemblyChange.Get(), &IAssemblyChange::SetEmpty, deviceName, argument,
                      "SetEmpty", GetName());
}

HRESULT CIntegration::SetNotEmpty(const std::string& deviceName, const std::string& argument) {
  return CallCodeOnly(m_assemblyChange.Get(), &IAssemblyChange::SetNotEmpty, deviceName,
                      argument, "SetNotEmpty", GetName());
}
