#pragma once

// The COM class of a simulated module, on the SDK: one class serves the
// integration interface and, for a model with assembly change, the assembly
// change interface (its second class identifier). It only converts: every
// request goes to the module's simulator with the device's state, which the
// SDK keeps in the device's state file with its setup and pending error.

#include "components/simulated/DeviceModel.h"
#include "sdk/Component.h"

namespace simulated {

class SimulatedComponent final
    : public integrations::sdk::Component<SimulatedComponent, DeviceState> {
 public:
  using Result = integrations::sdk::Result;

  static integrations::sdk::ClassInfo Class();
  static integrations::sdk::Bitmaps Bitmaps();

  integrations::sdk::TypeInfo OnTypeInfo() override;
  std::vector<integrations::sdk::SetupParameter> OnSetupParameters() override;
  Result OnEditSystemSetup(Device& device, const std::string& current,
                           std::string* newSetup) override;
  std::vector<std::string> OnFunctionList(Device& device) override;
  Result OnSetControlData(Device& device, const std::string& function,
                          const std::string& data) override;
  Result OnGetControlData(Device& device, const std::string& function, std::string* data) override;
  Result OnIsControlDataValid(Device& device, const std::string& data, bool* valid) override;
  Result OnStartup(Device& device, const std::string& first, const std::string& connection,
                   const std::string& second) override;
  Result OnShutdown(Device& device) override;
  Result OnRunCommand(Device& device, const std::string* command,
                      const std::string& argument) override;
  bool OnHasSystemSetupDialog() override;
  bool OnHasSingleDeckLocation() override;
  std::vector<integrations::sdk::CommandInfo> OnCommands(Device& device) override;

  integrations::sdk::StateLocation OnStateLocation() override;
  void OnNewDevice(Device& device) override;
  Result OnStateFailure(Device& device, integrations::sdk::StateFailure failure,
                        std::string text) override;

  Result OnLoadCommandList(Device& device, std::vector<std::string>* commands) override;
  Result OnUnloadCommandList(Device& device, std::vector<std::string>* commands) override;
  Result OnLoadFromDevice(Device& device, const std::string& position) override;
  Result OnUnloadToDevice(Device& device, const std::string& position) override;
  Result OnPrepareToUnload(Device& device, const std::string& position) override;
  Result OnIsEmpty(Device& device, const std::string& position, bool* empty) override;
  Result OnIsFull(Device& device, const std::string& position, bool* full) override;
  Result OnSetEmpty(Device& device, const std::string& position) override;
  Result OnSetNotEmpty(Device& device, const std::string& position) override;
  Result OnHasBarcodeReader(Device& device, bool* reader) override;
  Result OnEnableBarcode(Device& device, const std::string& position) override;
  Result OnGetBarcode(Device& device, const std::string& position, std::string* barcode) override;
};

}  // namespace simulated
