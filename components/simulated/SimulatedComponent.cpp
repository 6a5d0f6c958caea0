/*
 * Forwards the SDK's callbacks to the module's Simulator, reducing each Device to its instance
 * name. Class and Bitmaps are static and read ModuleModel directly, while the instance methods go
 * through Sim(). Operations that can fail hand the simulator's Result back unchanged. Answers that
 * come from the model alone, such as type texts, command lists and the barcode reader flag, ignore
 * the device. No device state is held here, so nothing in this class has to be kept in step with
 * the simulator.
 */
#include "components/simulated/SimulatedComponent.h"

#include "components/simulated/Simulator.h"

namespace simulated {
namespace {

Simulator& Sim() { return Simulator::Get(); }

}  // namespace

using Result = SimulatedComponent::Result;

// Builds the registration data from the model alone, without going through the simulator.
integrations::sdk::ClassInfo SimulatedComponent::Class() {
  const DeviceModel& model = ModuleModel();
  integrations::sdk::ClassInfo info;
  info.progId = model.progId;
  info.clsid = model.clsid;
  // Without assembly change the second pair of identifiers keeps its default values. The optional
  // must be tested before it is dereferenced.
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

// The fields are filled by position, so their order here must follow the declaration of TypeInfo.
// Swapping two of the texts would still compile.
integrations::sdk::TypeInfo SimulatedComponent::OnTypeInfo() {
  const DeviceModel& model = Sim().Model();
  return {model.type,           model.baseName,   model.shortDisplayName, model.longDisplayName,
          model.connectionType, model.connections};
}

std::vector<integrations::sdk::SetupParameter> SimulatedComponent::OnSetupParameters() {
  return Sim().Model().setup;
}

Result SimulatedComponent::OnEditSystemSetup(Device& device, const std::string& current,
                                             std::string* newSetup) {
  return Sim().EditSystemSetup(device.name, current, newSetup);
}

// The device is ignored because the list is the same for each device of the module.
std::vector<std::string> SimulatedComponent::OnFunctionList(Device&) {
  return Sim().FunctionList();
}

Result SimulatedComponent::OnSetControlData(Device& device, const std::string& function,
                                            const std::string& data) {
  return Sim().SetControlData(device.name, function, data);
}

Result SimulatedComponent::OnGetControlData(Device& device, const std::string& function,
                                            std::string* data) {
  return Sim().GetControlData(device.name, function, data);
}

// No function name comes with the data. The simulator gets the instance name instead and checks
// against the function last named for that device.
Result SimulatedComponent::OnIsControlDataValid(Device& device, const std::string& data,
                                                bool* valid) {
  return Sim().IsControlDataValid(device.name, data, valid);
}

// Only the connection reaches the simulator; the texts before and after it are dropped. An empty
// connection fails there with kNoConnection.
Result SimulatedComponent::OnStartup(Device& device, const std::string&,
                                     const std::string& connection, const std::string&) {
  return Sim().Startup(device.name, connection);
}

Result SimulatedComponent::OnShutdown(Device& device) { return Sim().Shutdown(device.name); }

// The command is passed on as a pointer without being read here, so a null command is left to the
// simulator.
Result SimulatedComponent::OnRunCommand(Device& device, const std::string* command,
                                        const std::string& argument) {
  return Sim().RunCommand(device.name, command, argument);
}

// Takes the instance name itself where the other operations take a Device. Fetching the text
// always counts as success, even when the text is empty.
Result SimulatedComponent::OnLastError(const std::string& instance, std::string* text) {
  *text = Sim().LastError(instance);
  return Result::Success();
}

bool SimulatedComponent::OnHasSystemSetupDialog() { return Sim().Model().systemSetupDialog; }

bool SimulatedComponent::OnHasSingleDeckLocation() { return Sim().Model().singleDeckLocation; }

// Reports the recommendation left by the last failure, which is kNoAction once a later operation
// has succeeded.
Result SimulatedComponent::OnErrorAction(Device& device, std::int32_t* action) {
  return Sim().ErrorAction(device.name, action);
}

Result SimulatedComponent::OnErrorResponseOptions(Device& device, std::int32_t* options) {
  return Sim().ErrorResponseOptions(device.name, options);
}

// The flag passed to CommandList picks the list: true for the loading steps, false for the
// unloading steps.
Result SimulatedComponent::OnLoadCommandList(Device&, std::vector<std::string>* commands) {
  *commands = Sim().CommandList(true);
  return Result::Success();
}

Result SimulatedComponent::OnUnloadCommandList(Device&, std::vector<std::string>* commands) {
  *commands = Sim().CommandList(false);
  return Result::Success();
}

Result SimulatedComponent::OnLoadFromDevice(Device& device, const std::string& position) {
  return Sim().LoadFromDevice(device.name, position);
}

// Fails with kNotPrepared unless OnPrepareToUnload has succeeded for the position beforehand.
Result SimulatedComponent::OnUnloadToDevice(Device& device, const std::string& position) {
  return Sim().UnloadToDevice(device.name, position);
}

Result SimulatedComponent::OnPrepareToUnload(Device& device, const std::string& position) {
  return Sim().PrepareToUnload(device.name, position);
}

// The answer travels through *empty and the Result tells whether there is an answer, so a failed
// query is not the same as "not empty". OnIsFull works the same way.
Result SimulatedComponent::OnIsEmpty(Device& device, const std::string& position, bool* empty) {
  return Sim().IsEmpty(device.name, position, empty);
}

Result SimulatedComponent::OnIsFull(Device& device, const std::string& position, bool* full) {
  return Sim().IsFull(device.name, position, full);
}

Result SimulatedComponent::OnSetEmpty(Device& device, const std::string& position) {
  return Sim().SetEmpty(device.name, position);
}

Result SimulatedComponent::OnSetNotEmpty(Device& device, const std::string& position) {
  return Sim().SetNotEmpty(device.name, position);
}

// The reader is a property of the model, so the answer needs neither a started device nor a
// position.
Result SimulatedComponent::OnHasBarcodeReader(Device&, bool* reader) {
  *reader = Sim().HasBarcodeReader();
  return Result::Success();
}

Result SimulatedComponent::OnEnableBarcode(Device& device, const std::string& position) {
  return Sim().EnableBarcode(device.name, position);
}

// The barcode belongs to the plate or box at the position, and callers enable reading with
// OnEnableBarcode first.
Result SimulatedComponent::OnGetBarcode(Device& device, const std::string& position,
                                        std::string* barcode) {
  return Sim().GetBarcode(device.name, position, barcode);
}

}  // namespace simulated
