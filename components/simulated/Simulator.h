#pragma once

// The behaviour of the simulated devices of one module, shared by its
// integration object and its assembly change object: both reach the same
// module-level simulator, so a device loaded through one is full for the
// other.
//
// Every per-device operation reads the device's state file (a changed file,
// written by another host process, is read again), works on a copy, and
// writes the file back when something changed; an operation whose state
// cannot be written fails and changes nothing. A failure becomes the
// device's pending error (GetLastError, GetErrorAction,
// GetErrorResponseOptions) and the module's last error (GetLastError with an
// empty instance name); a successful action (anything but a query) clears
// the pending error.
//
// Calls are serialised by one lock; the host calls on one thread anyway.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "components/simulated/DeviceModel.h"
#include "components/simulated/DeviceState.h"
#include "components/simulated/Outcome.h"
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

  // The integration interface's per-device operations.
  Outcome EditSystemSetup(const std::string& instance, const std::string& currentSetup,
                          std::string* newSetup);
  Outcome SetControlData(const std::string& instance, const std::string& function,
                         const std::string& data);
  Outcome GetControlData(const std::string& instance, const std::string& function,
                         std::string* data);
  Outcome IsControlDataValid(const std::string& instance, const std::string& data, bool* valid);
  Outcome Startup(const std::string& instance, const std::string& connection);
  Outcome Shutdown(const std::string& instance);
  // `command` null: no command text was given.
  Outcome RunCommand(const std::string& instance, const std::string* command,
                     const std::string& argument);
  // The pending error's text of `instance`; with an empty instance name the
  // module's last error text. Empty when there is none.
  std::string LastError(const std::string& instance);
  Outcome ErrorAction(const std::string& instance, std::int32_t* action);
  Outcome ErrorResponseOptions(const std::string& instance, std::int32_t* options);

  // The assembly change interface's operations; `position` is the operation
  // argument.
  Outcome LoadFromDevice(const std::string& instance, const std::string& position);
  Outcome UnloadToDevice(const std::string& instance, const std::string& position);
  Outcome PrepareToUnload(const std::string& instance, const std::string& position);
  Outcome IsEmpty(const std::string& instance, const std::string& position, bool* empty);
  Outcome IsFull(const std::string& instance, const std::string& position, bool* full);
  Outcome SetEmpty(const std::string& instance, const std::string& position);
  Outcome SetNotEmpty(const std::string& instance, const std::string& position);
  Outcome EnableBarcode(const std::string& instance, const std::string& position);
  Outcome GetBarcode(const std::string& instance, const std::string& position,
                     std::string* barcode);
  std::vector<std::string> CommandList(bool load) const;
  bool HasBarcodeReader() const;

 private:
  enum class Effect { kQuery, kAction };
  struct Cached {
    std::string bytes;  // the file as last read or written
    DeviceState state;
  };
  using Operation = std::function<Outcome(DeviceState&)>;

  // Runs `operation` on a copy of the device's state and keeps the copy when
  // it succeeds and can be saved (see the file comment).
  Outcome Run(const std::string& instance, Effect effect, const Operation& operation);
  Outcome Load(const std::string& instance, const std::string& path, Cached** cached);
  Outcome Save(const std::string& instance, const std::string& path, Cached& cached,
               const DeviceState& state);
  Outcome Record(Outcome outcome);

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
  std::map<std::string, Cached> cache_;
  std::map<std::string, std::vector<SetupEntry>> pendingEdits_;
  std::string lastError_;
};

}  // namespace simulated
