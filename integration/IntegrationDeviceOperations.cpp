// The device operations of CIntegration: each calls the integration
// interface method of the same name with the device's instance name first,
// checks the result code and the reply, tells the operator about failures in
// alert boxes and hands a plain result back. None throws; every BSTR made or
// received is freed before the operation returns.

#include "integration/Integration.h"

#include <fmt/printf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "integration/ComponentCall.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/ReplyValues.h"
#include "support/XMLParser.h"

namespace {

using integration::CallComponent;
using integration::NumberOut;
using integration::ReplyOut;

void Alert(const std::string& text, const platform::ui::MessageBoxRecord& record = {}) {
  platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kAlert, text, record);
}

// The record of a box about one component call.
platform::ui::MessageBoxRecord CallRecord(platform::ui::MessageBoxKind kind, const char* method,
                                          const std::string& type, const std::string& instanceName) {
  platform::ui::MessageBoxRecord record;
  record.kind = kind;
  record.method = method;
  record.integrationType = type;
  record.instanceName = instanceName;
  return record;
}

platform::ui::MessageBoxRecord FailedCallRecord(const char* method, HRESULT hr, const std::string& type,
                                                const std::string& instanceName) {
  platform::ui::MessageBoxRecord record =
      CallRecord(platform::ui::MessageBoxKind::kCallFailed, method, type, instanceName);
  // The record keeps the code as a signed number while the box text shows its 32 bits in
  // hexadecimal: E_FAIL is -2147467259 in resultCode and 80004005 in the message.
  record.hasResultCode = true;
  record.resultCode = static_cast<std::int32_t>(hr);
  return record;
}

// Used where the call itself succeeded but its reply could not be read, so no result code is put
// in the record.
platform::ui::MessageBoxRecord UnusableReplyRecord(const char* method, const std::string& type,
                                                   const std::string& instanceName) {
  return CallRecord(platform::ui::MessageBoxKind::kReplyUnusable, method, type, instanceName);
}

// "%x" of a result code: its 32 bits in lower-case hexadecimal, no leading
// zeros.
std::uint32_t Hex(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

void AlertCallFailed(const char* method, HRESULT hr, const std::string& type,
                     const std::string& instanceName) {
  Alert(fmt::sprintf("Integration dll error, %s() returned error: %x for integration %s.", method,
                     Hex(hr), type),
        FailedCallRecord(method, hr, type, instanceName));
}

}  // namespace

// clipChildren is written only when the reply is read to its end. A failed call and a control name
// of "None" both leave the caller's value as it was, so it has to be initialised before the call.
HRESULT CIntegration::GetActiveXControl(const std::string& instanceName, std::string& controlName,
                                        bool& clipChildren) {
  controlName.clear();
  std::string reply;
  const HRESULT hr = CallComponent(m_integration.Get(), &IIntegration::GetActiveXControl,
                                   instanceName, ReplyOut(reply));
  if (FAILED(hr)) {
    Alert(fmt::sprintf("GetActiveX() returned error: %x for integration %s.", Hex(hr), GetName()),
          FailedCallRecord("GetActiveXControl", hr, GetName(), instanceName));
    // 1 is a positive code, so FAILED() is false for it. A caller has to compare with 1 to notice
    // the failure, and the component's own code survives only in the alert box and its record.
    return 1;
  }
  CXMLParser parser;
  parser.GetTagValue(reply, "ControlName", controlName);
  // "None" in any letter case is the component's way to say that it has no control. The caller
  // gets an empty name and the success code, without an alert.
  if (platform::text::EqualsIgnoreCase(controlName, "None")) {
    controlName.clear();
    return hr;
  }
  // A missing name is reported but does not end the operation: clipChildren is still read and the
  // success code still goes back. An empty controlName with a success code can therefore mean
  // either "None" or an unusable reply.
  if (controlName.empty()) {
    Alert(fmt::sprintf(
        "Integration DLL error: GetActiveXControl() did not return a ControlName\nfor "
        "Integration '%s'.\nXML was: %s\n",
        GetPath(), reply),
          UnusableReplyRecord("GetActiveXControl", GetName(), instanceName));
  }
  std::string clip;
  // Only the word "true", in any letter case, turns clipping on. Other values, such as "1" or
  // "yes", give false without a message.
  parser.GetTagValue(reply, "WS_CLIPCHILDREN", clip);
  clipChildren = platform::text::EqualsIgnoreCase(clip, "true");
  return hr;
}

