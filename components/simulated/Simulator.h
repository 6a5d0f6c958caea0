#pragma once

// The behaviour of the simulated devices of one module, shared by its
// integration object and its assembly change object: both reach the same
// module-level simulator, so a device loaded through one is full for the
// other.
//
// Every per-device operation works on a copy of the device's state (which
// the SDK keeps in the device's state file) and hands it back only when it
// succeeds: a failed operation changes nothing. Pending errors and their
// bookkeeping are the SDK's.
//
// Calls are serialised by one lock; the host calls on one thread anyway.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "components/simulated/DeviceModel.h"
#include "components/simulated/DeviceState.h"
#include "components/simulated/Outcome.h"
#include "sdk/Commands.h"
#include "sdk/Setup.h"

namespace simulated {

using integrations::sdk::SetupEntry;

class Simulator final {
 public:
  // The simulator of this module's model.
  static Simulator& Get();

  explicit Simulator(const DeviceModel& model) : model_(model) {}
  const DeviceModel& Model() const { return model_; }

  // The control data function names, without "SetupEdit".
  std::vector<std::string> FunctionList() const;

  // The integration interface's per-device operations, on the state of the
  // device `instance`. `lastSetup` is the setup the device last produced.
  Outcome EditSystemSetup(const std::string& instance, DeviceState& device,
                          const std::string& lastSetup, const std::string& currentSetup,
                          std::string* newSetup);
  Outcome SetControlData(const std::string& instance, DeviceState& device,
                         const std::string& function, const std::string& data);
  Outcome GetControlData(const std::string& instance, DeviceState& device,
                         const std::string& function, std::string* data);
  Outcome IsControlDataValid(const std::string& instance, DeviceState& device,
                             const std::string& data, bool* valid);
  Outcome Startup(const std::string& instance, DeviceState& device, const std::string& connection);
  Outcome Shutdown(const std::string& instance, DeviceState& device);
  // `command` null: no command text was given.
  Outcome RunCommand(const std::string& instance, DeviceState& device, const std::string* command,
                     const std::string& argument);
  // The commands with their argument hints, for the "Commands" control data.
  std::vector<integrations::sdk::CommandInfo> Commands() const;

  // The assembly change interface's operations; `position` is the operation
  // argument.
  Outcome LoadFromDevice(const std::string& instance, DeviceState& device,
                         const std::string& position);
  Outcome UnloadToDevice(const std::string& instance, DeviceState& device,
                         const std::string& position);
  Outcome PrepareToUnload(const std::string& instance, DeviceState& device,
                          const std::string& position);
  Outcome IsEmpty(const std::string& instance, DeviceState& device, const std::string& position,
                  bool* empty);
  Outcome IsFull(const std::string& instance, DeviceState& device, const std::string& position,
                 bool* full);
  Outcome SetEmpty(const std::string& instance, DeviceState& device, const std::string& position);
  Outcome SetNotEmpty(const std::string& instance, DeviceState& device,
                      const std::string& position);
  Outcome EnableBarcode(const std::string& instance, DeviceState& device,
                        const std::string& position);
  Outcome GetBarcode(const std::string& instance, DeviceState& device, const std::string& position,
                     std::string* barcode);
  std::vector<std::string> CommandList(bool load) const;
  bool HasBarcodeReader() const;

 private:
  using Operation = std::function<Outcome(DeviceState&)>;

  // Runs `operation` on a copy of `device` and keeps the copy when it
  // succeeds.
  Outcome Run(const std::string& instance, DeviceState& device, const Operation& operation);

  const ControlFunction* FindFunction(const std::string& name) const;
  // Checks one "KEY=VALUE" edit against the setup parameters; the key comes
  // back in its setup spelling.
  Outcome CheckSetupEdit(const std::string& edit, SetupEntry* entry) const;
  std::string FunctionNames() const;
  Outcome CheckPosition(const std::string& instance, const std::string& position) const;
  Outcome CheckStarted(const std::string& instance, const DeviceState& state) const;
  Outcome CheckAssemblyChange() const;
  // The first failing check of an assembly change operation on a position:
  // the model has assembly change, the position is named and, for the
  // operations that move labware (`mustBeStarted` given), the device runs.
  Outcome CheckPositionOperation(const std::string& instance, const std::string& position,
                                 const DeviceState* mustBeStarted) const;
  // Edits typed on the terminal, when the session allows it.
  std::vector<SetupEntry> PromptForEdits(const std::string& instance,
                                         const std::string& currentSetup) const;

  const DeviceModel& model_;
  std::mutex mutex_;
  std::map<std::string, std::vector<SetupEntry>> pendingEdits_;
};

}  // namespace simulated
