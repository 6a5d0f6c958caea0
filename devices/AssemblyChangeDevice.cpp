// The assembly change operations of a configured device, forwarded to its
// proxy under the device's instance name, with the warning for instance names
// too long for assembly change before each command list request.

#include "devices/AssemblyChangeDevice.h"

#include <fmt/printf.h>

#include "integration/Integration.h"
#include "integration/IntegrationRegistry.h"
#include "platform/ui/MessageBox.h"

namespace {

// Assembly change accepts instance names of up to this many characters
// (8-bit units).
constexpr std::size_t kDeviceNameLimit = 29;

}  // namespace

CIntegration* CAssemblyChangeDevice::GetIntegration() const {
  return IntegrationRegistry().FindIntegration(GetIntegrationType());
}

// Only warns and returns nothing, so the request goes ahead even with a name that is too long. A
// name of 29 units passes silently, one of 30 brings up the message. The %d fields accept the
// size_t values because fmt formats by the argument's real type.
void CAssemblyChangeDevice::CheckBaseNameLength() const {
  const std::string instanceName = GetInstanceName();
  if (instanceName.size() <= kDeviceNameLimit) return;
  platform::ui::ShowMessageBox(
      platform::ui::MessageBoxStyle::kPlain,
      fmt::sprintf("Integration DLL error: Device name '%s' length(%d) exceeds character "
                   "limit(%d) for integration: %s",
                   instanceName, instanceName.size(), kDeviceNameLimit, GetIntegrationType()));
}

// The name check comes before the lookup, so the warning appears even when no integration is
// found. In that case commands is left as the caller passed it.
HRESULT CAssemblyChangeDevice::GetLoadCommandList(CStringArray& commands) {
  CheckBaseNameLength();
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->GetLoadCommandList(GetInstanceName(), commands);
}

HRESULT CAssemblyChangeDevice::GetUnloadCommandList(CStringArray& commands) {
  CheckBaseNameLength();
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->GetUnloadCommandList(GetInstanceName(), commands);
}

// False can mean that the device has no reader or that no integration was found; the caller cannot
// tell which.
bool CAssemblyChangeDevice::HasBarcodeReader() {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return false;
  return integration->HasBarcodeReader(GetInstanceName());
}

// Without an integration, barcode keeps its old value, so look at the HRESULT before using it.
HRESULT CAssemblyChangeDevice::GetBarcode(const std::string& argument, std::string& barcode) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->GetBarcode(GetInstanceName(), argument, barcode);
}

// Without an integration both this and IsFull return false, so "not empty" is no proof that the
// device holds anything.
bool CAssemblyChangeDevice::IsEmpty(const std::string& argument) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return false;
  return integration->IsEmpty(GetInstanceName(), argument);
}

bool CAssemblyChangeDevice::IsFull(const std::string& argument) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return false;
  return integration->IsFull(GetInstanceName(), argument);
}

// From here on the operations follow one pattern: E_POINTER when there is no integration,
// otherwise the proxy's own HRESULT unchanged. None of them checks the length of the name; that
// happens only in the two command list requests.
HRESULT CAssemblyChangeDevice::LoadFromDevice(const std::string& argument) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->LoadFromDevice(GetInstanceName(), argument);
}

HRESULT CAssemblyChangeDevice::UnloadToDevice(const std::string& argument) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->UnloadToDevice(GetInstanceName(), argument);
}

HRESULT CAssemblyChangeDevice::EnableBarcode(const std::string& argument) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->EnableBarcode(GetInstanceName(), argument);
}

HRESULT CAssemblyChangeDevice::SetNotEmpty(const std::string& argument) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->SetNotEmpty(GetInstanceName(), argument);
}

HRESULT CAssemblyChangeDevice::SetEmpty(const std::string& argument) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->SetEmpty(GetInstanceName(), argument);
}

HRESULT CAssemblyChangeDevice::PrepareToUnload(const std::string& argument) {
  CIntegration* integration = GetIntegration();
  if (integration == nullptr) return E_POINTER;
  return integration->PrepareToUnload(GetInstanceName(), argument);
}