HRESULT CIntegration::RunCommand(const std::string& instanceName, const char* firstCommand,
                                 const char* secondCommand) {
  // A null command text goes as a null BSTR, which a component can tell from
  // an empty one.
  return CallComponent(m_integration.Get(), &IIntegration::RunCommand, instanceName, firstCommand,
                       secondCommand);
}

// Like RunCommand and Shutdown, this shows no alert on failure. The result code goes back
// unchanged, and reporting it is left to the caller.
HRESULT CIntegration::Startup(const std::string& instanceName, const std::string& firstStartText,
                              const std::string& connection, const std::string& secondStartText) {
  return CallComponent(m_integration.Get(), &IIntegration::Startup, instanceName, firstStartText,
                       connection, secondStartText);
}

HRESULT CIntegration::Shutdown(const std::string& instanceName) {
  return CallComponent(m_integration.Get(), &IIntegration::Shutdown, instanceName);
}

HRESULT CIntegration::EditSystemSetup(const std::string& instanceName, std::string& setup) {
  // The reply is collected in a local text because setup is also the input of the same call and
  // must stay as it was when the call fails.
  std::string edited;
  const HRESULT hr = CallComponent(m_integration.Get(), &IIntegration::EditSystemSetup,
                                   instanceName, setup, ReplyOut(edited));
  if (FAILED(hr)) {
    AlertCallFailed("EditSystemSetup", hr, GetName(), instanceName);
    return 1;
  }
  // Also an empty text: the component's answer is the setup now.
  setup = std::move(edited);
  return hr;
}

// Shows no alert; a failure of this call is itself described in the returned text. The caller
// cannot tell that text from one the component supplied, which is why SetControlData calls the
// interface method directly and looks at its result code.
std::string CIntegration::GetLastError(const std::string& instanceName) {
  std::string text;
  const HRESULT hr = CallComponent(m_integration.Get(), &IIntegration::GetLastError, instanceName,
                                   ReplyOut(text));
  if (FAILED(hr)) {
    return fmt::sprintf("Integration dll error, GetLastError return error %x for integration %s",
                        Hex(hr), GetName());
  }
  return text;
}

// 0 has several sources: a failed call, a blank or missing <Action>, a value that is not a number,
// or a component that really answered 0. Only the last shows no alert.
std::int32_t CIntegration::GetErrorAction(const std::string& instanceName) {
  std::string reply;
  const HRESULT hr = CallComponent(m_integration.Get(), &IIntegration::GetErrorAction,
                                   instanceName, ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("GetErrorAction", hr, GetName(), instanceName);
    return 0;
  }
  std::string value;
  CXMLParser().GetTagValue(reply, "Action", value);
  // action is a view of the characters in value, so value must stay alive and unchanged until the
  // number has been read. With " 2 " as the value, action is "2" and the result is 2.
  const std::string_view action = platform::text::Trim(value);
  if (action.empty()) {
    Alert(fmt::sprintf(
        "Integration DLL error: GetErrorAction() did not return a value for <Action>\nfor "
        "Integration '%s'.\nXML was: %s.",
        GetPath(), reply),
          UnusableReplyRecord("GetErrorAction", GetName(), instanceName));
    return 0;
  }
  std::int32_t number = 0;
  // Tested apart from the blank case so that a value such as "abc" gets a message of its own.
  if (!ReadNumberReplyValue(action, &number)) {
    Alert(fmt::sprintf(
        "Integration DLL error: GetErrorAction() did not return a number for <Action>\nfor "
        "Integration '%s'.\nXML was: %s.",
        GetPath(), reply),
          UnusableReplyRecord("GetErrorAction", GetName(), instanceName));
    return 0;
  }
  return number;
}

