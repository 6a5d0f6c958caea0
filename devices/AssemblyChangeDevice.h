#pragma once

// CAssemblyChangeDevice: a configured device whose integration supports
// assembly change, with the assembly change operations forwarded to its
// proxy under its instance name.
//
// Not thread-safe: all calls come from one thread, the host's user-interface
// thread, as the manager's do.

#include <string>

#include "devices/IntegrationDevice.h"

class INTEGRATIONS_API CAssemblyChangeDevice : public CIntegrationDevice {
 public:
  CAssemblyChangeDevice() = default;
  CAssemblyChangeDevice(const CAssemblyChangeDevice&) = default;
  CAssemblyChangeDevice& operator=(const CAssemblyChangeDevice&) = default;
  ~CAssemblyChangeDevice() override = default;

  // Both warn first (plain box) when the instance name has 30 or more
  // characters, then fetch the list anyway.
  HRESULT GetLoadCommandList(CStringArray& commands);
  HRESULT GetUnloadCommandList(CStringArray& commands);
  bool HasBarcodeReader();
  HRESULT GetBarcode(const std::string& argument, std::string& barcode);
  bool IsEmpty(const std::string& argument);
  bool IsFull(const std::string& argument);
  HRESULT LoadFromDevice(const std::string& argument);
  HRESULT UnloadToDevice(const std::string& argument);
  HRESULT EnableBarcode(const std::string& argument);
  HRESULT SetNotEmpty(const std::string& argument);
  HRESULT SetEmpty(const std::string& argument);
  HRESULT PrepareToUnload(const std::string& argument);

 private:
  friend class CIntegrationManager;

  CIntegration* GetIntegration() const;
  void CheckBaseNameLength() const;
};
