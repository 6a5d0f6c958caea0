/*
 * Passes the SDK's callbacks on to the module's Simulator and hands its answers back. Class and
 * Bitmaps are static and read ModuleModel directly; the other callbacks that need the model go
 * through Sim(). Device operations hand over the device's name and its state by reference, so
 * changes land in the object the SDK keeps, and this class has no fields of its own. Outcomes come
 * back unchanged; only OnStateFailure builds failures itself.
 */
#include "components/simulated/SimulatedComponent.h"

#include "components/simulated/Simulator.h"

namespace simulated {
namespace {

Simulator& Sim() { return Simulator::Get(); }

}  // namespace

using Result = SimulatedComponent::Result;

integrations::sdk::ClassInfo SimulatedComponent::Class() {
  const DeviceModel& model = ModuleModel();
  integrations::sdk::ClassInfo info;
  info.progId = model.progId;
  info.clsid = model.clsid;
  // The model's assemblyChange is optional and may be read only when present. Without it, as for
  // the plate hotel, both fields keep the defaults of ClassInfo.
  if (model.assemblyChange) {
    info.assemblyChangeProgId = model.assemblyChange->progId;
    info.assemblyChangeClsid = model.assemblyChange->clsid;
  }
  info.preErrorAction = model.preErrorAction;
  info.postErrorAction = model.postErrorAction;
  info.errorResponseOptions = model.errorResponseOptions;
  return info;
}

integrations::sdk::Bitmaps SimulatedComponent::Bitmaps() { return ModuleModel().bitmaps; }

integrations::sdk::TypeInfo SimulatedComponent::OnTypeInfo() {
  const DeviceModel& model = Sim().Model();
  // Values are matched by position, and the first five are all strings, so swapping two would
  // still compile and show the wrong text.
  return {model.type,           model.baseName,   model.shortDisplayName, model.longDisplayName,
          model.connectionType, model.connections};
}

std::vector<integrations::sdk::SetupParameter> SimulatedComponent::OnSetupParameters() {
  return Sim().Model().setup;
}

Result SimulatedComponent::OnEditSystemSetup(Device& device, const std::string& current,
                                             std::string* newSetup) {
  // The one request that also passes device.setup, beside the current setup text and the place for
  // the new one.
  return Sim().EditSystemSetup(device.name, device.state, device.setup, current, newSetup);
}

std::vector<std::string> SimulatedComponent::OnFunctionList(Device&) {
  return Sim().FunctionList();
}

Result SimulatedComponent::OnSetControlData(Device& device, const std::string& function,
                                            const std::string& data) {
  return Sim().SetControlData(device.name, device.state, function, data);
}

Result SimulatedComponent::OnGetControlData(Device& device, const std::string& function,
                                            std::string* data) {
  return Sim().GetControlData(device.name, device.state, function, data);
}

// No function name comes with the data; the state passed along records the one last named
// (selectedFunction).
Result SimulatedComponent::OnIsControlDataValid(Device& device, const std::string& data,
                                                bool* valid) {
  return Sim().IsControlDataValid(device.name, device.state, data, valid);
}

// Only the connection reaches the simulator; the two unnamed texts are ignored.
Result SimulatedComponent::OnStartup(Device& device, const std::string&,
                                     const std::string& connection, const std::string&) {
  return Sim().Startup(device.name, device.state, connection);
}

Result SimulatedComponent::OnShutdown(Device& device) {
  return Sim().Shutdown(device.name, device.state);
}

// The command is a pointer and is passed on without a check, so a null one is left to the
// simulator to handle.
Result SimulatedComponent::OnRunCommand(Device& device, const std::string* command,
                                        const std::string& argument) {
  return Sim().RunCommand(device.name, device.state, command, argument);
}

bool SimulatedComponent::OnHasSystemSetupDialog() { return Sim().Model().systemSetupDialog; }

bool SimulatedComponent::OnHasSingleDeckLocation() { return Sim().Model().singleDeckLocation; }

std::vector<integrations::sdk::CommandInfo> SimulatedComponent::OnCommands(Device&) {
  return Sim().Commands();
}

// The model's key tells the state files of different modules apart when they share one directory.
integrations::sdk::StateLocation SimulatedComponent::OnStateLocation() {
  return {StateDirectory(), Sim().Model().key};
}

void SimulatedComponent::OnNewDevice(Device& device) {
  // A model may leave initialise unset, and calling an empty std::function throws. For the labware
  // retriever it puts ten plates in the store, PL000001 to PL000010, and leaves nextSerial at 11.
  if (Sim().Model().initialise) Sim().Model().initialise(device.state);
}

Result SimulatedComponent::OnStateFailure(Device&, integrations::sdk::StateFailure failure,
                                          std::string text) {
  // A failed save can be repeated, so retry is recommended and the options are 1 | 4 = 5. Every
  // other kind of state failure falls through to the return below, where abort is the only option.
  if (failure == integrations::sdk::StateFailure::kNotSaved) {
    return Outcome::Failure(kStateNotSaved, kRetry, kRetryOption | kAbortOption, std::move(text));
  }
  return Outcome::Failure(kStateUnreadable, kAbort, kAbortOption, std::move(text));
}

// True asks for the load steps, false (in the next method) for the unload steps. The list is the
// same for every device of the module, so the device is not used.
Result SimulatedComponent::OnLoadCommandList(Device&, std::vector<std::string>* commands) {
  *commands = Sim().CommandList(true);
  return Result::Success();
}

Result SimulatedComponent::OnUnloadCommandList(Device&, std::vector<std::string>* commands) {
  *commands = Sim().CommandList(false);
  return Result::Success();
}

// Loading is seen from the deck: labware leaves the device's store for the position, and unloading
// takes it back.
Result SimulatedComponent::OnLoadFromDevice(Device& device, const std::string& position) {
  return Sim().LoadFromDevice(device.name, device.state, position);
}

Result SimulatedComponent::OnUnloadToDevice(Device& device, const std::string& position) {
  return Sim().UnloadToDevice(device.name, device.state, position);
}

Result SimulatedComponent::OnPrepareToUnload(Device& device, const std::string& position) {
  return Sim().PrepareToUnload(device.name, device.state, position);
}

// The answer goes to *empty, while the Result reports only whether the request succeeded; OnIsFull
// works the same way.
Result SimulatedComponent::OnIsEmpty(Device& device, const std::string& position, bool* empty) {
  return Sim().IsEmpty(device.name, device.state, position, empty);
}

Result SimulatedComponent::OnIsFull(Device& device, const std::string& position, bool* full) {
  return Sim().IsFull(device.name, device.state, position, full);
}

Result SimulatedComponent::OnSetEmpty(Device& device, const std::string& position) {
  return Sim().SetEmpty(device.name, device.state, position);
}

Result SimulatedComponent::OnSetNotEmpty(Device& device, const std::string& position) {
  return Sim().SetNotEmpty(device.name, device.state, position);
}

// A property of the module rather than of one device, so no state is needed and the request cannot
// fail.
Result SimulatedComponent::OnHasBarcodeReader(Device&, bool* reader) {
  *reader = Sim().HasBarcodeReader();
  return Result::Success();
}

// Positions with barcode reading on are part of the device's state (barcodeEnabled), not of this
// object, so the setting can outlast the host process.
Result SimulatedComponent::OnEnableBarcode(Device& device, const std::string& position) {
  return Sim().EnableBarcode(device.name, device.state, position);
}

Result SimulatedComponent::OnGetBarcode(Device& device, const std::string& position,
                                        std::string* barcode) {
  return Sim().GetBarcode(device.name, device.state, position, barcode);
}

}  // namespace simulated
