// The behaviour of a configured device: the proxy lookup, the setup history,
// the labware retriever's deck plate, the warning before the setup of the
// two special instances is edited, and the operations forwarded to the
// proxy under the device's instance name.

#include "devices/IntegrationDevice.h"

#include <fmt/printf.h>

#include "integration/Integration.h"
#include "integration/IntegrationRegistry.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "support/ConfigurationFileText.h"
#include "support/XMLParser.h"

namespace {

// The only integration type whose deck plate follows its setup text.
constexpr char kLabwareRetrieverType[] = "Labware Retriever";

// Instances whose arms may stand in the way when they are initialised after
// their setup is edited.
bool NeedsArmWarning(const std::string& instanceName) {
  return platform::text::EqualsIgnoreCase(instanceName, "Labware Retriever_1") ||
         platform::text::EqualsIgnoreCase(instanceName, "Tip Box Loader_1");
}

bool EnhancedSecurityOn() { return OrqCheckEnhancedSecurityEnabled() != 0; }

// A setup that would close an element it did not open, or leave one open,
// would change what the configuration file says once saved (add devices,
// re-point others, hide the rest). It is refused with a message.
bool SetupCanBeStored(const std::string& instanceName, const std::string& setup) {
  if (configuration_text::SetupKeepsStructure(setup)) return true;
  platform::ui::MessageBoxRecord record;
  record.kind = platform::ui::MessageBoxKind::kValueRefused;
  record.instanceName = instanceName;
  platform::ui::ShowMessageBox(
      platform::ui::MessageBoxStyle::kPlain,
      fmt::sprintf("The setup of device '%s' was not stored: it closes an element it did not "
                   "open or leaves one open.",
                   instanceName),
      record);
  return false;
}

}  // namespace

CIntegrationDevice::CIntegrationDevice(CIntegrationDevice* source) {
  if (source == nullptr) return;
  m_registry = source->m_registry;
  m_connection = source->GetConnection();
  m_deckPlate = source->GetDeckPlate();
  m_instanceName = source->GetInstanceName();
  m_name = source->GetName();
  m_integrationType = source->GetIntegrationType();
  m_shortDisplayName = source->GetShortDisplayName();
  m_longDisplayName = source->GetLongDisplayName();
}

CIntegration* CIntegrationDevice::GetIntegration() const {
  return IntegrationRegistry().FindIntegration(m_integrationType);
}

IIntegrationRegistry& CIntegrationDevice::IntegrationRegistry() const {
  return m_registry != nullptr ? *m_registry : integration_registry::Default();
}

std::string CIntegrationDevice::GetDeckPlate() {
  if (m_integrationType == kLabwareRetrieverType && !m_setupInfo.empty()) {
    CXMLParser parser;
    std::string deckName;
    std::string deckPosition;
    parser.GetTagValue(m_setupInfo, "deckName", deckName);
    parser.GetTagValue(m_setupInfo, "deckPosition", deckPosition);
    SetDeckPlate(deckName + "[" + deckPosition + "]");
  }
  return m_deckPlate;
}

void CIntegrationDevice::SetSetupInfo(const std::string& setupInfo) {
  if (!SetupCanBeStored(m_instanceName, setupInfo)) return;
  if (EnhancedSecurityOn()) m_previousSetupInfo = m_setupInfo;
  m_setupInfo = setupInfo;
}

HRESULT CIntegrationDevice::EditSystemSetup(std::string& setup) {
  if (NeedsArmWarning(m_instanceName)) {
    platform::ui::ShowMessageBox(
        platform::ui::MessageBoxStyle::kPlain,
        fmt::sprintf("If you are planning to initialize device '%s' now,\nplease move the ORVIK "
                     "arms to the far left side of the instrument,\nBEFORE clicking the OK button.",
                     m_instanceName));
  }
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  const HRESULT hr = integration->EditSystemSetup(m_instanceName, setup);
  // A setup that cannot be stored fails the edit, so that no caller takes
  // it for stored.
  if (hr == 0 && !SetupCanBeStored(m_instanceName, setup)) return E_INVALIDARG;
  if (hr == 0) {
    if (EnhancedSecurityOn()) m_previousSetupInfo = m_setupInfo;
    m_setupInfo = setup;
  }
  return hr;
}

HRESULT CIntegrationDevice::RunCommand(const char* firstCommand, const char* secondCommand) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->RunCommand(m_instanceName, firstCommand, secondCommand);
}

HRESULT CIntegrationDevice::Startup(const std::string& firstStartText,
                                    const std::string& secondStartText) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->Startup(m_instanceName, firstStartText, m_connection, secondStartText);
}

HRESULT CIntegrationDevice::Shutdown() {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->Shutdown(m_instanceName);
}

std::string CIntegrationDevice::GetLastError() {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return {};
  return integration->GetLastError(m_instanceName);
}

std::int32_t CIntegrationDevice::GetErrorAction() {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return 0;
  return integration->GetErrorAction(m_instanceName);
}

HRESULT CIntegrationDevice::SetControlData(const std::string& functionName,
                                           const std::string& controlData) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->SetControlData(m_instanceName, functionName, controlData);
}

HRESULT CIntegrationDevice::GetControlData(const std::string& functionName,
                                           std::string& controlData) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->GetControlData(m_instanceName, functionName, controlData);
}

HRESULT CIntegrationDevice::GetFunctionList(CStringArray& functions) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->GetFunctionList(m_instanceName, functions);
}

bool CIntegrationDevice::IsControlDataValid(const std::string& controlData) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return false;
  return integration->IsControlDataValid(m_instanceName, controlData);
}