HRESULT CIntegration::SetControlData(const std::string& instanceName,
                                     const std::string& functionName,
                                     const std::string& controlData) {
  const HRESULT hr = CallComponent(m_integration.Get(), &IIntegration::SetControlData,
                                   instanceName, functionName, controlData);
  // The second call only chooses the wording of the alert. Whatever it answers, the caller
  // receives hr from SetControlData, never errorHr.
  if (FAILED(hr)) {
    // The component's own account of the failure, asked for with an empty
    // instance name.
    std::string text;
    const HRESULT errorHr = CallComponent(m_integration.Get(), &IIntegration::GetLastError,
                                          std::string(), ReplyOut(text));
    if (FAILED(errorHr)) {
      // With no account from the component, the general message is shown, and it carries the code
      // of the SetControlData call, not that of the failed GetLastError call.
      AlertCallFailed("SetControlData", hr, GetName(), instanceName);
    } else {
      // GetLastError succeeded but had nothing to say, so a text is built from the arguments to
      // keep the alert from being blank.
      if (text.empty()) {
        text = fmt::sprintf(
            "SetControlData threw an unknown exception for integration '%s' function '%s' "
            "control data '%s'.",
            instanceName, functionName, controlData);
      }
      Alert(text, FailedCallRecord("SetControlData", hr, GetName(), instanceName));
    }
  }
  return hr;
}

// A success code does not prove that controlData changed, since an empty answer leaves the old
// text in place. A caller that must notice this should pass in an empty string.
HRESULT CIntegration::GetControlData(const std::string& instanceName,
                                     const std::string& functionName, std::string& controlData) {
  std::string answer;
  const HRESULT hr = CallComponent(m_integration.Get(), &IIntegration::GetControlData,
                                   instanceName, functionName, ReplyOut(answer));
  if (FAILED(hr)) {
    AlertCallFailed("GetControlData", hr, GetName(), instanceName);
    return hr;
  }
  // An empty answer keeps what the caller had.
  if (!answer.empty()) controlData = std::move(answer);
  return hr;
}

// A failed call leaves functions untouched. An unreadable list only draws an alert: the success
// code still goes back, and functions may hold entries collected before the read stopped. The
// assembly change command lists differ, as they are emptied and answer E_FAIL in that case.
HRESULT CIntegration::GetFunctionList(const std::string& instanceName, CStringArray& functions) {
  std::string reply;
  const HRESULT hr = CallComponent(m_integration.Get(), &IIntegration::GetFunctionList,
                                   instanceName, ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("GetFunctionList", hr, GetName(), instanceName);
    return hr;
  }
  if (!CXMLParser().GetTagList(reply, "FunctionList", "Function", functions)) {
    Alert(fmt::sprintf(
        "Integration DLL error: GetFunctionList() did not return a function list\nfor "
        "Integration '%s'.",
        GetPath()),
          UnusableReplyRecord("GetFunctionList", GetName(), instanceName));
  }
  return hr;
}

bool CIntegration::IsControlDataValid(const std::string& instanceName,
                                      const std::string& controlData) {
  std::string reply;
  const HRESULT hr = CallComponent(m_integration.Get(), &IIntegration::IsControlDataValid,
                                   instanceName, controlData, ReplyOut(reply));
  if (FAILED(hr)) {
    AlertCallFailed("IsControlDataValid", hr, GetName(), instanceName);
    return false;
  }
  std::string value;
  CXMLParser().GetTagValue(reply, "Valid", value);
  // Trimming serves this test only; the value is passed on untrimmed below. A value of blanks
  // alone counts as missing and draws an alert, whereas the Boolean replies of the assembly change
  // operations take it as false silently.
  if (platform::text::Trim(value).empty()) {
    Alert(fmt::sprintf(
        "Integration DLL error: IsControlDataValid() did not return a value for <Valid>\nfor "
        "Integration '%s'.\nXML was: %s.\nAssuming invalid.",
        GetPath(), reply),
          UnusableReplyRecord("IsControlDataValid", GetName(), instanceName));
    return false;
  }
  return IsTrueReplyValue(value);
}

std::int32_t CIntegration::GetErrorResponseOptions(const std::string& instanceName) {
  // The flag starts as false, so the component is not asked until
  // SetSupportsGetErrorResponseOptions(true) or the manager, a friend of this class, has set it.
  if (!m_supportsErrorResponseOptions) return 0;
  // This 0 is the answer when the call writes no number, so a failure looks the same as a
  // component that offers no options.
  std::int32_t options = 0;
  // The result code carries no meaning here: the number goes back as the
  // component left it.
  CallComponent(m_integration.Get(), &IIntegration::GetErrorResponseOptions, instanceName,
                NumberOut(options));
  return options;
}
